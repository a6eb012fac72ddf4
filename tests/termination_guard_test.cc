// The termination guard: a terminating signal waits for a write of ours that
// is in flight on another thread, lets none start after it, cuts a watched
// file only where it ends where our writes ended, and then acts as it would
// have.
#include "platform/termination_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test_support.h"

namespace korvex {
namespace {

// Runs body in a child process and answers how it ended: the signal that
// ended it, or 0.
int endingSignal(void (*body)(const std::string&), const std::string& dir) {
    const pid_t child = ::fork();
    if (child == 0) {
        body(dir);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
    ::close(fd);
}

// A write held open on another thread when the signal arrives on this one:
// the signal waits for it, and the thread's next write never starts.
void signalDuringAWrite(const std::string& dir) {
    installTerminationGuard();
    std::atomic<bool> open{false};
    std::thread writer([&open, dir] {
        {
            WriteGate gate;
            open = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            append(dir + "/log", "first ended\n");
        }
        WriteGate next;
        append(dir + "/log", "second began\n");
    });
    while (!open) std::this_thread::yield();
    ::raise(SIGTERM);
    writer.join();
}

TEST(TerminationGuard, WaitsForTheWriteInFlightAndLetsNoneStart) {
    test::TempDir dir;
    EXPECT_EQ(SIGTERM, endingSignal(signalDuringAWrite, dir.path()));
    EXPECT_EQ("first ended\n", test::readFile(dir.file("log")));
}

// Gates opened and closed without end on one thread while a signal comes,
// to that thread or to the other: wherever in a gate it lands, the run ends
// by it, and soon.
void signalDuringManyGates(const std::string& which) {
    installTerminationGuard();
    std::atomic<bool> started{false};
    std::thread writer([&started] {
        started = true;
        for (;;) {
            WriteGate gate;
        }
    });
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(200 + ::getpid() % 500));
    if (which == "writer") {
        ::pthread_kill(writer.native_handle(), SIGTERM);
    } else {
        for (;;) {
            WriteGate gate;
            ::raise(SIGTERM);
        }
    }
    writer.join();
}

TEST(TerminationGuard, ASignalAnywhereInAGateEndsTheRun) {
    for (const char* which : {"writer", "this thread"}) {
        for (int trial = 0; trial < 40; ++trial) {
            const pid_t child = ::fork();
            if (child == 0) {
                signalDuringManyGates(which);
                ::_exit(0);
            }
            // A run that hangs (the signal's handler waiting for a gate that
            // never closes) is killed after five seconds.
            int status = 0;
            for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
                if (waited == 5000) ::kill(child, SIGKILL);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << which << ", trial " << trial;
            ASSERT_EQ(SIGTERM, WTERMSIG(status)) << which << ", trial " << trial;
        }
    }
}

// The space past a watched file's end is given back where the file ends
// where our last write ended, and kept where another writer moved it on.
void cutWatchedFiles(const std::string& dir) {
    installTerminationGuard();
    for (const char* name : {"/ours", "/theirs"}) {
        const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "abc", 3) != 3) ::_exit(3);
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) != 0) ::_exit(4);
        WrittenEnd* file = watchFile(fd);
        if (file == nullptr) ::_exit(5);
        file->end = 3;
        file->pending = 3;
        // Another writer's bytes after ours.
        if (name[1] == 't' && ::write(fd, "xyz", 3) != 3) ::_exit(3);
    }
    ::raise(SIGINT);
}

long long blocks(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_blocks) * 512 : -1;
}

TEST(TerminationGuard, CutsOnlyWhereTheFileEndsWhereOurWritesEnded) {
    test::TempDir dir;
    const int probe = ::open(dir.file("probe").c_str(), O_WRONLY | O_CREAT, 0644);
    const bool keeps = probe >= 0 && ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    if (probe >= 0) ::close(probe);
    if (!keeps || blocks(dir.file("probe")) < (1 << 20)) GTEST_SKIP() << "this file system keeps no space past a file's end";
    EXPECT_EQ(SIGINT, endingSignal(cutWatchedFiles, dir.path()));
    EXPECT_EQ("abc", test::readFile(dir.file("ours")));
    EXPECT_EQ("abcxyz", test::readFile(dir.file("theirs")));
    EXPECT_LT(blocks(dir.file("ours")), 1 << 20);
    EXPECT_GE(blocks(dir.file("theirs")), 1 << 20);
}

}  // namespace
}  // namespace korvex

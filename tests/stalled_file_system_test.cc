// Outputs on a file system that goes wrong as network ones do (a test file
// system of the suite's own, korvex_test_fs): writes that stall, and a close
// that reports the failure. A signal ends a stalled run at once, as it ends
// cat; a failed close is reported, for standard output as for a named file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/devices.h"
#include "test_support.h"

namespace korvex {
namespace {

constexpr int kTerminatingSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                       SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGABRT};

bool mountedAt(const std::string& point) {
    struct stat inside {};
    struct stat parent {};
    return ::stat(point.c_str(), &inside) == 0 && ::stat((point + "/..").c_str(), &parent) == 0 &&
           inside.st_dev != parent.st_dev;
}

// The test file system mounted at a directory of its own for the scope's
// life, and unmounted at its end however the test went; its server ends
// with the test process too.
class TestFileSystem {
public:
    TestFileSystem(const test::TempDir& dir, const std::vector<std::string>& words) : point(dir.file("mnt")) {
        const std::string server = KORVEX_TEST_FS;
        if (server.empty()) {
            reason = "the test file system was not built (no libfuse3 found by pkg-config)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            reason = "no usable /dev/fuse here";
            return;
        }
        if (::mkdir(point.c_str(), 0755) != 0) std::abort();
        const std::string log = dir.file("fs.log");
        std::vector<std::string> argv = {server};
        argv.insert(argv.end(), words.begin(), words.end());
        argv.push_back(point);
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> pointers;
            for (std::string& word : argv) pointers.push_back(word.data());
            pointers.push_back(nullptr);
            ::execv(server.c_str(), pointers.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!mountedAt(point)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > deadline) {
                if (::kill(pid, 0) == 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                }
                pid = -1;
                reason = "cannot mount a FUSE file system here: " + test::readFile(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ~TestFileSystem() {
        if (pid < 0) return;
        const std::string quoted = "'" + point + "'";
        if (std::system(("fusermount3 -u " + quoted + " 2>/dev/null || umount " + quoted + " 2>/dev/null").c_str()) != 0) {
            ::kill(pid, SIGTERM);
        }
        int status = 0;
        for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 3000) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (mountedAt(point) && std::system(("fusermount3 -u -z " + quoted + " 2>/dev/null || umount -l " + quoted).c_str()) != 0) {
            ADD_FAILURE() << "cannot unmount " << point;
        }
    }

    bool ok() const { return pid > 0; }
    const std::string& whyNot() const { return reason; }
    std::string file(const std::string& name) const { return point + "/" + name; }
    // The name from the test's directory, for a run there.
    static std::string relative(const std::string& name) { return "mnt/" + name; }

private:
    std::string point;
    pid_t pid = -1;
    std::string reason;
};

// Writes past the first 3 MiB of a file stall until the writer is ended. Each
// signal that ends a process, sent while a write stalls, ends the run at once
// by its default action (within a second, which a loaded machine's scheduling
// stays under, where a run that waits for the write stalls for good): with the writer thread (the signal sent to
// the process, or to the writer's thread) and without it (one processor, or
// a build without the thread), for a named file and for standard output.
TEST(StalledFileSystem, EverySignalEndsARunAtOnce) {
    test::TempDir dir;
    test::TableImage image;
    const std::uint32_t records = 100000000;
    image.field("N", 'C', 1).declaredCount(records).endMarker(false);
    const std::string table = dir.write("huge.dbf", image.build());
    if (::truncate(table.c_str(), image.headerLength() + records * 2ll) != 0) GTEST_SKIP() << "no sparse table of 200 MB here";
    const TestFileSystem fs(dir, {"hold", std::to_string(3 << 20)});
    if (!fs.ok()) GTEST_SKIP() << fs.whyNot();

    struct Way {
        const char* name;
        bool oneProcessor;
        bool otherThread;
    };
    std::vector<Way> ways = {{"without the thread", true, false}};
    if (test::severalProcessors() && devices::kWriterThread) {
        ways.push_back({"with the thread", false, false});
        ways.push_back({"to the writer's thread", false, true});
    } else if (test::severalProcessors()) {
        ways.push_back({"on several processors, built without the thread", false, false});
    }
    for (const Way& way : ways) {
        for (const bool named : {true, false}) {
            for (int signal : kTerminatingSignals) {
                SCOPED_TRACE(std::string(way.name) + (named ? ", named file, " : ", standard output, ") + ::strsignal(signal));
                ::unlink(fs.file("out.txt").c_str());
                test::RunOptions o;
                o.workDir = dir.path();
                o.timeoutSeconds = 10;
                o.oneProcessor = way.oneProcessor;
                o.signalOtherThread = way.otherThread;
                o.signal = signal;
                o.signalFile = fs.file("held");
                o.signalBytes = 1;
                if (!named) o.stdoutFile = fs.file("out.txt");
                const test::RunResult r = test::runKorvex(named ? std::vector<std::string>{"huge", TestFileSystem::relative("out")}
                                                                : std::vector<std::string>{"huge"},
                                                          o);
                ASSERT_FALSE(r.timedOut) << "the run went on after the signal";
                ASSERT_FALSE(r.signalMissed);
                EXPECT_EQ(signal, r.signal);
                EXPECT_LT(r.secondsAfterSignal, 1.0);
                const std::string text = test::readFile(fs.file("out.txt"));
                EXPECT_TRUE(test::isListingPrefixOfNuls(text));
                EXPECT_LE(text.size(), 3u << 20);
            }
        }
    }
    if (!devices::kWriterThread) GTEST_SKIP() << "this build has no writer thread: no signal sent to it";
}

// A close that reports the failure (no room, as NFS tells at close): the
// listing, the structure and the help to standard output, and a named
// output, each give the message and exit code 1.
TEST(FailingClose, IsReportedForStandardOutputAndANamedFile) {
    test::TempDir dir;
    test::TableImage image;
    image.field("NAME", 'C', 4).field("N", 'N', 2);
    image.record({"abcd", "12"});
    dir.write("data.dbf", image.build());
    const TestFileSystem fs(dir, {"failclose"});
    if (!fs.ok()) GTEST_SKIP() << fs.whyNot();
    const std::string listing = "NAME\t N\r\nabcd\t12\r\n";
    const std::string message = std::string(test::kBanner) + "korvex error: cannot write on the output file ";
    struct Case {
        std::vector<std::string> args;
        bool named;
    };
    const Case kCases[] = {
        {{"data"}, false}, {{"/m$1", "data"}, false}, {{"/s", "data"}, false}, {{"/h"}, false},
        {{"data", TestFileSystem::relative("out")}, true}, {{"/m$1", "data", TestFileSystem::relative("out")}, true},
    };
    for (const Case& c : kCases) {
        for (const bool appends : {false, true}) {
            SCOPED_TRACE(c.args.front() + (appends ? ", appended" : ""));
            ::unlink(fs.file("out.txt").c_str());
            test::RunOptions o;
            o.workDir = dir.path();
            if (!c.named) o.stdoutFile = fs.file("out.txt");
            o.stdoutAppends = appends;
            const test::RunResult r = test::runKorvex(c.args, o);
            EXPECT_EQ(message + (c.named ? TestFileSystem::relative("out.txt") + " " : "") + "\r\n", r.err);
            EXPECT_EQ(1, r.exitCode);
            if (c.args.front() == "data") {
                EXPECT_EQ(listing, test::readFile(fs.file("out.txt")));
            }
        }
    }
}

}  // namespace
}  // namespace korvex

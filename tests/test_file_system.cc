// A small file system for the tests, in memory, that behaves as a network
// file system does when it goes wrong:
//
//   korvex_test_fs hold BYTES MOUNTPOINT    writes that reach past the first
//       BYTES bytes of a file are held, as on a server that stops answering,
//       until the writer is interrupted (a signal that ends it), and then
//       refused; the file "held" tells in its size how many writes are held
//   korvex_test_fs failclose MOUNTPOINT     every close of a file written to
//       is refused (no room), as NFS reports deferred space errors at close
//
// It runs in the foreground until it is unmounted or sent SIGTERM, and ends
// with the process that started it.

#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char kHeldName[] = "/held";

struct File {
    std::string bytes;
    bool written = false;
};

std::mutex lock;
std::map<std::string, File> files;
bool failClose = false;
std::size_t holdAfter = SIZE_MAX;
std::atomic<int> held{0};

bool exiting() {
    fuse_context* context = fuse_get_context();
    return context == nullptr || context->fuse == nullptr || fuse_session_exited(fuse_get_session(context->fuse));
}

int getAttributes(const char* path, struct stat* info, fuse_file_info*) {
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kHeldName) == 0) {
        info->st_mode = S_IFREG | 0444;
        info->st_nlink = 1;
        info->st_size = held.load();
        return 0;
    }
    std::lock_guard<std::mutex> hold(lock);
    const auto found = files.find(path);
    if (found == files.end()) return -ENOENT;
    info->st_mode = S_IFREG | 0644;
    info->st_nlink = 1;
    info->st_size = static_cast<off_t>(found->second.bytes.size());
    return 0;
}

int readDirectory(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    std::lock_guard<std::mutex> hold(lock);
    for (const auto& entry : files) fill(buffer, entry.first.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int createFile(const char* path, mode_t, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(lock);
    files[path].bytes.clear();
    return 0;
}

int openFile(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, kHeldName) == 0) return (info->flags & O_ACCMODE) == O_RDONLY ? 0 : -EACCES;
    std::lock_guard<std::mutex> hold(lock);
    auto found = files.find(path);
    if (found == files.end()) return -ENOENT;
    if (info->flags & O_TRUNC) found->second.bytes.clear();
    return 0;
}

int truncateFile(const char* path, off_t size, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = files.find(path);
    if (found == files.end()) return -ENOENT;
    found->second.bytes.resize(static_cast<std::size_t>(size));
    return 0;
}

int readFile(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = files.find(path);
    if (found == files.end()) return 0;
    const std::string& bytes = found->second.bytes;
    if (static_cast<std::size_t>(offset) >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int>(n);
}

int writeFile(const char* path, const char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    if (static_cast<std::size_t>(offset) + size > holdAfter) {
        // Held until the writer is interrupted, or the file system ends.
        ++held;
        while (!fuse_interrupted() && !exiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --held;
        return -EINTR;
    }
    std::lock_guard<std::mutex> hold(lock);
    File& file = files[path];
    if (file.bytes.size() < static_cast<std::size_t>(offset) + size) file.bytes.resize(static_cast<std::size_t>(offset) + size);
    std::memcpy(file.bytes.data() + offset, buffer, size);
    file.written = true;
    return static_cast<int>(size);
}

int flushFile(const char* path, fuse_file_info*) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = files.find(path);
    return failClose && found != files.end() && found->second.written ? -ENOSPC : 0;
}

int unlinkFile(const char* path) {
    std::lock_guard<std::mutex> hold(lock);
    return files.erase(path) == 1 ? 0 : -ENOENT;
}

int changeTimes(const char*, const timespec*, fuse_file_info*) { return 0; }

int usage() {
    std::fprintf(stderr, "usage: korvex_test_fs hold BYTES MOUNTPOINT | failclose MOUNTPOINT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it, which then unmounts it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const char* mountPoint = nullptr;
    if (mode == "hold" && argc == 4) {
        holdAfter = std::strtoull(argv[2], nullptr, 10);
        mountPoint = argv[3];
    } else if (mode == "failclose" && argc == 3) {
        failClose = true;
        mountPoint = argv[2];
    } else {
        return usage();
    }
    fuse_operations operations {};
    operations.getattr = getAttributes;
    operations.readdir = readDirectory;
    operations.create = createFile;
    operations.open = openFile;
    operations.truncate = truncateFile;
    operations.read = readFile;
    operations.write = writeFile;
    operations.flush = flushFile;
    operations.unlink = unlinkFile;
    operations.utimens = changeTimes;
    // In the foreground, several threads, and no attribute kept in the
    // kernel: each look at "held" asks again.
    char program[] = "korvex_test_fs";
    char foreground[] = "-f";
    char options[] = "-o";
    char settings[] = "attr_timeout=0,entry_timeout=0,negative_timeout=0,auto_unmount";
    char* words[] = {program, foreground, options, settings, const_cast<char*>(mountPoint), nullptr};
    return fuse_main(5, words, &operations, nullptr);
}

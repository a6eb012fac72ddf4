// Runs a command several times and prints the median wall time, the largest
// peak resident memory, and the median user and system times, with standard output sent to a file that is
// removed before each run, and the disk written back before each run.
//
//   korvex_measure RUNS STDOUT_FILE REMOVE_FILE -- COMMAND [ARGS...]
//   (STDOUT_FILE "-" keeps standard output, which goes to /dev/null then)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS STDOUT_FILE REMOVE_FILE -- COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string stdoutFile = argv[2];
    const std::string removeFile = argv[3];
    std::vector<double> seconds;
    std::vector<double> user;
    std::vector<double> system;
    long peakKiB = 0;
    for (int i = 0; i < runs; ++i) {
        if (removeFile != "-") ::unlink(removeFile.c_str());
        // Earlier runs' output is written back to the disk before the clock
        // starts, so that no run pays for another's.
        ::sync();
        timespec start{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const char* target = stdoutFile == "-" ? "/dev/null" : stdoutFile.c_str();
            const int fd = ::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(fd, 1);
            ::dup2(null, 2);
            ::execvp(argv[5], argv + 5);
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        timespec end{};
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[5]);
            return 1;
        }
        seconds.push_back(static_cast<double>(end.tv_sec - start.tv_sec) +
                          static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9);
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        user.push_back(static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6);
        system.push_back(static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
    }
    for (auto* times : {&seconds, &user, &system}) std::sort(times->begin(), times->end());
    const std::size_t middle = seconds.size() / 2;
    std::printf("%.6f %ld %.4f %.4f\n", seconds[middle], peakKiB, user[middle], system[middle]);
    return 0;
}

/*
 * Builds table-file images byte by byte, keeps scratch directories for tests, and runs the korvex
 * binary in a child process whose output, ending and peak memory it gathers. A TableImage is
 * filled by chained calls and turned into bytes by build(); fields must be declared before the
 * records that use them. runKorvex() prepares the words and environment, forks, sets the child up
 * before execve, then polls its two output streams, sends the requested signal once a file is
 * large enough, and reaps the child last. The starter words, read once per process, decide whether
 * an emulator or loader goes in front.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/syscall.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/writable_file.h"

extern char** environ;

namespace korvex::test {

namespace {
// Run as an initializer, for its side effect: the comma expression sets LOCPATH, replacing a value
// already there, and yields true. haveLocale() then looks there, and runKorvex() passes it on by
// copying environ.
const bool kOwnLocales = (::setenv("LOCPATH", KORVEX_LOCALE_DIR, 1), true);
}

TableImage& TableImage::field(const std::string& name, char type, int length) {
    fields.push_back({name, type, length});
    return *this;
}

// One byte for the deletion mark, then the fields: lengths 10 and 5 give 16. A declared length
// replaces the sum here and in the header, but leaves the bytes of the records alone.
int TableImage::recordLength() const {
    if (recordLengthGiven) return recordLengthOverride;
    int length = 1;
    for (const Field& f : fields) length += f.length;
    return length;
}

// 32 fixed bytes, 32 per field, the terminator and the padding: two fields without padding give
// 97, the offset where the first record starts.
int TableImage::headerLength() const {
    return 32 + 32 * static_cast<int>(fields.size()) + 1 + padding;
}

// Uses the fields declared so far, so a field added later is missing from this record. A missing
// value becomes blanks and surplus values are dropped: "AB" in a single field of length 4 gives "
// AB  ", five bytes with the mark.
TableImage& TableImage::record(const std::vector<std::string>& values, bool deleted) {
    std::string bytes(1, deleted ? '*' : ' ');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string value = i < values.size() ? values[i] : "";
        value.resize(static_cast<std::size_t>(fields[i].length), ' ');
        bytes += value;
    }
    records.push_back(bytes);
    return *this;
}

TableImage& TableImage::rawRecord(const std::string& bytes) {
    records.push_back(bytes);
    return *this;
}

TableImage& TableImage::declaredCount(std::uint32_t value) {
    // A flag of its own, so that a declared count of 0 differs from none declared.
    countGiven = true;
    count = value;
    return *this;
}

TableImage& TableImage::declaredRecordLength(std::uint16_t length) {
    recordLengthGiven = true;
    recordLengthOverride = length;
    return *this;
}

TableImage& TableImage::headerPadding(int bytes) {
    padding = bytes;
    return *this;
}

TableImage& TableImage::endMarker(bool present) {
    marker = present;
    return *this;
}

std::string TableImage::build() const {
    std::string image(32, '\0');
    image[0] = 0x03;
    image[1] = 86;
    image[2] = 11;
    image[3] = 30;
    setLong(image, 4, countGiven ? count : static_cast<std::uint32_t>(records.size()));
    setWord(image, 8, static_cast<std::uint16_t>(headerLength()));
    setWord(image, 10, static_cast<std::uint16_t>(recordLength()));
    for (const Field& f : fields) {
        std::string descriptor(32, '\0');
        // At most 11 bytes of the name are replaced by as many, so the descriptor stays 32 bytes
        // long. A shorter name keeps its NUL padding; one of 11 fills its place with no NUL after
        // it.
        descriptor.replace(0, std::min<std::size_t>(f.name.size(), 11), f.name.substr(0, 11));
        descriptor[11] = f.type;
        descriptor[16] = static_cast<char>(f.length);
        image += descriptor;
    }
    image += '\x0D';
    image += std::string(static_cast<std::size_t>(padding), '\0');
    for (const std::string& r : records) image += r;
    if (marker) image += '\x1A';
    return image;
}

void setByte(std::string& image, std::size_t offset, unsigned char value) {
    image[offset] = static_cast<char>(value);
}

// Low byte first, whatever the machine's own order: 0x1234 is stored as 34 12. The image is not
// grown, so both bytes must already lie inside it.
void setWord(std::string& image, std::size_t offset, std::uint16_t value) {
    setByte(image, offset, static_cast<unsigned char>(value & 0xFF));
    setByte(image, offset + 1, static_cast<unsigned char>(value >> 8));
}

// Low word first, so 0x12345678 is stored as 78 56 34 12.
void setLong(std::string& image, std::size_t offset, std::uint32_t value) {
    setWord(image, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    setWord(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvex-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) std::abort();
    dir = buffer.data();
}

// FTW_DEPTH visits a directory after its contents, when it can be removed, and FTW_PHYS keeps the
// walk from following links out of the tree.
TempDir::~TempDir() {
    ::nftw(
        dir.c_str(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
            // A link is removed as it is: chmod would reach what it leads
            // to (a test's link to /dev/full made the device 0700 as root).
            if (type != FTW_SL) ::chmod(path, 0700);
            // A result other than 0 ends the walk, so what comes after an entry that cannot be
            // removed stays behind.
            return ::remove(path);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A file that cannot be opened reads as empty; fileExists() tells the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// lstat looks at the link itself, so a link that leads nowhere still counts as existing.
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string withoutCr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

// Counts the processors this process is allowed to use, not those the machine has; a failed query
// answers false.
bool severalProcessors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

// The text may stop at any byte, even inside the header or between CR and LF: "", "N\r" and
// "N\r\n\r" all pass, while "N\r\n\n" fails because CR must come first in each pair.
bool isListingPrefixOfNuls(const std::string& text) {
    const std::string head = "N\r\n";
    if (text.compare(0, head.size(), head, 0, std::min(head.size(), text.size())) != 0) return false;
    for (std::size_t i = head.size(); i < text.size(); ++i) {
        if (text[i] != ((i - head.size()) % 2 == 0 ? '\r' : '\n')) return false;
    }
    return true;
}

namespace {

// A thread of the process other than its first, or 0.
pid_t otherThread(pid_t pid) {
    pid_t found = 0;
    if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (const dirent* entry = ::readdir(tasks)) {
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            // "." and ".." convert to 0 and are passed over. Of several other threads, the one
            // listed last is taken.
            if (tid > 0 && tid != pid) found = tid;
        }
        ::closedir(tasks);
    }
    return found;
}

// Whether the program has ended (and is not yet waited for).
bool ended(pid_t pid) {
    // Zeroed first, because with WNOHANG waitid also succeeds when nothing has ended, and then
    // si_pid stays 0. WNOWAIT leaves the ended child in place for wait4 in runKorvex() to collect
    // its status and usage.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Sends the run's signal as the options say; false where the thread it is
// meant for is not there (yet), or the program has ended: the file may have
// reached its size only as the run ended, where this process was held up
// for a while, and a signal to an ended program is taken but does nothing.
bool sendSignal(pid_t pid, const RunOptions& options) {
    if (ended(pid)) return false;
    const pid_t thread = options.signalOtherThread ? otherThread(pid) : 0;
    if (options.signalOtherThread && thread == 0) return false;
    if (options.stopFirst) {
        ::kill(pid, SIGSTOP);
        // SIGSTOP takes effect some time after kill returns, so this waits until the program has
        // really stopped before the signal goes out.
        siginfo_t info{};
        // A program that ended, or was ending, never stops.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT) != 0) return false;
    }
    // A thread that ended a moment ago takes no signal: it is tried again.
    const bool sent = thread != 0 ? ::syscall(SYS_tgkill, pid, thread, options.signal) == 0 : ::kill(pid, options.signal) == 0;
    // Sent even when the signal was not delivered; otherwise the program would stay stopped until
    // the timeout.
    if (options.stopFirst) ::kill(pid, SIGCONT);
    return sent;
}

// The monotonic clock, so that setting the system's time cannot move a deadline or a measured
// span.
double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

namespace {

// The words that start the program before its path: the build's emulator
// (qemu's user mode, in a cross build), or KORVEX_TEST_EMULATOR's words,
// separated by blanks, where it is set (empty: none).
const std::vector<std::string>& starterWords() {
    // Filled on the first call and kept: a later change of the variable in this process has no
    // effect.
    static const std::vector<std::string> words = [] {
        const char* chosen = std::getenv("KORVEX_TEST_EMULATOR");
#ifdef KORVEX_EMULATOR
        std::string all = chosen != nullptr ? chosen : KORVEX_EMULATOR;
#else
        std::string all = chosen != nullptr ? chosen : "";
#endif
        std::replace(all.begin(), all.end(), '\t', ' ');
        std::vector<std::string> found;
        std::istringstream in(all);
        for (std::string word; in >> word;) found.push_back(word);
        return found;
    }();
    return words;
}

// Whether the words name the target's dynamic loader (ld.so), which runs a
// program of the target's on a machine that runs them but lacks their
// libraries (i386 programs on amd64), rather than an emulator.
bool startsThroughLoader() {
    const std::vector<std::string>& words = starterWords();
    // Only the first word counts, and it needs a directory before the name: "/lib/ld-linux.so.2"
    // matches, a bare "ld-linux.so.2" does not.
    return !words.empty() && words.front().find("/ld-") != std::string::npos;
}

}  // namespace

bool underEmulator() { return !starterWords().empty() && !startsThroughLoader(); }

// Words qemu-arm and -L give "'qemu-arm' '-L' ", so a program path can be appended directly. A
// quote inside a word is not escaped.
std::string emulatorPrefix() {
    std::string prefix;
    for (const std::string& word : starterWords()) prefix += "'" + word + "' ";
    return prefix;
}

std::string korvexCommand() {
#ifdef KORVEX_EMULATED_COMMAND
    if (!starterWords().empty()) return KORVEX_EMULATED_COMMAND;
#endif
    return KORVEX_BINARY;
}

// Returns after the program has ended and been reaped. Failures before the fork abort the test
// process; in the child, a failed setup step that is checked exits with 126 and a failed execve
// with 127, which the caller sees as exitCode.
RunResult runKorvex(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> words = options.launcher;
    const bool started = options.launcher.empty() && !starterWords().empty();
    if (started) {
        // The emulator or the loader, with word 0 kept as the program's own.
        words = starterWords();
        // The name shown as word 0 comes first, then the file to run, so programPath changes what
        // the program sees as its name, not which binary starts.
        words.insert(words.end(), {startsThroughLoader() ? "--argv0" : "-0",
                                   options.programPath.value_or(KORVEX_BINARY), KORVEX_BINARY});
    } else {
        // A launcher starts the program by itself, so it is given korvexCommand(), which also
        // works where an emulator is needed.
        words.push_back(options.programPath.value_or(options.launcher.empty() ? KORVEX_BINARY : korvexCommand()));
    }
    words.insert(words.end(), args.begin(), args.end());
    // execve searches no PATH, so the first word of a launcher or starter must be a path. Without
    // either, the binary is run even when word 0 says otherwise.
    const std::string program = options.launcher.empty() && !started ? std::string(KORVEX_BINARY) : words.front();
    std::vector<char*> argv;
    if (!options.noArguments) {
        // These pointers lead into the strings of words, which must not change from here until
        // execve.
        for (std::string& w : words) argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // "LANG" as a prefix takes LANGUAGE out too.
        if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG", 0) == 0) continue;
        env.push_back(entry);
    }
    env.push_back("LC_ALL=C");
    for (const std::string& extra : options.environment) {
        // The key keeps its "=", so "A=1" replaces "A=0" but leaves "AB=0". Entries need an "=":
        // without one the key is empty and matches every variable.
        const std::string key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        if (extra.back() != '=') env.push_back(extra);  // "NAME=" removes NAME
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) std::abort();
    int terminal = -1;
    std::string terminalName;
    if (options.stdoutTerminal) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) std::abort();
        // ptsname may reuse its buffer, so the name is copied.
        terminalName = ::ptsname(terminal);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.oneProcessor) {
            cpu_set_t all;
            cpu_set_t one;
            CPU_ZERO(&one);
            if (::sched_getaffinity(0, sizeof all, &all) != 0) ::_exit(126);
            // Takes the first processor of the allowed set, since processor 0 may not be in it.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &all)) {
                    CPU_SET(cpu, &one);
                    break;
                }
            }
            if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
        }
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
        // Signals as a shell leaves them, but for those the test ignores.
        for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
        for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A signal that dumps core leaves no file behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (options.fileSizeLimit != 0) {
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (options.stdoutTerminal) {
            const int fd = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY);
            // Raw mode turns off output processing, which would otherwise change the bytes, such
            // as LF into CR LF.
            termios raw {};
            if (fd < 0 || ::tcgetattr(fd, &raw) != 0) ::_exit(126);
            ::cfmakeraw(&raw);
            if (::tcsetattr(fd, TCSANOW, &raw) != 0) ::_exit(126);
            ::dup2(fd, 1);
            ::close(fd);
        } else if (!options.stdoutFile.empty()) {
            const int mode = options.stdoutAppends ? O_APPEND : O_TRUNC;
            int fd = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | mode, 0644);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, 1);
        } else {
            ::dup2(outPipe[1], 1);
        }
        ::dup2(errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        // Last, so that nothing before the program needs the memory.
        if (options.addressSpaceLimit != 0) {
            const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int terminalSide = -1;
    if (terminal >= 0) {
        // The terminal's reading side takes the pipe's place. The other side
        // stays open here too, so that the terminal does not hang up before
        // the program opens it; what it holds is read to the end once the
        // program's error stream closes.
        ::close(outPipe[0]);
        outPipe[0] = terminal;
        terminalSide = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
    }

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    const double deadline = now() + options.timeoutSeconds;
    char buffer[65536];
    // With no signal asked for, it counts as sent, so the loop never looks at signalFile and
    // signalMissed stays false.
    bool signalled = options.signal == 0;
    double signalTime = 0;
    while (open > 0) {
        int wait = static_cast<int>((deadline - now()) * 1000);
        if (wait <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // The file's size is looked at about once a millisecond, hence the short wait. A failed
        // sendSignal() leaves signalled false and is tried again on the next round. With
        // signalBytes 0 the signal is due as soon as the file exists.
        if (!signalled) {
            struct stat info {};
            if (::stat(options.signalFile.c_str(), &info) == 0 &&
                static_cast<std::uint64_t>(info.st_size) >= options.signalBytes) {
                signalled = sendSignal(pid, options);
                if (signalled) signalTime = now();
            }
            wait = std::min(wait, 1);
        }
        if (::poll(fds, 2, wait) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read then returns 0 or an error and
            // the stream is closed below.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got < 0 && errno == EAGAIN) {
                // Only the terminal's side is non-blocking; nothing to read there is not its end.
                continue;
            } else {
                ::close(fds[i].fd);
                // poll passes over negative descriptors, so a closed stream is not reported again.
                fds[i].fd = -1;
                --open;
            }
        }
        // Because terminalSide is held open here, the terminal never reports an end by itself. The
        // end of the error stream stands for it: what is left is read until the read would block,
        // then the stream is closed.
        if (terminal >= 0 && fds[1].fd < 0 && fds[0].fd >= 0) {
            ssize_t got = 0;
            while ((got = ::read(fds[0].fd, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(got));
            ::close(fds[0].fd);
            fds[0].fd = -1;
            --open;
        }
    }
    if (terminalSide >= 0) ::close(terminalSide);
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    // wait4 gives the usage of this one child, where getrusage would mix in other children. Linux
    // counts ru_maxrss in KiB.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    result.peakKib = usage.ru_maxrss;
    result.signalMissed = !signalled;
    // Measured once the child is reaped, so it includes reading the rest of the output; without a
    // sent signal it keeps its -1.
    if (options.signal != 0 && signalled) result.secondsAfterSignal = now() - signalTime;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

bool haveLocale(const char* name) {
    // Loads the locale as a separate object, so the process's own locale stays as it is. Only the
    // time category is asked for.
    locale_t locale = ::newlocale(LC_TIME_MASK, name, nullptr);
    if (locale == nullptr) return false;
    ::freelocale(locale);
    return true;
}

std::string numbered(const char* prefix, int number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

std::uint32_t countPastTheThreadsBound(std::uint32_t held, std::uint64_t shortestLine) {
    // The division rounds down, so one more line passes the bound: with a bound of 1000 and lines
    // of 30 bytes, 33 + 1 = 34 lines make 1020. shortestLine must not be 0, and the result is
    // never below held.
    return std::max<std::uint32_t>(held, static_cast<std::uint32_t>(WritableFile::kThreadBytes / shortestLine + 1));
}

std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace korvex::test

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

// Builds the bytes of a table file: header, descriptors, terminator, records
// and end marker. Values are padded with blanks (or cut) to their field's
// length; rawRecord() takes the record's bytes as they are.
class TableImage {
public:
    TableImage& field(const std::string& name, char type, int length);
    TableImage& record(const std::vector<std::string>& values, bool deleted = false);
    TableImage& rawRecord(const std::string& bytes);
    TableImage& declaredCount(std::uint32_t count);   // header record count
    TableImage& declaredRecordLength(std::uint16_t length);
    TableImage& headerPadding(int bytes);              // bytes after the terminator
    TableImage& endMarker(bool present);

    std::string build() const;
    int recordLength() const;
    int headerLength() const;

private:
    struct Field {
        std::string name;
        char type;
        int length;
    };
    std::vector<Field> fields;
    std::vector<std::string> records;
    bool countGiven = false;
    std::uint32_t count = 0;
    bool recordLengthGiven = false;
    std::uint16_t recordLengthOverride = 0;
    int padding = 0;
    bool marker = true;
};

void setByte(std::string& image, std::size_t offset, unsigned char value);
void setWord(std::string& image, std::size_t offset, std::uint16_t value);
void setLong(std::string& image, std::size_t offset, std::uint32_t value);

// A directory of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    // Writes bytes to the named file and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string dir;
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// The text without its carriage returns: a listing as a document shows it.
std::string withoutCr(const std::string& text);

// Whether this process may run on more than one processor.
bool severalProcessors();

// Whether text begins the listing of a table of one 1-byte field named N
// whose records are all NUL bytes: the header line, then an empty line per
// record.
bool isListingPrefixOfNuls(const std::string& text);

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;    // -1 when ended by a signal
    int signal = 0;
    bool timedOut = false;
    bool signalMissed = false;  // the signal found no thread to go to, or no program running
    long peakKib = 0;           // the most memory the program held resident, in KiB
    double secondsAfterSignal = -1;  // from the signal sent to the program's end
};

struct RunOptions {
    std::string workDir;                       // empty: the current directory
    std::vector<std::string> environment;      // NAME=value, on top of LC_ALL=C
    std::optional<std::string> programPath;    // word 0; none: the binary's path
    bool noArguments = false;                  // start with an empty argument vector
    std::string stdoutFile;                    // redirect standard output to this file
    bool stdoutAppends = false;                // open it to append (>>), not emptied (>)
    int timeoutSeconds = 20;
    std::uint64_t fileSizeLimit = 0;           // RLIMIT_FSIZE in bytes; 0: none
    std::uint64_t addressSpaceLimit = 0;       // RLIMIT_AS in bytes; 0: none
    std::vector<int> ignoredSignals;           // set to SIG_IGN before the program starts
    std::vector<std::string> launcher;         // a program (by path) and its words that start korvex
    int signal = 0;                            // sent once signalFile holds signalBytes
    std::string signalFile;
    std::uint64_t signalBytes = 0;
    bool stopFirst = false;                    // SIGSTOP before the signal, SIGCONT after it
    bool signalOtherThread = false;            // to a thread of the program's other than its first
    bool oneProcessor = false;                 // the program may run on one processor only
    bool stdoutTerminal = false;               // standard output a pseudo-terminal in raw mode
};

// Whether the tests start the program under an emulator: qemu's user mode,
// in a cross build, or what KORVEX_TEST_EMULATOR names (its words separated
// by blanks; empty: none). Where it names the target's dynamic loader
// instead (ld.so, which runs i386 programs on amd64 without their
// libraries installed), the program runs on the machine itself: this answers
// false, and the program is started through the loader all the same.
bool underEmulator();
// The words before a program's path that start it (the emulator's or the
// loader's), for a shell's command line, each quoted and followed by a
// blank: empty where the program starts by itself.
std::string emulatorPrefix();
// The program as a shell or a launcher starts it: the built binary, or under
// an emulator a script beside it that starts it there.
std::string korvexCommand();

// Skips the calling test under an emulator, saying why it cannot run there.
// A macro, so that the skip returns from the test body (or SetUp) itself.
#define KORVEX_SKIP_UNDER_EMULATOR(reason) \
    if (::korvex::test::underEmulator()) GTEST_SKIP() << "not under the emulator: " << (reason)

// Runs the built korvex binary with the given words after word 0. A signal
// meant for another thread of the program's, where it has none when it is
// due, is sent when it has, or never (result.signalMissed); so is one for a
// program that ended before it was due.
RunResult runKorvex(const std::vector<std::string>& args, const RunOptions& options = {});

// Whether the locale can be loaded. The tests load locales only from the
// ones the build made for them (LOCPATH is set for the whole test process and
// every program it starts), so the answer is the same on every machine
// where the build could make them.
bool haveLocale(const char* name);

// Skips the calling test when the locale is missing. A macro, so that the
// skip returns from the test body (or SetUp) itself.
#define KORVEX_REQUIRE_LOCALE(name)                                                          \
    if (!::korvex::test::haveLocale(name))                                                   \
    GTEST_SKIP() << "locale " << (name) << " could not be built into " KORVEX_LOCALE_DIR \
                 << " (needs localedef and the locales package's sources)"

// prefix followed by the number in decimal.
std::string numbered(const char* prefix, int number);

// The header's count for a table that holds `held` records listed in lines
// of at least `shortestLine` bytes each, so that the listing is expected to
// pass the bytes a writer thread repays (WritableFile::kThreadBytes) and the
// thread starts however many records the test needs: the listing ends with
// the records the file holds.
std::uint32_t countPastTheThreadsBound(std::uint32_t held, std::uint64_t shortestLine);

// The lines joined with CR LF after each.
std::string crlf(const std::vector<std::string>& lines);

constexpr const char* kBanner = "KORVEX  Version " KORVEX_VERSION "\r\n";

}  // namespace korvex::test

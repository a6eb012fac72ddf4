// The guard on the output: a table's extension, on the name or on the file
// a link leads to, a file the table reader opens whose header is not text,
// the table itself, or an existing file named before further names.

#include "app/output_guard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "table/dbf_table.h"

namespace korvex {

namespace {

constexpr const char kTableExtension[] = ".dbf";
constexpr std::size_t kTableExtensionLength = sizeof kTableExtension - 1;

bool hasTableExtension(const char* path) {
    const std::size_t length = std::strlen(path);
    return length >= kTableExtensionLength &&
           ::strncasecmp(path + length - kTableExtensionLength, kTableExtension, kTableExtensionLength) == 0;
}

// The name of the file that a link leads to, through every link on the way,
// ends in ".dbf": "ln -s damaged.dbf l.txt" makes l.txt a damaged table.
bool leadsToTableName(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr && hasTableExtension(resolved);
}

// The reader asks little of a header: a length and a descriptor terminator
// where that length puts it. A text file of CR LF lines, the listings among
// them, meets that now and then, with a CR at the right place. A table's
// first 32 bytes hold a NUL all but always: its writers leave the reserved
// bytes zero, and the top byte of a record count below 16 million is zero
// too. Text holds none.
bool headerIsText(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[kHeaderSize];
    std::size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof header && std::memchr(header, '\0', sizeof header) == nullptr;
}

bool opensAsTable(const char* path) {
    const DbfTable table(path);
    return table.status() == DbfStatus::Ok || table.status() == DbfStatus::EndOfFile;
}

}  // namespace

bool sameFile(const char* first, const char* second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first, &a) == 0 && ::stat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameFile(int descriptor, const char* path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && ::stat(path, &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool holdsTable(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return false;
    if (hasTableExtension(path) || leadsToTableName(path)) return true;
    // The header's 32 bytes first: they clear a text file, the listing of an
    // earlier run among them, without the reader's read of a whole block.
    return S_ISREG(info.st_mode) && !headerIsText(path) && opensAsTable(path);
}

bool existsAsFile(const char* path) {
    struct stat info {};
    return ::lstat(path, &info) == 0;
}

}  // namespace korvex

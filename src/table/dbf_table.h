#pragma once

// The table file reader: the header and field descriptors of a dBASE table,
// and the walk over its records, one at a time or in runs.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/binary_input.h"

namespace korvex {

// File header: version (1 byte), date of last update (3), record count (4),
// header length (2), record length (2), reserved (20). Little-endian.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRecordCountOffset = 4;
constexpr std::size_t kHeaderLengthOffset = 8;
constexpr std::size_t kRecordLengthOffset = 10;

// Field descriptor: name (11 bytes, NUL-filled), type letter (1), data
// address (4), length (1), decimal count (1), reserved (14).
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kNameSize = 11;
constexpr std::size_t kTypeOffset = 11;
constexpr std::size_t kLengthOffset = 16;

constexpr unsigned char kDescriptorTerminator = 0x0D;
constexpr unsigned char kEndMarker = 0x1A;
constexpr unsigned char kDeletedFlag = '*';

// The smallest header that holds the terminator.
constexpr std::uint16_t kMinHeaderLength = kHeaderSize + 1;

enum class DbfStatus : std::int16_t { Ok = 0, OpenFailed = 1, BadHeader = 2, BadFieldIndex = 3, ReadError = 4, EndOfFile = 5 };

enum class FieldType : std::int16_t { Character = 0, Numeric = 1, Logical = 2, Date = 3, Memo = 4, Unknown = 5 };

FieldType fieldTypeFromLetter(unsigned char letter);

// Little-endian numbers of the header.
inline std::uint16_t readWord(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t readLong(const unsigned char* p) {
    return static_cast<std::uint32_t>(readWord(p)) | static_cast<std::uint32_t>(readWord(p + 2)) << 16;
}

// The length of the value in a field's bytes: up to the first NUL, which
// ends it, or all of them.
inline std::size_t valueLength(const unsigned char* bytes, std::size_t available) {
    const void* nul = std::memchr(bytes, '\0', available);
    return nul == nullptr ? available : static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
}

// A dBASE table opened read-only. Construction opens and validates the file
// and reads the first record; afterwards status() is Ok or EndOfFile for a
// usable table. For any other status only status() and destruction may be
// used. The table never writes to its file.
class DbfTable {
public:
    explicit DbfTable(const char* fileName);

    DbfTable(const DbfTable&) = delete;
    DbfTable& operator=(const DbfTable&) = delete;

    DbfStatus status() const { return currentStatus; }
    std::int16_t fieldCount() const { return fieldTotal; }
    std::uint32_t recordCount() const {
        return headerBlock.size() < kHeaderSize ? 0 : readLong(&headerBlock[kRecordCountOffset]);
    }
    std::uint32_t recordNumber() const { return recordsRead; }

    // Requires: destination holds 12 bytes. Gives at most 11 characters.
    void fieldName(char* destination, std::int16_t field);
    FieldType fieldType(std::int16_t field);
    int fieldLength(std::int16_t field);
    // Requires: destination holds fieldLength(field) + 1 bytes. Writes exactly
    // that many: the value up to its first NUL, NUL-filled. A field reaching
    // past the record's end gives only its bytes inside the record.
    void fieldValue(char* destination, std::int16_t field);

    std::size_t recordLength() const { return readWord(&headerBlock[kRecordLengthOffset]); }

    // The fields whose bytes the listing writes: from then on a NUL or a
    // line feed counts only among their bytes (plain, lineFeedFree), while
    // the end marker ends the data wherever it stands in a record. Until
    // this is called every byte counts.
    // Requires: each field in 1..fieldCount(); called at most once, before
    // the first run().
    void listsOnly(const std::vector<std::int16_t>& fields);

    // Records that the listings take together: count records from first,
    // stride bytes apart, lines of them listed. Each is whole and within
    // the header's record count; the first is listed, and where deleted
    // records are passed over, those among them give no line (listed()).
    // plain: no record of the run holds a NUL byte among those that count
    // (listsOnly). lineFeedFree: none holds a line feed among them either,
    // nor the end marker anywhere. At least kCopySlack readable bytes follow
    // each record.
    struct RecordRun {
        const unsigned char* first;
        std::size_t count;
        std::size_t stride;
        std::size_t lines;
        bool plain;
        bool lineFeedFree;

        bool listed(const unsigned char* record) const { return lines == count || record[0] != kDeletedFlag; }
        // The first byte of the records that give no line, or -1 where every
        // record of the run is listed.
        int passedOver() const { return lines == count ? -1 : kDeletedFlag; }
    };
    // The current record and those that follow it, up to most lines in all,
    // where they lie back to back in the input's block among the bytes its
    // one scan found clean (no end marker; no NUL and no line feed among
    // the bytes that count); the current record alone where it is not such
    // a one. Deleted records to pass over are passed over inside the run.
    // Requires: !atEnd(); most >= 1.
    RecordRun run(std::size_t most) const {
        const std::size_t size = recordLength();
        RecordRun records{.first = currentRecord, .count = 1, .stride = size, .lines = 1, .plain = plainRecord,
                          .lineFeedFree = false};
        if (currentRecord == recordBuffer.data() || !knownClean(currentRecord, size)) return records;
        const std::size_t inBlock = 1 + static_cast<std::size_t>(cleanEnd - currentRecord - size) / size;
        const std::size_t counted = recordCount() - recordsRead + 1;
        if (!skipDeleted) {
            records.count = records.lines = std::min({inBlock, counted, most});
        } else {
            const std::size_t span = std::min(inBlock, counted);
            const unsigned char* record = currentRecord + size;
            for (; records.count < span && records.lines < most; ++records.count, record += size) {
                records.lines += listed(record);
            }
        }
        records.lineFeedFree = true;
        return records;
    }
    // Goes to the record after the run, which the caller has listed.
    // Requires: run is what run() answered at the current record.
    void pass(const RecordRun& records) {
        if (records.count > 1) {
            const std::size_t skipped = (records.count - 1) * records.stride;
            input->advance(skipped);
            currentRecord += skipped;
            recordsRead += static_cast<std::uint32_t>(records.count - 1);
        }
        next();
    }
    // Requires: field in 1..fieldCount().
    std::uint32_t fieldPosition(std::int16_t field) const {
        return fieldOffsets[static_cast<std::size_t>(field - 1)];
    }
    // The bytes of the field that lie inside the record: its length, or fewer
    // where the descriptors reach past the record's end.
    // Requires: field in 1..fieldCount().
    std::size_t fieldBytesInRecord(std::int16_t field) const;

    void next() {
        const std::size_t size = recordLength();
        // Fast path: the next records lie whole in the input's block, among
        // the bytes already known clean; those to pass over are passed over
        // here, and the first to list is the current one.
        for (const unsigned char* record = input->peek(size); record != nullptr && knownClean(record, size);
             record = input->peek(size)) {
            input->advance(size);
            ++recordsRead;
            if (listed(record)) {
                currentRecord = record;
                currentStatus = DbfStatus::Ok;
                plainRecord = true;
                return;
            }
        }
        readNext();
    }
    void rewind(bool skipDeletedRecords);
    bool atEnd() const {
        return input->atEnd() || currentStatus == DbfStatus::EndOfFile || recordsRead == 0 ||
               recordsRead > recordCount();
    }

private:
    std::uint16_t headerLength() const;
    // Whether a record is listed: not when it is deleted and deleted records
    // are passed over.
    bool listed(const unsigned char* record) const { return !(skipDeleted && record[0] == kDeletedFlag); }
    // Whether the size bytes at record, in the input's block, lie among
    // those already scanned and found to hold no end marker, and no NUL and
    // no line feed among the bytes that count.
    bool knownClean(const unsigned char* record, std::size_t size) const {
        return record + size <= cleanEnd && input->generation() == cleanGeneration;
    }
    // next() for every record the fast path does not take.
    void readNext();
    // The first byte in [record, end), record the first byte of a record,
    // that is the end marker, or a NUL or a line feed among the bytes that
    // count; end where there is none.
    const unsigned char* cleanUpTo(const unsigned char* record, const unsigned char* end) const;
    bool validField(std::int16_t field);
    const unsigned char* descriptor(std::int16_t field) const;
    void computeFieldOffsets();
    // Looks for the end marker in the current record, and notes whether it
    // holds a NUL, in one pass.
    bool hasEndMarker();

    std::vector<unsigned char> headerBlock;
    std::vector<unsigned char> descriptorBlock;
    std::int16_t fieldTotal = 0;
    std::uint32_t recordsRead = 0;
    std::unique_ptr<BinaryInput> input;
    DbfStatus currentStatus = DbfStatus::Ok;
    // Holds a record that does not lie whole in the input's block; the
    // current record is there or in the block.
    std::vector<unsigned char> recordBuffer;
    const unsigned char* currentRecord = nullptr;
    // Position of each field's first byte in the record; wide enough for any
    // sum of 2046 lengths.
    std::vector<std::uint32_t> fieldOffsets;
    bool skipDeleted = false;
    bool plainRecord = false;
    // One entry a byte of a record: whether a NUL or a line feed there
    // counts; empty where every byte counts.
    std::vector<unsigned char> bytesThatCount;
    // The input's block holds no end marker, and no NUL and no line feed
    // among the bytes that count, from the current record up to cleanEnd,
    // while its generation is cleanGeneration: one scan serves a run of
    // records.
    const unsigned char* cleanEnd = nullptr;
    std::uint64_t cleanGeneration = 0;
};

}  // namespace korvex

// The table file reader: opening and checking a table, its field
// descriptors, and the records read one by one where no run serves.

#include "table/dbf_table.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_scan.h"

namespace korvex {

FieldType fieldTypeFromLetter(unsigned char letter) {
    switch (letter) {
        case 'C': return FieldType::Character;
        case 'N': return FieldType::Numeric;
        case 'L': return FieldType::Logical;
        case 'D': return FieldType::Date;
        case 'M': return FieldType::Memo;
        default: return FieldType::Unknown;
    }
}

DbfTable::DbfTable(const char* fileName) : input(std::make_unique<BinaryInput>(fileName)) {
    if (!input->good()) {
        currentStatus = DbfStatus::OpenFailed;
        return;
    }

    headerBlock.resize(kHeaderSize);
    input->read(headerBlock.data(), kHeaderSize);
    // A header too short to hold its terminator, or records without even a
    // deletion flag, describe no usable table.
    if (!input->good() || headerLength() < kMinHeaderLength || recordLength() == 0) {
        currentStatus = DbfStatus::BadHeader;
        return;
    }

    fieldTotal = static_cast<std::int16_t>((headerLength() - kMinHeaderLength) / kDescriptorSize);
    descriptorBlock.resize(static_cast<std::size_t>(fieldTotal) * kDescriptorSize);
    fieldOffsets.resize(static_cast<std::size_t>(fieldTotal));
    input->read(descriptorBlock.data(), descriptorBlock.size());
    if (!input->good()) {
        currentStatus = DbfStatus::BadHeader;
        return;
    }

    unsigned char terminator = 0;
    input->read(&terminator, 1);
    if (!input->good() || terminator != kDescriptorTerminator) {
        currentStatus = DbfStatus::BadHeader;
        return;
    }

    computeFieldOffsets();
    recordBuffer.resize(recordLength() + BinaryInput::kSlack);
    currentRecord = recordBuffer.data();
    input->seek(headerLength());
    next();
}

std::uint16_t DbfTable::headerLength() const { return readWord(&headerBlock[kHeaderLengthOffset]); }

const unsigned char* DbfTable::descriptor(std::int16_t field) const {
    return &descriptorBlock[static_cast<std::size_t>(field - 1) * kDescriptorSize];
}

bool DbfTable::validField(std::int16_t field) {
    if (field < 1 || field > fieldTotal) {
        currentStatus = DbfStatus::BadFieldIndex;
        return false;
    }
    currentStatus = DbfStatus::Ok;
    return true;
}

void DbfTable::computeFieldOffsets() {
    std::uint32_t position = 1;
    for (std::int16_t field = 1; field <= fieldTotal; ++field) {
        fieldOffsets[static_cast<std::size_t>(field - 1)] = position;
        position += descriptor(field)[kLengthOffset];
    }
}

void DbfTable::fieldName(char* destination, std::int16_t field) {
    if (!validField(field)) return;
    const unsigned char* name = descriptor(field);
    std::size_t length = 0;
    while (length < kNameSize && name[length] != '\0') ++length;
    std::memcpy(destination, name, length);
    destination[length] = '\0';
}

FieldType DbfTable::fieldType(std::int16_t field) {
    if (!validField(field)) return FieldType::Unknown;
    return fieldTypeFromLetter(descriptor(field)[kTypeOffset]);
}

int DbfTable::fieldLength(std::int16_t field) {
    if (!validField(field)) return 0;
    return descriptor(field)[kLengthOffset];
}

std::size_t DbfTable::fieldBytesInRecord(std::int16_t field) const {
    const std::size_t length = descriptor(field)[kLengthOffset];
    const std::size_t position = fieldPosition(field);
    const std::size_t size = recordLength();
    return position >= size ? 0 : std::min(length, size - position);
}

void DbfTable::listsOnly(const std::vector<std::int16_t>& fields) {
    bytesThatCount.assign(recordLength(), 0);
    for (const std::int16_t field : fields) {
        const std::size_t bytes = fieldBytesInRecord(field);
        if (bytes > 0) std::fill_n(bytesThatCount.begin() + fieldPosition(field), bytes, 1);
    }
}

void DbfTable::fieldValue(char* destination, std::int16_t field) {
    if (!validField(field)) return;
    const std::size_t length = descriptor(field)[kLengthOffset];
    const std::size_t inside = fieldBytesInRecord(field);
    std::size_t copied = inside;
    if (inside > 0) {
        const unsigned char* bytes = currentRecord + fieldPosition(field);
        copied = valueLength(bytes, inside);
        std::memcpy(destination, bytes, copied);
    }
    std::memset(destination + copied, '\0', length + 1 - copied);
}

bool DbfTable::hasEndMarker() {
    const unsigned char* record = currentRecord;
    const std::size_t size = recordLength();
    // Only a record that holds either byte is looked at again.
    if (findAny(record, record + size, {0, kEndMarker, kEndMarker}) == record + size) {
        plainRecord = true;
        return false;
    }
    plainRecord = std::memchr(record, '\0', size) == nullptr;
    return std::memchr(record, kEndMarker, size) != nullptr;
}

const unsigned char* DbfTable::cleanUpTo(const unsigned char* record, const unsigned char* end) const {
    const scan::Sought sought = {0, kEndMarker, '\n'};
    const unsigned char* found = findAny(record, end, sought);
    if (bytesThatCount.empty()) return found;
    // Only some bytes count: the scan passes over the bytes that do not,
    // from a NUL or a line feed among them up to the next byte that counts
    // (or the record's end), where only an end marker stops it, and goes on
    // behind them.
    const std::size_t size = recordLength();
    while (found != end && *found != kEndMarker) {
        const std::size_t at = static_cast<std::size_t>(found - record) % size;
        if (bytesThatCount[at] != 0) break;
        const void* counts = std::memchr(&bytesThatCount[at], 1, size - at);
        const std::size_t passed =
            counts == nullptr ? size - at : static_cast<std::size_t>(static_cast<const unsigned char*>(counts) - &bytesThatCount[at]);
        const unsigned char* behind = found + std::min(passed, static_cast<std::size_t>(end - found));
        const void* marker = std::memchr(found, kEndMarker, static_cast<std::size_t>(behind - found));
        if (marker != nullptr) return static_cast<const unsigned char*>(marker);
        found = findAny(behind, end, sought);
    }
    return found;
}

void DbfTable::readNext() {
    if (input->atEnd()) {
        currentStatus = DbfStatus::EndOfFile;
        return;
    }
    const std::size_t size = recordLength();
    for (;;) {
        // The header's count ends the records: nothing past them is read.
        if (recordsRead >= recordCount()) {
            currentStatus = DbfStatus::EndOfFile;
            return;
        }
        currentRecord = input->view(size, recordBuffer.data());
        if (input->atEnd()) {
            // A record cut short by the end of the file is not counted.
            currentStatus = DbfStatus::EndOfFile;
            return;
        }
        if (!input->good()) {
            currentStatus = DbfStatus::ReadError;
            return;
        }
        ++recordsRead;
        const bool inBlock = currentRecord != recordBuffer.data();
        if (inBlock && !knownClean(currentRecord, size)) {
            // One scan finds the clean bytes ahead of this record in the
            // block, for the records that follow it too. A line feed ends
            // them as well, so that the lines of clean records need no
            // newline test.
            cleanEnd = cleanUpTo(currentRecord, input->blockLimit());
            cleanGeneration = input->generation();
        }
        if (inBlock && knownClean(currentRecord, size)) {
            plainRecord = true;
        } else if (hasEndMarker()) {
            currentStatus = DbfStatus::EndOfFile;
            return;
        }
        currentStatus = DbfStatus::Ok;
        if (listed(currentRecord)) return;
    }
}

void DbfTable::rewind(bool skipDeletedRecords) {
    skipDeleted = skipDeletedRecords;
    input->seek(headerLength());
    recordsRead = 0;
    next();
}

}  // namespace korvex

// The driver of the tabular and the mask listings: the table, the chosen
// fields, the header line, and the one loop over the records.

#include "listing/table_formatter.h"

#include <algorithm>
#include <cstring>

#include "listing/mask_listing.h"
#include "listing/tabular_listing.h"
#include "listing/text_shaping.h"

namespace korvex {

TableFormatter::TableFormatter(TextOutput& output, const char* inputName, bool skipDeleted,
                               bool longYears, bool useFieldList, const char* fieldListText)
    : inputTable(std::make_unique<DbfTable>(inputName)), outputStream(output), fourDigitYears(longYears) {
    if (inputTable->status() != DbfStatus::Ok && inputTable->status() != DbfStatus::EndOfFile) return;

    DbfTable& table = *inputTable;
    fields.resize(static_cast<std::size_t>(std::max<int>(table.fieldCount(), 0)));
    for (std::int16_t n = 1; n <= table.fieldCount(); ++n) fields[static_cast<std::size_t>(n - 1)] = readFieldFacts(table, n);

    if (useFieldList) {
        selectFields(fieldListText);
    } else {
        selectAllFields();
    }

    int widest = 1;
    int listedStored = 0;
    fieldList.reset();
    for (std::int16_t n = fieldList.next(); n != 0; n = fieldList.next()) {
        const FieldFacts* field = listable(n);
        if (field == nullptr) continue;
        listedFields.push_back(field);
        widest = std::max({widest, displayWidth(*field, fourDigitYears), field->nameLength});
        listedStored = std::max(listedStored, field->length);
    }
    maxWidth = static_cast<std::int16_t>(widest);
    valueBuffer.resize(static_cast<std::size_t>(std::max<int>(maxWidth, listedStored)) + 1);

    table.rewind(skipDeleted);
    failed = false;
}

TableFormatter::~TableFormatter() = default;

bool TableFormatter::isListable(FieldType type) {
    return type == FieldType::Character || type == FieldType::Numeric ||
           type == FieldType::Logical || type == FieldType::Date;
}

const FieldFacts* TableFormatter::listable(std::int16_t field) const {
    if (field < 1 || static_cast<std::size_t>(field) > fields.size()) return nullptr;
    const FieldFacts& facts = fields[static_cast<std::size_t>(field - 1)];
    return isListable(facts.type) ? &facts : nullptr;
}

void TableFormatter::selectAllFields() {
    fieldList = FieldList(fields.size());
    for (std::size_t n = 1; n <= fields.size(); ++n) fieldList.append(static_cast<std::int16_t>(n));
}

void TableFormatter::selectFields(const char* text) {
    const char delimiter = listDelimiters[0];
    fieldList = FieldList(1 + static_cast<std::size_t>(std::count(text, text + std::strlen(text), delimiter)));
    // Tokens are the maximal runs between delimiters; empty ones yield nothing.
    std::vector<char> token;
    for (const char* p = text; *p != '\0';) {
        if (*p == delimiter) {
            ++p;
            continue;
        }
        const char* end = p;
        while (*end != '\0' && *end != delimiter) ++end;
        token.assign(p, end);
        token.push_back('\0');
        const std::int16_t number = parseFieldToken(token.data());
        if (number != 0) fieldList.append(number);
        p = end;
    }
}

void TableFormatter::writeHeader() {
    tabularLine(1);
    char* cell = valueBuffer.data();
    bool cellWritten = false;
    for (const FieldFacts* field : listedFields) {
        std::memcpy(cell, field->name, static_cast<std::size_t>(field->nameLength) + 1);
        if (cellWritten) outputStream.put(columnSeparator);
        cellWritten = true;
        const int width = displayWidth(*field, fourDigitYears);
        if (field->nameLength < width) {
            padToWidth(cell, width);
            if (field->type == FieldType::Numeric) rightJustify(cell);
        }
        outputStream.writeText(cell);
    }
    if (cellWritten) outputStream.put('\n');
}

void TableFormatter::writeRecords() {
    // The lines hold the bytes of the listed fields and of no others.
    std::vector<std::int16_t> written;
    for (const FieldFacts* field : listedFields) written.push_back(static_cast<std::int16_t>(field - fields.data() + 1));
    inputTable->listsOnly(written);
    TabularLine& line = tabularLine(0);
    if (!line.empty()) writeLines(line);
}

TabularLine& TableFormatter::tabularLine(std::uint32_t headerLines) {
    if (tabular == nullptr) {
        tabular = std::make_unique<TabularLine>(listedFields, countryDates, fourDigitYears, inputTable->recordCount());
        expectLines(*tabular, headerLines);
    }
    return *tabular;
}

void TableFormatter::writeMasked(const char* mask) {
    const std::uint32_t recordCount = inputTable->recordCount();
    const MaskProgram program(mask, fields, countryDates, fourDigitYears, MaskCounter(recordCount).width(), recordCount);
    CountedMask lines(program, recordCount);
    expectLines(lines, 0);
    writeLines(lines);
}

template <typename Builder>
void TableFormatter::expectLines(const Builder& builder, std::uint32_t headerLines) {
    // The header's count of the longest lines bounds the listing (a line of
    // names is no longer than the longest line); the output decides how it
    // writes when its first block fills, which a line of names alone may do.
    outputStream.expect(TextOutput::bytesOfLines(std::uint64_t{inputTable->recordCount()} + headerLines,
                                                 std::max(builder.lineRoom(true), builder.lineRoom(false))));
}

template <typename Builder>
void TableFormatter::writeLines(Builder& builder) {
    DbfTable& table = *inputTable;
    const std::size_t planned = builder.lineRoom(true);
    const std::size_t mostAtOnce = TextOutput::linesAtOnce(planned);
    const bool cleanLinesFree = builder.cleanLinesHoldNoLineFeed();
    // The table hands out its records in runs, the output takes their lines
    // in batches. One test of the output per run: the listing stops at the
    // first failed write, and the caller reports it.
    while (!table.atEnd() && !outputStream.isFailed()) {
        DbfTable::RecordRun run = table.run(mostAtOnce);
        std::size_t room = builder.lineRoom(run);
        // A run whose lines take more room than those the batch was sized
        // for is taken in fewer records.
        if (room > planned) {
            run = table.run(TextOutput::linesAtOnce(room));
            room = builder.lineRoom(run);
        }
        TextOutput::Lines lines = outputStream.lines(run.lines, room, run.lineFeedFree && cleanLinesFree);
        builder.writeLines(run, lines);
        lines.commit();
        table.pass(run);
    }
}

}  // namespace korvex

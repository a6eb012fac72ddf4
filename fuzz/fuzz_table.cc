// The input is a table file, listed in every mode into an output that
// discards the text.
#include <fcntl.h>

#include "fuzz_support.h"
#include "listing/structure_listing.h"
#include "listing/table_formatter.h"
#include "platform/text_output.h"

using namespace korvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int sink = ::open("/dev/null", O_WRONLY);
    fuzz::MemoryFile file(data, size);
    TextOutput out(sink, false, true);

    writeStructure(out, file.name());
    // Bit 0 skips deleted records and bit 1 asks for four-digit years, so mode 2 keeps deleted
    // records and writes long years.
    for (int mode = 0; mode < 4; ++mode) {
        const bool skip = (mode & 1) != 0;
        const bool longYears = (mode & 2) != 0;
        TableFormatter tabular(out, file.name(), skip, longYears, false, nullptr);
        if (tabular.errorFlag()) break;
        tabular.writeHeader();
        tabular.writeRecords();
    }
    // The list mixes repeated, negative, zero and large field numbers; 65537 would turn into 1 if
    // cut to 16 bits.
    TableFormatter chosen(out, file.name(), false, true, true, "3,1,1,-1,0,2047,65537, 2,99999");
    if (!chosen.errorFlag()) {
        chosen.writeHeader();
        chosen.writeRecords();
    }
    TableFormatter masked(out, file.name(), true, false, false, nullptr);
    // Beside the documented macros, the mask holds an unknown letter, field 0, large field numbers
    // and a lone $ at its end.
    if (!masked.errorFlag()) masked.writeMasked("$+$1$2$3$4$5$6$7$8$$$q$p$t$x$0$65537$2046$");
    return 0;
}

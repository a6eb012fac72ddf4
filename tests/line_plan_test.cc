// The line plans replay what the cell-by-cell builders do with a record
// without NUL bytes. Random layouts and records: the cell rules (a builder
// for too few lines to make a plan) and the plan's executors of every
// instruction set must write the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "listing/field_facts.h"
#include "listing/line_plan.h"
#include "listing/mask_listing.h"
#include "listing/tabular_listing.h"
#include "listing/text_shaping.h"
#include "plan_instructions.h"
#include "platform/devices.h"

namespace korvex {
namespace {

class Random {
public:
    explicit Random(unsigned seed) : engine(seed) {}
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine); }

private:
    std::mt19937 engine;
};

// Fields back to back from byte 1; the record may end before the last ones.
std::vector<FieldFacts> randomFields(Random& r, std::size_t& recordLength) {
    static const FieldType kTypes[] = {FieldType::Character, FieldType::Numeric, FieldType::Logical,
                                       FieldType::Date,      FieldType::Memo,    FieldType::Unknown};
    std::vector<FieldFacts> fields(static_cast<std::size_t>(1 + r.below(14)));
    std::uint32_t position = 1;
    for (FieldFacts& f : fields) {
        f.type = kTypes[r.below(6)];
        f.length = f.type == FieldType::Date && r.below(3) > 0 ? 8 : r.below(5) == 0 ? r.below(256) : r.below(14);
        f.nameLength = r.below(3) == 0 ? 11 : r.below(12);
        f.position = position;
        position += static_cast<std::uint32_t>(f.length);
    }
    recordLength = r.below(5) == 0 ? static_cast<std::size_t>(r.below(static_cast<int>(position) + 1)) : position;
    if (recordLength == 0) recordLength = 1;
    for (FieldFacts& f : fields) {
        f.bytesInRecord = f.position >= recordLength
                              ? 0
                              : static_cast<std::uint32_t>(std::min<std::size_t>(static_cast<std::size_t>(f.length),
                                                                                 recordLength - f.position));
    }
    return fields;
}

// Any bytes but NUL, with blanks (they decide right-justification), digits
// and the other bytes a rule on values could look for made frequent.
std::vector<unsigned char> randomRecord(Random& r, std::size_t length) {
    static const char kSpecial[] = ".-+*?TFtfYyN\n,";
    std::vector<unsigned char> record(length + kCopySlack);
    for (unsigned char& c : record) {
        const int pick = r.below(10);
        c = pick < 3   ? ' '
            : pick < 5 ? static_cast<unsigned char>('0' + r.below(10))
            : pick < 7 ? static_cast<unsigned char>(kSpecial[r.below(sizeof kSpecial - 1)])
                       : static_cast<unsigned char>(1 + r.below(255));
    }
    return record;
}

CountryInfo randomCountry(Random& r) {
    CountryInfo country;
    country.dateFormat = static_cast<std::int16_t>(r.below(4) == 0 ? 7 : r.below(3));
    country.dateSeparator[0] = static_cast<char>(' ' + r.below(95));
    return country;
}

using test::PlanInstructions;
using test::planInstructionSets;

// Where a build leaves the plan out, the builders make none and there is
// nothing to compare.
constexpr const char* kNoPlan = "built without the line plan (-DKORVEX_WITHOUT=line_plan)";

// Builders made for enough lines to make a plan, one for each instruction
// set this processor runs, with its executors.
template <typename Builder, typename... Arguments>
std::vector<Builder> plannedBuilders(const Arguments&... arguments) {
    std::vector<Builder> builders;
    for (cpu::Vectors set : planInstructionSets()) {
        const PlanInstructions chosen(set);
        builders.emplace_back(arguments..., LinePlan::kRepaidAfter);
    }
    return builders;
}

// Every layout gets a plan (a plain record's room is then its line's
// length, less than any record's), so a cell rule that reads a value's
// bytes without saying so (the plan's check then drops the plan) fails
// these tests.
TEST(LinePlan, TabularPlansWriteWhatTheCellRulesWrite) {
    if (!devices::kLinePlan) GTEST_SKIP() << kNoPlan;
    if (!cpu::runs(cpu::Vectors::Avx2)) std::cout << "this processor does not run every executor: not all compared\n";
    Random r(1223);
    for (int round = 0; round < 400; ++round) {
        std::size_t recordLength = 0;
        const std::vector<FieldFacts> fields = randomFields(r, recordLength);
        std::vector<const FieldFacts*> listed;
        for (int i = r.below(20); i > 0; --i) {
            const FieldFacts& f = fields[static_cast<std::size_t>(r.below(static_cast<int>(fields.size())))];
            if (f.type != FieldType::Memo && f.type != FieldType::Unknown) listed.push_back(&f);
        }
        const CountryInfo country = randomCountry(r);
        const bool fourDigitYears = r.below(2) == 0;
        const TabularLine cells(listed, country, fourDigitYears, 0);
        const std::vector<TabularLine> planned = plannedBuilders<TabularLine>(listed, country, fourDigitYears);
        for (const TabularLine& line : planned) {
            ASSERT_EQ(!listed.empty(), line.lineRoom(true) < line.lineRoom(false)) << "round " << round;
        }
        for (int n = 0; n < 5; ++n) {
            // Values of blanks only, ending in a blank and ending in a digit,
            // which a widened Numeric cell takes by the plan or by its patch.
            std::vector<unsigned char> record = randomRecord(r, recordLength);
            if (!listed.empty() && n > 0) {
                const FieldFacts& f = *listed[static_cast<std::size_t>(r.below(static_cast<int>(listed.size())))];
                for (std::uint32_t i = 0; i < f.bytesInRecord; ++i) {
                    unsigned char& c = record[f.position + i];
                    const bool last = i + 1 == f.bytesInRecord;
                    if (n == 1 || (n == 2 && last)) c = ' ';
                    if (n == 3 && last) c = '7';
                }
            }
            std::vector<char> byCells(cells.lineRoom(false) + kCopySlack);
            const std::size_t length = cells.build(record.data(), true, byCells.data());
            const std::string expected(byCells.data(), length);
            for (std::size_t set = 0; set < planned.size(); ++set) {
                std::vector<char> out(cells.lineRoom(false) + kCopySlack, '?');
                const std::size_t got = planned[set].build(record.data(), true, out.data());
                ASSERT_EQ(expected, std::string(out.data(), got)) << "round " << round << ", set " << set;
            }
        }
    }
}

TEST(LinePlan, MaskPlansWriteWhatTheStepsWrite) {
    if (!devices::kLinePlan) GTEST_SKIP() << kNoPlan;
    Random r(2412);
    for (int round = 0; round < 400; ++round) {
        std::size_t recordLength = 0;
        const std::vector<FieldFacts> fields = randomFields(r, recordLength);
        std::string mask;
        for (int i = r.below(12); i > 0; --i) {
            const char* pieces[] = {"$", "$$", "$q", "$p", "$t", "$+", "$x", "-", "ab", "\n", "\xF1"};
            const int pick = r.below(14);
            if (pick < 11) {
                mask += pieces[pick];
            } else {
                mask += '$';
                mask += std::to_string(r.below(static_cast<int>(fields.size()) + 2));
            }
        }
        if (r.below(10) == 0) mask += std::string(static_cast<std::size_t>(1900 + r.below(300)), '.');
        const std::size_t width = static_cast<std::size_t>(1 + r.below(11));
        const CountryInfo country = randomCountry(r);
        const bool fourDigitYears = r.below(2) == 0;
        const MaskProgram steps(mask.c_str(), fields, country, fourDigitYears, width, 0);
        const std::vector<MaskProgram> planned =
            plannedBuilders<MaskProgram>(mask.c_str(), fields, country, fourDigitYears, width);
        for (const MaskProgram& program : planned) {
            ASSERT_LT(program.lineRoom(true), MaskProgram::kLineRoom) << "round " << round << ", mask " << mask;
        }
        for (int n = 0; n < 4; ++n) {
            const std::vector<unsigned char> record = randomRecord(r, recordLength);
            char counter[MaskProgram::kCounterRoom];
            for (char& c : counter) c = static_cast<char>('0' + r.below(10));
            std::vector<char> bySteps(MaskProgram::kLineRoom);
            const std::size_t length = steps.build(record.data(), true, counter, width, bySteps.data());
            const std::string expected(bySteps.data(), length);
            for (const MaskProgram& program : planned) {
                std::vector<char> out(MaskProgram::kLineRoom, '?');
                const std::size_t got = program.build(record.data(), true, counter, width, out.data());
                ASSERT_EQ(expected, std::string(out.data(), got)) << "round " << round << ", mask " << mask;
            }
        }
    }
}

// A counter longer or shorter than the one the plan learnt (a header count
// read as negative, or past its width) takes the steps: the plan holds only
// for the length it learnt.
TEST(LinePlan, ACounterOfAnotherLengthTakesTheSteps) {
    if (!devices::kLinePlan) GTEST_SKIP() << kNoPlan;
    Random r(2612);
    std::size_t recordLength = 0;
    const std::vector<FieldFacts> fields = randomFields(r, recordLength);
    for (const char* mask : {"[$+]", "$1 $+ $2|", "$+$+$t$1"}) {
        for (std::size_t width = 1; width <= 11; ++width) {
            const CountryInfo country = randomCountry(r);
            const MaskProgram steps(mask, fields, country, false, width, 0);
            const std::vector<MaskProgram> planned = plannedBuilders<MaskProgram>(mask, fields, country, false, width);
            for (const MaskProgram& program : planned) ASSERT_LT(program.lineRoom(true), MaskProgram::kLineRoom) << mask;
            const std::vector<unsigned char> record = randomRecord(r, recordLength);
            for (std::size_t length = width > 1 ? width - 1 : 0; length <= width + 2; ++length) {
                char counter[MaskProgram::kCounterRoom];
                for (char& c : counter) c = static_cast<char>('0' + r.below(10));
                std::vector<char> bySteps(MaskProgram::kLineRoom);
                const std::size_t n = steps.build(record.data(), true, counter, length, bySteps.data());
                for (const MaskProgram& program : planned) {
                    std::vector<char> out(MaskProgram::kLineRoom, '?');
                    const std::size_t got = program.build(record.data(), true, counter, length, out.data());
                    ASSERT_EQ(std::string(bySteps.data(), n), std::string(out.data(), got))
                        << mask << ", width " << width << ", counter of " << length;
                }
            }
        }
    }
}

// A builder whose bytes depend on the record's contents cannot be replayed:
// the probes find out most, the check records the rest, and no plan is kept.
TEST(LinePlan, ABuilderThatLooksAtTheBytesGetsNoPlan) {
    if (!devices::kLinePlan) GTEST_SKIP() << kNoPlan;
    LinePlan plan;
    auto planned = [&plan](const unsigned char* record, const char* counter, char* line) {
        return plan.execute(record, counter, line);
    };
    struct Case {
        const char* what;
        std::size_t (*build)(const unsigned char* record, const char*, char* line);
    };
    const Case kCases[] = {
        {"a byte made from a byte", [](const unsigned char* record, const char*, char* line) {
             line[0] = static_cast<char>(record[0] + 1);
             return std::size_t{1};
         }},
        {"a length that depends on a byte", [](const unsigned char* record, const char*, char* line) {
             const std::size_t n = record[1] == 0x80 ? 2 : 3;
             for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<char>(record[i]);
             return n;
         }},
        {"a byte the probes never hold, written as another",
         [](const unsigned char* record, const char*, char* line) {
             line[0] = record[0] == '?' ? ' ' : static_cast<char>(record[0]);
             return std::size_t{1};
         }},
        {"trailing blanks moved to the front", [](const unsigned char* record, const char*, char* line) {
             std::memcpy(line, record, 4);
             rightJustify(line, 4);
             return std::size_t{4};
         }},
    };
    for (cpu::Vectors set : planInstructionSets()) {
        const PlanInstructions chosen(set);
        for (const Case& c : kCases) {
            plan.compile(4, 0, 8, c.build, planned);
            EXPECT_FALSE(plan.holdsFor(true, 0)) << c.what;
        }

        plan.compile(
            4, 0, 8,
            [](const unsigned char* record, const char*, char* line) {
                line[0] = static_cast<char>(record[3]);
                line[1] = '|';
                line[2] = static_cast<char>(record[0]);
                return std::size_t{3};
            },
            planned);
        ASSERT_TRUE(plan.holdsFor(true, 0));
        const unsigned char record[4 + kCopySlack] = {'a', 'b', 'c', 'd'};
        char out[3 + kCopySlack];
        ASSERT_EQ(3u, plan.execute(record, nullptr, out));
        EXPECT_EQ("d|a", std::string(out, 3));
    }
}

// Lines made of stretches of the record and constants between them, as a
// field list or a mask lays them out, with a counter or without: whatever
// form a plan's run takes (one piece, one register, two windows of the
// record, or line by line), with records passed over and without, the run
// writes the lines the builder writes one by one, each with its ending,
// with the executors of every instruction set this processor runs.
TEST(LinePlan, RunsWriteTheLinesOfTheRecordsListed) {
    if (!devices::kLinePlan) GTEST_SKIP() << kNoPlan;
    struct Stretch {
        std::size_t from;     // in the record
        std::size_t length;   // bytes of the record
        std::string before;   // constants before it
    };
    struct Layout {
        std::size_t recordLength;
        std::vector<Stretch> stretches;
        std::size_t counterLength;  // after the stretches, when not 0
    };
    auto build = [](const Layout& layout, const unsigned char* record, const char* counter, char* line) {
        std::size_t n = 0;
        for (const Stretch& s : layout.stretches) {
            std::memcpy(line + n, s.before.data(), s.before.size());
            n += s.before.size();
            std::memcpy(line + n, record + s.from, s.length);
            n += s.length;
        }
        std::memcpy(line + n, counter, layout.counterLength);
        return n + layout.counterLength;
    };
    Random r(3011);
    int passedOverRuns = 0;
    // First one stretch, behind a tab or not, for lines about the ends of
    // one piece and of two, where the ending falls inside the last store,
    // just behind it or past it; then random layouts.
    constexpr std::size_t kEdgeLines[] = {14, 15, 16, 17, 29, 30, 31, 32, 33};
    constexpr int kEdgeRounds = 2 * static_cast<int>(std::size(kEdgeLines));
    for (int round = 0; round < kEdgeRounds + 300; ++round) {
        Layout layout{.recordLength = static_cast<std::size_t>(2 + r.below(round % 3 == 0 ? 200 : 60)), .stretches = {},
                      .counterLength = r.below(4) == 0 ? static_cast<std::size_t>(1 + r.below(10)) : 0};
        if (round < kEdgeRounds) {
            const std::string before(static_cast<std::size_t>(round % 2), '\t');
            const std::size_t bytes = kEdgeLines[round / 2] - before.size();
            layout = {.recordLength = 1 + bytes + r.below(8), .stretches = {{.from = 1, .length = bytes, .before = before}},
                      .counterLength = 0};
        }
        // One to three stretches, often two far apart; short lines often.
        for (int k = round < kEdgeRounds ? 0 : 1 + r.below(3); k > 0; --k) {
            const std::size_t from = 1 + static_cast<std::size_t>(r.below(static_cast<int>(layout.recordLength) - 1));
            const std::size_t most = std::min<std::size_t>(layout.recordLength - from, r.below(2) == 0 ? 12 : 40);
            layout.stretches.push_back({.from = from, .length = static_cast<std::size_t>(1 + r.below(static_cast<int>(most))),
                                        .before = std::string(static_cast<std::size_t>(r.below(3)), static_cast<char>('\t' + r.below(3)))});
        }
        const std::vector<cpu::Vectors> sets = planInstructionSets();
        std::vector<LinePlan> plans(sets.size());
        for (std::size_t set = 0; set < sets.size(); ++set) {
            const PlanInstructions chosen(sets[set]);
            LinePlan& plan = plans[set];
            plan.compile(
                layout.recordLength, layout.counterLength, 512,
                [&](const unsigned char* record, const char* counter, char* line) { return build(layout, record, counter, line); },
                [&](const unsigned char* record, const char* counter, char* line) { return plan.execute(record, counter, line); });
            ASSERT_TRUE(plan.holdsFor(true, layout.counterLength)) << "round " << round << ", set " << set;
        }

        const std::size_t stride = layout.recordLength + static_cast<std::size_t>(r.below(2) * r.below(5));
        // Runs of one record are built line by line.
        const std::size_t count = static_cast<std::size_t>(2 + r.below(39));
        constexpr unsigned char kPassed = '*';
        std::vector<unsigned char> records(count * stride + 64 + kCopySlack);
        for (unsigned char& c : records) c = static_cast<unsigned char>(1 + r.below(255));
        for (std::size_t i = 0; i < count; ++i) {
            unsigned char& flag = records[i * stride];
            flag = r.below(3) == 0 ? kPassed : (flag == kPassed ? ' ' : flag);
        }
        const std::size_t step = plans[0].lineLength() + 2;
        for (bool passing : {false, true}) {
            std::string expected;
            std::vector<char> line(512 + kCopySlack);
            char counterText[16 + kCopySlack];
            std::size_t value = 7;
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned char* record = records.data() + i * stride;
                if (passing && record[0] == kPassed) continue;
                std::snprintf(counterText, sizeof counterText, "%0*zu", static_cast<int>(layout.counterLength), value++);
                expected.append(line.data(), build(layout, record, counterText, line.data()));
                expected += "\r\n";
            }
            passedOverRuns += passing && expected.size() < count * step;
            for (std::size_t set = 0; set < sets.size(); ++set) {
                // A counter of the layout's length, going up by one.
                struct Counter {
                    std::size_t width;
                    std::size_t value;
                    char text_[16 + kCopySlack];
                    const char* text() {
                        std::snprintf(text_, sizeof text_, "%0*zu", static_cast<int>(width), value);
                        return text_;
                    }
                    std::size_t length() const { return width; }
                    void advance() { ++value; }
                } counter{layout.counterLength, 7, {}};
                // The run as the table hands it out, and the batch of the
                // text output's slots.
                struct Run {
                    const unsigned char* first;
                    std::size_t count;
                    std::size_t stride;
                    bool plain;
                    int passed;
                    int passedOver() const { return passed; }
                } run{records.data(), count, stride, true, passing ? kPassed : -1};
                std::vector<char> out(count * step + kCopySlack, '?');
                struct Batch {
                    LinePlan::Slot first;
                    std::size_t lines;
                    bool newlineFreeLines() const { return true; }
                    LinePlan::Slot slot() const { return first; }
                    void addSlots(std::size_t n) { lines += n; }
                } batch{{.start = out.data(), .step = step, .ending = "\r\n", .endingLength = 2}, 0};
                ASSERT_TRUE(plans[set].writeRun(run, batch, layout.counterLength != 0 ? &counter : nullptr));
                ASSERT_EQ(expected, std::string(out.data(), batch.lines * step))
                    << "round " << round << ", set " << set << (passing ? ", passing over" : "");
            }
        }
    }
    EXPECT_GT(passedOverRuns, 200);
}

}  // namespace
}  // namespace korvex

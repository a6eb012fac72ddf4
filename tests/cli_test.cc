// The command line of the built program: banner, help, switches, file names,
// the output file and every error it reports.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "table/dbf_table.h"
#include "test_support.h"

namespace korvex {
namespace {

using test::crlf;
using test::kBanner;
using test::runKorvex;

const std::string kHelp = crlf({
    "Syntax: KORVEX [switches] dbffile[.dbf] [txtfile[.txt]]",
    "Switches:",
    "  /d\t\tSkip deleted records",
    "  /f fieldlist\tProcess only fields specified in the fieldlist",
    "\t\t(for example, /f2,5,7 displays only the 2th, 5th and 7th field)",
    "  /l\t\tUse the four digits format to display years",
    "  /m mask\tDisplay records using a given mask (see README for details)",
    "  /s\t\tDisplay file structure",
    "",
    "Inside the mask the following macros can be used:",
    "  $<number> contents of the <number>-th field",
    "  $$        the '$' character",
    "  $q        the '\"' character",
    "  $p        the '%' character",
    "  $t        the TAB character",
    "  $+        the value of the autoincrementing counter",
});

std::string errorLine(const std::string& text) { return std::string(kBanner) + "korvex error: " + text + " \r\n"; }

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TableImage image;
        image.field("NAME", 'C', 4).field("N", 'N', 2);
        image.record({"abcd", "12"});
        table = dir.write("data.dbf", image.build());
        options.workDir = dir.path();
    }

    test::RunResult run(const std::vector<std::string>& args) { return runKorvex(args, options); }

    test::TempDir dir;
    std::string table;
    test::RunOptions options;
};

TEST_F(CommandLineTest, HelpGoesToStandardOutputAndTheBannerToTheErrorStream) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/h"}, {"/dh"}, {"/s", "/h", "data", "out"}, {"/h", "/x"}, {"/fx", "/h"}}) {
        const test::RunResult r = run(args);
        EXPECT_EQ(kHelp, r.out) << args[0];
        EXPECT_EQ(kBanner, r.err);
        EXPECT_EQ(0, r.exitCode);
    }
    EXPECT_FALSE(test::fileExists(dir.file("out.txt")));

    options.stdoutFile = dir.file("help.txt");
    const test::RunResult r = run({"/h", "data", "out"});
    EXPECT_EQ(kHelp, test::readFile(dir.file("help.txt")));
    EXPECT_EQ(kBanner, r.err);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_FALSE(test::fileExists(dir.file("out.txt")));
}

TEST_F(CommandLineTest, EachCommandLineErrorHasItsLineAndExitCodeOne) {
    const std::string missing = errorLine("missing file name (use /h to see the help).");
    const std::string unknown = errorLine("unknown switch.");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, missing},
        {{"/d", "/l"}, missing},
        {{"//"}, missing},
        {{"/d", "//"}, missing},
        {{"/D", "data"}, unknown},
        {{"/:", "data"}, unknown},
        {{"/dx", "data"}, unknown},
        {{"//x", "data"}, unknown},
        {{"/f"}, unknown},
        {{"/m"}, unknown},
        {{"/x", "/h"}, unknown},
        {{"/x", "data", "out"}, unknown},
        {{"nothere"}, errorLine("an error occurred processing the input file nothere.dbf")},
        {{"/s", "nothere.x"}, errorLine("an error occurred processing the input file nothere.x")},
        {{"data", "no/such/dir/out"}, errorLine("cannot write on the output file no/such/dir/out.txt")},
    };
    for (const Case& c : cases) {
        const test::RunResult r = run(c.args);
        EXPECT_EQ(c.err, r.err) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(1, r.exitCode);
    }
    EXPECT_FALSE(test::fileExists(dir.file("out.txt")));  // no error above comes after the output is made
}

TEST_F(CommandLineTest, NamesGetTheirDefaultExtensions) {
    const std::string listing = crlf({"NAME\t N", "abcd\t12"});
    EXPECT_EQ(listing, run({"data"}).out);

    dir.write("data.", test::readFile(table));
    EXPECT_EQ(listing, run({"data."}).out);  // opened as typed

    ::mkdir(dir.file("old.dir").c_str(), 0755);
    dir.write("old.dir/t.dbf", test::readFile(table));
    EXPECT_EQ(listing, run({"old.dir/t"}).out);

    EXPECT_EQ("", run({"data", "out"}).out);
    EXPECT_EQ(listing, test::readFile(dir.file("out.txt")));
    run({"data", "out.lst", "third", "fourth"});
    EXPECT_EQ(listing, test::readFile(dir.file("out.lst")));
    EXPECT_FALSE(test::fileExists(dir.file("third.txt")));

    // Switches end at the first name; "//" lets a name begin with '/'.
    const test::RunResult late = run({"data", "/korvex-no-such-dir/s"});
    EXPECT_EQ(errorLine("cannot write on the output file /korvex-no-such-dir/s.txt"), late.err);
    const test::RunResult absolute = run({"//", dir.file("data"), dir.file("abs")});
    EXPECT_EQ(0, absolute.exitCode) << absolute.err;
    EXPECT_EQ(listing, test::readFile(dir.file("abs.txt")));
}

TEST_F(CommandLineTest, TheLastOfMaskAndFieldListDecides) {
    EXPECT_EQ(crlf({"x"}), run({"/f1,2", "/m", "x", "data"}).out);
    EXPECT_EQ(crlf({" N\tNAME", "12\tabcd"}), run({"/m", "x", "/f2,1", "data"}).out);
    EXPECT_EQ(crlf({"y"}), run({"/mx", "/my", "data"}).out);
}

TEST_F(CommandLineTest, AMissingTableLeavesTheCreatedOutputEmpty) {
    const test::RunResult r = run({"missing", "out"});
    EXPECT_EQ(errorLine("an error occurred processing the input file missing.dbf"), r.err);
    EXPECT_EQ(1, r.exitCode);
    ASSERT_TRUE(test::fileExists(dir.file("out.txt")));
    EXPECT_EQ("", test::readFile(dir.file("out.txt")));
}

TEST_F(CommandLineTest, NamesTooLongForTheirExtensionAreRefusedBeforeAnyFileIsMade) {
    const std::string fits(75, 'a');   // 79 with ".dbf"
    const std::string tooLong(76, 'b');
    dir.write(fits + ".dbf", test::readFile(table));
    EXPECT_EQ(0, run({fits}).exitCode);

    test::RunResult r = run({tooLong});
    EXPECT_EQ(errorLine("file name too long " + tooLong), r.err);
    EXPECT_EQ(1, r.exitCode);

    r = run({"data", tooLong});
    EXPECT_EQ(errorLine("file name too long " + tooLong), r.err);
    EXPECT_FALSE(test::fileExists(dir.file(tooLong.substr(0, 75) + ".txt")));
    EXPECT_FALSE(test::fileExists(dir.file(tooLong + ".txt")));

    const std::string withDot = std::string(79, 'c') + ".";  // 80 characters as typed
    r = run({withDot});
    EXPECT_EQ(errorLine("file name too long " + withDot), r.err);
}

TEST_F(CommandLineTest, RefusesToWriteOverTheTable) {
    const std::string before = test::readFile(table);
    ASSERT_EQ(0, ::symlink("data.dbf", dir.file("link.dbf").c_str()));
    ASSERT_EQ(0, ::link(table.c_str(), dir.file("hard.txt").c_str()));
    for (const std::string output : {"data.dbf", "./data.dbf", "link.dbf", "hard"}) {
        const test::RunResult r = run({"data", output});
        const std::string shown = output == "hard" ? "hard.txt" : output;
        EXPECT_EQ(errorLine("cannot write on the output file " + shown), r.err);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_EQ(before, test::readFile(table));
    }
}

// Standard output that is the table, as the shell opens it: appended to (the
// listing would read its own lines back as records until the disk is full),
// opened to read and write (it would write over the table), by its name, a
// symbolic link or a hard link. Every listing is refused and leaves the table
// as it was; standard output appended to another file is listed to as ever.
TEST_F(CommandLineTest, RefusesStandardOutputThatIsTheTable) {
    const std::string before = test::readFile(table);
    ASSERT_EQ(0, ::symlink("data.dbf", dir.file("link.dbf").c_str()));
    ASSERT_EQ(0, ::link(table.c_str(), dir.file("hard.txt").c_str()));
    const std::vector<std::vector<std::string>> listings = {{"data"}, {"/m$1", "data"}, {"/s", "data"}, {"/d", "data.dbf"}};
    for (const char* redirection : {">>", "1<>"}) {
        for (const char* output : {"data.dbf", "link.dbf", "hard.txt"}) {
            for (const std::vector<std::string>& args : listings) {
                SCOPED_TRACE(args.front() + " " + redirection + " " + output);
                options.launcher = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + redirection + " " + output};
                const test::RunResult r = run(args);
                EXPECT_EQ(errorLine("cannot write on the output file"), r.err);
                EXPECT_EQ(1, r.exitCode);
                EXPECT_EQ(before, test::readFile(table));
            }
        }
    }
    options.launcher = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >> other.txt"};
    dir.write("other.txt", "kept\n");
    const test::RunResult r = run({"data"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("kept\n" + crlf({"NAME\t N", "abcd\t12"}), test::readFile(dir.file("other.txt")));
}

// Standard output closed by whoever starts the run (>&-): a run that writes
// to it fails as any failed write does; one that writes nothing there, and a
// listing into a named file (which then gets standard output's number), end
// as they would with it open.
TEST_F(CommandLineTest, AClosedStandardOutput) {
    options.launcher = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-"};
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    const Case kCases[] = {
        {{"data"}, errorLine("cannot write on the output file"), 1},
        {{"/h"}, errorLine("cannot write on the output file"), 1},
        {{"/x"}, errorLine("unknown switch."), 1},
        {{"missing"}, errorLine("an error occurred processing the input file missing.dbf"), 1},
        {{"data", "out"}, kBanner, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.front());
        const test::RunResult r = run(c.args);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(c.exitCode, r.exitCode);
    }
    EXPECT_EQ(crlf({"NAME\t N", "abcd\t12"}), test::readFile(dir.file("out.txt")));
}

// 250 lines of 32 characters and CR LF, as a tabular listing of four columns
// writes them. Bytes 8 and 9, two blanks, read as a header length that puts
// the descriptor terminator at byte 8192, which is a CR: the reader's header
// check alone takes the text for a table.
std::string listingTheReaderTakesForATable() {
    return crlf(std::vector<std::string>(250, "Red pen      \t  12\t    2.50\tT   "));
}

// Creating the output empties it, so no table is ever taken as the output:
// korvex *.dbf names the second table as the output, and a listing in its
// place would destroy it. Every file that holds no table is written over as
// before. Each case runs as typed in a shell, so that *.dbf is expanded.
TEST(OutputGuard, NoTableIsEverWrittenOver) {
    const std::string a = test::TableImage().field("A", 'C', 3).record({"one"}).build();
    const std::string b = test::TableImage().field("B", 'N', 2).record({"22"}).build();
    const std::string c = test::TableImage().field("C", 'L', 1).record({"T"}).build();
    const std::string noRecords = test::TableImage().field("D", 'C', 5).build();
    const std::string listingOfA = crlf({"A  ", "one"});
    const std::string lookalike = listingTheReaderTakesForATable();
    {
        test::TempDir dir;
        const DbfTable reader(dir.write("lookalike.txt", lookalike).c_str());
        ASSERT_TRUE(reader.status() == DbfStatus::Ok || reader.status() == DbfStatus::EndOfFile);
    }
    struct Case {
        const char* command;  // after korvex
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        std::string refused;  // the output refused, or empty: written
        std::string written;  // the output that gets the listing of a.dbf
    };
    const Case kCases[] = {
        {"a.dbf b.dbf", {{"a.dbf", a}, {"b.dbf", b}}, {}, "b.dbf", ""},
        {"*.dbf", {{"a.dbf", a}, {"b.dbf", b}}, {}, "b.dbf", ""},
        {"*.dbf", {{"a.dbf", a}, {"b.dbf", b}, {"c.dbf", c}}, {}, "b.dbf", ""},
        {"a damaged.dbf", {{"a.dbf", a}, {"damaged.dbf", "not a table"}}, {}, "damaged.dbf", ""},
        {"a OLD.DBF", {{"a.dbf", a}, {"OLD.DBF", b.substr(0, 20)}}, {}, "OLD.DBF", ""},
        {"a link", {{"a.dbf", a}, {"b.dbf", b}}, {{"link.txt", "b.dbf"}}, "link.txt", ""},
        {"a b.bak", {{"a.dbf", a}, {"b.bak", b}}, {}, "b.bak", ""},
        {"a copy", {{"a.dbf", a}, {"copy.txt", noRecords}}, {}, "copy.txt", ""},
        {"a notes", {{"a.dbf", a}, {"notes.txt", "some text\n"}}, {}, "", "notes.txt"},
        {"a empty", {{"a.dbf", a}, {"empty.txt", ""}}, {}, "", "empty.txt"},
        {"a lookalike", {{"a.dbf", a}, {"lookalike.txt", lookalike}}, {}, "", "lookalike.txt"},
        {"a new.dbf", {{"a.dbf", a}}, {}, "", "new.dbf"},
        // A link is looked at on the name of the file it leads to.
        {"a l", {{"a.dbf", a}, {"damaged.dbf", "not a table"}}, {{"l.txt", "damaged.dbf"}}, "l.txt", ""},
        {"a l2", {{"a.dbf", a}, {"damaged.DBF", "not a table"}}, {{"l1.txt", "damaged.DBF"}, {"l2.txt", "l1.txt"}},
         "l2.txt", ""},
        // Further names after the output's: a glob named more files than the
        // command takes, and an existing output is refused whatever it holds.
        {"world.*", {{"world.dbf", a}, {"world.prj", "GEOGCS[\"GCS_WGS_1984\"]"}, {"world.shp", "\x27\x0a"},
                     {"world.shx", "\x27\x0a"}}, {}, "world.prj", ""},
        {"a notes.txt more", {{"a.dbf", a}, {"notes.txt", "some text\n"}}, {}, "notes.txt", ""},
        {"a empty more", {{"a.dbf", a}, {"empty.txt", ""}}, {}, "empty.txt", ""},
        {"a gone more", {{"a.dbf", a}}, {{"gone.txt", "nowhere"}}, "gone.txt", ""},
        {"a new more words", {{"a.dbf", a}, {"more", "kept"}}, {}, "", "new.txt"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::string("korvex ") + k.command + " among " + std::to_string(k.files.size()) + " files");
        test::TempDir dir;
        for (const auto& [name, bytes] : k.files) dir.write(name, bytes);
        for (const auto& [name, target] : k.links) ASSERT_EQ(0, ::symlink(target.c_str(), dir.file(name).c_str()));
        test::RunOptions options;
        options.workDir = dir.path();
        options.launcher = {"/bin/sh", "-c", std::string("exec \"$0\" ") + k.command};
        const test::RunResult r = runKorvex({}, options);
        EXPECT_EQ("", r.out);
        if (!k.refused.empty()) {
            EXPECT_EQ(errorLine("cannot write on the output file " + k.refused), r.err);
            EXPECT_EQ(1, r.exitCode);
        } else {
            EXPECT_EQ(kBanner, r.err);
            EXPECT_EQ(0, r.exitCode);
            EXPECT_EQ(listingOfA, test::readFile(dir.file(k.written)));
        }
        for (const auto& [name, bytes] : k.files) {
            if (name != k.written) {
                EXPECT_EQ(bytes, test::readFile(dir.file(name))) << name;
            }
        }
    }
}

// A FIFO is never opened to look whether it holds a table: reading it would
// take bytes meant for its reader, and without a writer at the other end an
// open for reading waits. Named .dbf it is refused by its name alone;
// otherwise it gets the listing, after what others wrote into it.
TEST_F(CommandLineTest, AFifoIsNeverOpenedToLook) {
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.txt").c_str(), 0644));
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.dbf").c_str(), 0644));
    const int reader = ::open(dir.file("pipe.txt").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int writer = ::open(dir.file("pipe.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string earlier = "written before\r\n";
    ASSERT_EQ(static_cast<ssize_t>(earlier.size()), ::write(writer, earlier.data(), earlier.size()));
    options.timeoutSeconds = 5;
    test::RunResult r = run({"data", "pipe"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(kBanner, r.err);
    EXPECT_EQ(0, r.exitCode);
    char received[128] = {};
    const ssize_t got = ::read(reader, received, sizeof received);
    ::close(writer);
    ::close(reader);
    const std::string arrived(received, got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(earlier + crlf({"NAME\t N", "abcd\t12"}), arrived);

    r = run({"data", "pipe.dbf"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(errorLine("cannot write on the output file pipe.dbf"), r.err);
    EXPECT_EQ(1, r.exitCode);
}

TEST_F(CommandLineTest, AFailedWriteIsReported) {
    // The output name always gets an extension; a link leads it to the full device.
    ASSERT_EQ(0, ::symlink("/dev/full", dir.file("full.txt").c_str()));
    test::RunResult r = run({"data", "full"});
    EXPECT_EQ(errorLine("cannot write on the output file full.txt"), r.err);
    EXPECT_EQ(1, r.exitCode);

    options.stdoutFile = "/dev/full";
    r = run({"data"});
    EXPECT_EQ(errorLine("cannot write on the output file"), r.err);
    EXPECT_EQ(1, r.exitCode);

    r = run({"/h"});
    EXPECT_EQ(errorLine("cannot write on the output file"), r.err);
    EXPECT_EQ(1, r.exitCode);
}

// The tests' folders go without touching what their links lead to.
TEST_F(CommandLineTest, AFolderOfATestRemovesItsLinksNotWhatTheyLeadTo) {
    const std::string target = dir.write("target.txt", "kept");
    ASSERT_EQ(0, ::chmod(target.c_str(), 0644));
    {
        test::TempDir inner;
        ASSERT_EQ(0, ::symlink(target.c_str(), inner.file("link.txt").c_str()));
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("kept", test::readFile(target));
}

// A listing stops at the first write that fails. The table is a sparse file
// of a terabyte that reading to its end would take many minutes; stopping at
// the first failed block takes an instant.
TEST_F(CommandLineTest, AFailedWriteStopsTheListing) {
    test::TableImage image;
    image.field("WIDE", 'C', 255).declaredCount(0xFFFFFFFFu).endMarker(false);
    const std::string path = dir.write("huge.dbf", image.build());
    const off_t size = image.headerLength() + 0xFFFFFFFFll * 256;
    if (::truncate(path.c_str(), size) != 0) GTEST_SKIP() << "this file system holds no sparse file of " << size << " bytes";
    ASSERT_EQ(0, ::symlink("/dev/full", dir.file("full.txt").c_str()));
    options.timeoutSeconds = 60;
    for (const std::vector<std::string>& listing : {std::vector<std::string>{}, {"/m$1"}}) {
        std::vector<std::string> args = listing;
        args.insert(args.end(), {"huge", "full"});
        test::RunResult r = run(args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(errorLine("cannot write on the output file full.txt"), r.err);
        EXPECT_EQ(1, r.exitCode);

        options.stdoutFile = "/dev/full";
        args.pop_back();
        r = run(args);
        options.stdoutFile.clear();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(errorLine("cannot write on the output file"), r.err);
        EXPECT_EQ(1, r.exitCode);
    }
}

// A pipe whose reader leaves ends the run by SIGPIPE, as for any program;
// where the signal is ignored, the failed write is reported.
TEST_F(CommandLineTest, APipeWhoseReaderLeaves) {
    test::TableImage image;
    image.field("WIDE", 'C', 200).declaredCount(1000000).endMarker(false);
    const std::string path = dir.write("long.dbf", image.build());
    ASSERT_EQ(0, ::truncate(path.c_str(), image.headerLength() + 1000000ll * 201));
    const std::string binary = test::korvexCommand();
    struct Case {
        const char* trap;
        const char* status;
        std::string err;
    };
    const Case kCases[] = {
        {"", "141", kBanner},
        {"trap '' PIPE; ", "1", errorLine("cannot write on the output file")},
    };
    for (const Case& c : kCases) {
        dir.write("pipe.sh", std::string(c.trap) + "'" + binary +
                                 "' long 2> err.txt | head -c 1000 > /dev/null\necho ${PIPESTATUS[0]} > status.txt\n");
        ASSERT_EQ(0, std::system(("cd '" + dir.path() + "' && bash pipe.sh").c_str()));
        EXPECT_EQ(std::string(c.status) + "\n", test::readFile(dir.file("status.txt"))) << c.trap;
        EXPECT_EQ(c.err, test::readFile(dir.file("err.txt"))) << c.trap;
    }
}

TEST_F(CommandLineTest, TheOutputFileIsOrdinaryWithTheUsualPermissions) {
    const mode_t saved = ::umask(027);
    run({"data", "out"});
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(0, ::stat(dir.file("out.txt").c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0640u, info.st_mode & 07777);
}

}  // namespace
}  // namespace korvex

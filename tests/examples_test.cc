// The documentation's examples against the program: the sample outputs in
// examples/, the manual page, and the installed files. The README's and the
// troubleshooting guide's examples are documents_test.cc's.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

const std::string kSource = KORVEX_SOURCE_DIR;

struct Example {
    std::vector<std::string> args;
    const char* locale;
    const char* file;
};

const Example kExamples[] = {
    {{"examples/stock"}, "C", "stock-tabular.txt"},
    {{"/s", "examples/stock"}, "C", "stock-structure.txt"},
    {{"/d", "/l", "/m", "$+. $1 $3 sold $4", "examples/stock"}, "C", "stock-mask.txt"},
    {{"/f1,4", "examples/stock"}, "de_DE.UTF-8", "stock-dates-de.txt"},
};

// The directory of the built program, quoted for a shell's PATH.
std::string quotedBuildDirectory() {
    std::string directory = test::korvexCommand();
    directory.erase(directory.rfind('/'));
    return "'" + directory + "'";
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void PrintTo(const Example& e, std::ostream* os) { *os << e.file; }

class SampleOutput : public ::testing::TestWithParam<Example> {
protected:
    void SetUp() override {
        if (std::string(GetParam().locale) != "C") KORVEX_REQUIRE_LOCALE(GetParam().locale);
    }
};

TEST_P(SampleOutput, IsWhatTheProgramWrites) {
    const Example& e = GetParam();
    test::RunOptions options;
    options.workDir = kSource;
    options.environment = {std::string("LC_ALL=") + e.locale};
    const test::RunResult r = test::runKorvex(e.args, options);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(test::readFile(kSource + "/examples/" + e.file), r.out);
}

INSTANTIATE_TEST_SUITE_P(Examples, SampleOutput, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& param) {
                             std::string name = param.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(Examples, TheReadmeAndTheManualPageShowThem) {
    const std::string readme = test::readFile(kSource + "/README.md");
    for (const Example& e : kExamples) {
        const std::string shown = test::withoutCr(test::readFile(kSource + "/examples/" + e.file));
        EXPECT_NE(std::string::npos, readme.find(shown)) << "README.md lacks the output of " << e.file;
    }
    std::string manual = test::readFile(kSource + "/docs/korvex.1");
    replaceAll(manual, "\\-", "-");
    replaceAll(manual, "\\(aq", "'");
    // The manual page lists its copy of the installed sample table.
    for (const char* file : {"stock-structure.txt", "stock-mask.txt"}) {
        std::string shown = test::withoutCr(test::readFile(kSource + "/examples/" + file));
        replaceAll(shown, "examples/stock.dbf", "stock.dbf");
        EXPECT_NE(std::string::npos, manual.find(shown)) << "the manual page lacks the output of " << file;
    }
}

// A recipe of the recipes' guide: a shell command and the output shown below
// it.
struct Recipe {
    std::string name;
    std::string command;
    std::string output;
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

const std::string kRecipeGuide = "/docs/recipes/README.md";

// Every ```sh block of the recipes' guide and the plain block after it, named
// by the "###" section that holds it.
std::vector<Recipe> guideRecipes() {
    const std::string section = test::readFile(kSource + kRecipeGuide);
    std::vector<Recipe> recipes;
    std::string title;
    int inTitle = 0;
    std::size_t at = 0;
    auto block = [&](std::size_t from, const char* fence, std::string& body) {
        const std::size_t open = section.find(fence, from);
        if (open == std::string::npos) return std::string::npos;
        const std::size_t first = open + std::strlen(fence);
        const std::size_t close = section.find("\n```\n", first - 1);
        body = section.substr(first, close + 1 - first);
        return close + 5;
    };
    while (true) {
        const std::size_t sh = section.find("\n```sh\n", at);
        if (sh == std::string::npos) break;
        const std::size_t heading = section.rfind("\n### ", sh);
        const std::string thisTitle =
            section.substr(heading + 5, section.find('\n', heading + 1) - heading - 5);
        inTitle = thisTitle == title ? inTitle + 1 : 1;
        title = thisTitle;
        Recipe r;
        at = block(sh, "\n```sh\n", r.command);
        at = block(at - 1, "\n```\n", r.output);
        if (at == std::string::npos) break;
        for (char c : title) r.name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        r.name += '_';
        r.name += std::to_string(inTitle);
        recipes.push_back(r);
    }
    return recipes;
}

class GuideRecipe : public ::testing::TestWithParam<Recipe> {};

// Every ```sh block has the output it writes below it, and none is left
// out of the tests.
TEST(GuideRecipes, EveryBlockIsARecipe) {
    const std::string guide = test::readFile(kSource + kRecipeGuide);
    std::size_t blocks = 0;
    for (std::size_t at = guide.find("\n```sh\n"); at != std::string::npos; at = guide.find("\n```sh\n", at + 1)) {
        ++blocks;
    }
    EXPECT_GE(blocks, 12u);
    EXPECT_EQ(blocks, guideRecipes().size());
}

TEST_P(GuideRecipe, WritesTheOutputShown) {
    const Recipe& r = GetParam();
    for (const char* tool : {"sqlite3", "iconv", "awk"}) {
        const std::string check = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (r.command.find(tool) != std::string::npos && std::system(check.c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // The data commands run with Debian's Python, as their first line says.
    if ((r.command.find("korvex-") != std::string::npos || r.command.find("python3") != std::string::npos) &&
        std::system("/usr/bin/python3 -c '' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    }
    if (r.command.find("korvex_frame") != std::string::npos &&
        std::system("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pandas is not installed for /usr/bin/python3 (python3-pandas)";
    }
    if (r.command.find("korvex-xlsx") != std::string::npos &&
        std::system("/usr/bin/python3 -c 'import xlsxwriter' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "XlsxWriter is not installed for /usr/bin/python3 (python3-xlsxwriter)";
    }
    test::TempDir dir;
    ASSERT_EQ(0, ::symlink((kSource + "/examples").c_str(), dir.file("examples").c_str()));
    ASSERT_EQ(0, ::symlink((kSource + "/docs").c_str(), dir.file("docs").c_str()));
    ASSERT_EQ(0, ::symlink((kSource + "/python").c_str(), dir.file("python").c_str()));
    const std::string script = dir.write("recipe.sh", "set -e\n" + r.command);
    // The locales of the test's own (LOCPATH), which a stock machine lacks.
    // The data commands and their module from the source tree, found as
    // an installed system finds them.
    const std::string command = "cd '" + dir.path() + "' && LC_ALL=C PYTHONDONTWRITEBYTECODE=1 LOCPATH='" KORVEX_LOCALE_DIR "' PATH=" +
                                quotedBuildDirectory() + ":'" + kSource + "/python/bin':\"$PATH\" PYTHONPATH='" +
                                kSource + "/python' bash recipe.sh > out.txt 2> err.txt";
    // Twice in the same directory: a recipe run again, over the files and
    // the database of its first run, writes the same.
    for (const char* run : {"first run", "second run"}) {
        ASSERT_EQ(0, std::system(command.c_str())) << run << ": " << test::readFile(dir.file("err.txt"));
        EXPECT_EQ(r.output, test::withoutCr(test::readFile(dir.file("out.txt")))) << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideRecipe, ::testing::ValuesIn(guideRecipes()),
                         [](const ::testing::TestParamInfo<Recipe>& param) { return param.param.name; });

// korvex-codepage: the .cpg file first, in any case of its name and each
// form GIS programs write; then the language driver byte; and a message and
// exit status 1 where the table names none. Every name it gives for a byte
// is one that iconv and Python convert, but for the few its table says one
// of them lacks.
TEST(CodepageScript, AnswersForEveryTable) {
    if (std::system("/usr/bin/python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    test::TempDir dir;
    const std::string script = kSource + "/python/bin/korvex-codepage";
    struct Case {
        const char* table;
        const char* cpgName;  // or null: none beside the table
        const char* cpg;
        int byte;
        const char* answer;   // standard output, or the message
        int exitCode;
    };
    const Case kCases[] = {
        {"a", "a.cpg", "UTF-8\r\n", 0x00, "UTF-8\n", 0},
        {"b", "B.CPG", "65001", 0x57, "UTF-8\n", 0},
        {"c", "c.CPG", "1252\n", 0x00, "cp1252\n", 0},
        {"d", "D.cpg", "ANSI 1251", 0x00, "cp1251\n", 0},
        {"e", "e.cpg", "88591\n", 0x00, "ISO-8859-1\n", 0},
        {"f", "f.cpg", "CP1252", 0x00, "cp1252\n", 0},
        {"g", nullptr, "", 0x57, "cp1252\n", 0},
        {"h", nullptr, "", 0x1B, "cp437\n", 0},
        {"i", nullptr, "", 0x02, "cp850\n", 0},
        {"j", nullptr, "", 0xC9, "cp1251\n", 0},
        {"k", nullptr, "", 0x00,
         "korvex-codepage: k.dbf names no code page: its language driver byte is 00, which names none\n", 1},
        {"l", nullptr, "", 0x7F,
         "korvex-codepage: l.dbf names no code page: its language driver byte 7f is none of the known ones\n", 1},
        {"m", "m.cpg", "no such page", 0x1B, "cp437\n", 0},
    };
    std::string commands;
    std::string expected;
    for (const Case& c : kCases) {
        std::string image = test::TableImage().field("A", 'C', 1).build();
        test::setByte(image, 29, static_cast<unsigned char>(c.byte));
        dir.write(std::string(c.table) + ".dbf", image);
        if (c.cpgName != nullptr) dir.write(c.cpgName, c.cpg);
        commands += "/usr/bin/python3 '" + script + "' " + c.table + ".dbf 2>&1; echo \"exit $?\"\n";
        expected += std::string(c.answer) + "exit " + std::to_string(c.exitCode) + "\n";
    }
    dir.write("pages.sh", commands);
    ASSERT_EQ(0, std::system(("cd '" + dir.path() + "' && LC_ALL=C sh pages.sh > answers.txt 2>&1").c_str()));
    EXPECT_EQ(expected, test::readFile(dir.file("answers.txt")));

    // Every byte the script names a code page for: the name converts.
    if (std::system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv is not installed";
    dir.write("convert.py",
              "import codecs, subprocess, sys\n"
              "sys.dont_write_bytecode = True\n"
              "sys.path.insert(0, '" + kSource + "/python')\n"
              "from korvex_recipes import codepage as codepages\n"
              "lacks = {'cp895': 'both', 'cp620': 'both', 'mac-centraleurope': 'python', 'mac-greek': 'iconv'}\n"
              "for byte, name in sorted(codepages.LANGUAGE_DRIVERS.items()):\n"
              "    missing = lacks.get(name, '')\n"
              "    try:\n"
              "        codecs.lookup(name)\n"
              "        python = True\n"
              "    except LookupError:\n"
              "        python = False\n"
              "    iconv = subprocess.run(['iconv', '-f', name, '-t', 'utf-8'], input=b'abc',\n"
              "                           capture_output=True).returncode == 0\n"
              "    if python != (missing not in ('both', 'python')) or iconv != (missing not in ('both', 'iconv')):\n"
              "        print('%02x %s: python %s, iconv %s' % (byte, name, python, iconv))\n"
              "print(len(codepages.LANGUAGE_DRIVERS))\n");
    ASSERT_EQ(0, std::system(("cd '" + dir.path() + "' && /usr/bin/python3 convert.py > converts.txt 2>&1").c_str()));
    EXPECT_EQ("67\n", test::readFile(dir.file("converts.txt")));
}

// An example of the manual page: its commands, each after "$ ", and what
// the terminal shows.
struct ManualExample {
    std::string name;
    std::string commands;
    std::string output;
};

void PrintTo(const ManualExample& e, std::ostream* os) { *os << e.name; }

// The samples' directory as the package installs it; the tests put their own
// in its place.
const std::string kInstalledExamples = "/usr/share/doc/korvex/examples";

// The .EX blocks of the manual page's EXAMPLES, with the page's escapes
// turned into the characters they stand for.
std::vector<ManualExample> manualExamples(const std::string& name = "/docs/korvex.1") {
    std::string page = test::readFile(kSource + name);
    const std::pair<const char*, const char*> kEscapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}, {"\\&", ""}, {"\\(`e", "\xC3\xA8"},
        {"\\('e", "\xC3\xA9"}, {"\\(^u", "\xC3\xBB"}, {"\\(:u", "\xC3\xBC"}};
    for (const auto& [from, to] : kEscapes) replaceAll(page, from, to);
    const std::size_t start = page.find("\n.SH EXAMPLES\n");
    const std::size_t end = page.find("\n.SH ", start + 1);
    if (start == std::string::npos) return {};
    const std::string section = page.substr(start, end - start);
    std::vector<ManualExample> examples;
    for (std::size_t at = section.find("\n.EX\n"); at != std::string::npos; at = section.find("\n.EX\n", at + 1)) {
        const std::size_t first = at + 5;
        const std::size_t last = section.find("\n.EE", first);
        if (last == std::string::npos) break;
        ManualExample e;
        e.name = "Example_" + std::to_string(examples.size() + 1);
        std::size_t line = first;
        while (line <= last) {
            const std::size_t next = section.find('\n', line);
            const std::string text = section.substr(line, next - line);
            if (text.rfind("$ ", 0) == 0) {
                e.commands += text.substr(2) + "\n";
            } else {
                e.output += text + "\n";
            }
            line = next + 1;
        }
        examples.push_back(e);
    }
    return examples;
}

class ManualPageExample : public ::testing::TestWithParam<ManualExample> {};

TEST(ManualPageExamples, ThereAreSome) { EXPECT_GE(manualExamples().size(), 5u); }

// Each example runs as written against the installed samples and writes
// what it shows. The samples are the source tree's, at a path of the test's
// own, and the program the build's; with KORVEX_TEST_INSTALLED set (the
// package check sets it) they are the installed package's own.
TEST_P(ManualPageExample, RunsAsShown) {
    const ManualExample& e = GetParam();
    if (e.commands.find("iconv") != std::string::npos && std::system("command -v iconv >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "iconv is not installed";
    }
    const bool installed = std::getenv("KORVEX_TEST_INSTALLED") != nullptr;
    test::TempDir dir;
    std::string commands = e.commands;
    std::string expected = e.output;
    std::string path = "\"$PATH\"";
    if (!installed) {
        ASSERT_EQ(0, ::symlink((kSource + "/examples").c_str(), dir.file("examples").c_str()));
        replaceAll(commands, kInstalledExamples, dir.file("examples"));
        replaceAll(expected, kInstalledExamples, dir.file("examples"));
        path = quotedBuildDirectory() + ":" + path;
    }
    ASSERT_EQ(0, ::mkdir(dir.file("work").c_str(), 0700));
    dir.write("example.sh", "exec 2>&1\nset -e\n" + commands);
    const std::string command =
        "cd '" + dir.file("work") + "' && LC_ALL=C PATH=" + path + " bash ../example.sh > ../out.txt";
    ASSERT_EQ(0, std::system(command.c_str())) << test::readFile(dir.file("out.txt"));
    EXPECT_EQ(expected, test::withoutCr(test::readFile(dir.file("out.txt"))));
}

INSTANTIATE_TEST_SUITE_P(ManualPage, ManualPageExample, ::testing::ValuesIn(manualExamples()),
                         [](const ::testing::TestParamInfo<ManualExample>& param) { return param.param.name; });

// The tool's page and the data commands' page.
const char* const kManualPages[] = {"/docs/korvex.1", "/docs/korvex-recipes.1"};

TEST(ManualPage, FormatsWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    test::TempDir dir;
    const std::string log = dir.file("groff.log");
    for (const char* name : kManualPages) {
        const std::string command = "groff -man -ww -z '" + kSource + name + "' > '" + log + "' 2>&1";
        EXPECT_EQ(0, std::system(command.c_str())) << name;
        EXPECT_EQ("", test::readFile(log)) << name;
    }
}

// The page as man shows it on a terminal of 80 columns: no line, the
// examples' lines included, runs past the edge.
TEST(ManualPage, FitsEightyColumns) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    test::TempDir dir;
    const std::string shown = dir.file("shown.txt");
    for (const char* name : kManualPages) {
        const std::string command =
            "groff -man -Tutf8 -rLL=80n -P-cbou '" + kSource + name + "' > '" + shown + "' 2> /dev/null";
        ASSERT_EQ(0, std::system(command.c_str())) << name;
        const std::string page = test::readFile(shown);
        int lines = 0;
        for (std::size_t at = 0; at < page.size(); ++lines) {
            const std::size_t end = std::min(page.find('\n', at), page.size());
            int columns = 0;
            for (std::size_t i = at; i < end; ++i) {
                const unsigned char c = static_cast<unsigned char>(page[i]);
                if (c == '\t') {
                    columns = (columns / 8 + 1) * 8;
                } else if ((c & 0xC0) != 0x80) {
                    ++columns;  // one column for each character, not for each byte of it
                }
            }
            EXPECT_LE(columns, 80) << name << ": " << page.substr(at, end - at);
            at = end + 1;
        }
        EXPECT_GT(lines, 100) << name;
    }
}

// The data commands' page: each example runs as written, from a copy of
// the samples, with the commands and their module from the source tree and
// Debian's python3, which the page's python3 is.
TEST(RecipesManualPage, ExamplesRunAsShown) {
    const std::vector<ManualExample> examples = manualExamples("/docs/korvex-recipes.1");
    ASSERT_GE(examples.size(), 1u);
    for (const char* check : {"/usr/bin/python3 -c 'import pandas, xlsxwriter'", "command -v sqlite3"}) {
        if (std::system((std::string(check) + " >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << "this needs python3-pandas, python3-xlsxwriter and sqlite3: " << check << " fails";
        }
    }
    for (const ManualExample& e : examples) {
        test::TempDir dir;
        std::string commands = e.commands;
        replaceAll(commands, kInstalledExamples, kSource + "/examples");
        dir.write("example.sh", "exec 2>&1\nset -e\n" + commands);
        const std::string command = "cd '" + dir.path() + "' && LC_ALL=C PYTHONDONTWRITEBYTECODE=1 PATH=" +
                                    quotedBuildDirectory() + ":'" +
                                    kSource + "/python/bin':/usr/bin:\"$PATH\" PYTHONPATH='" + kSource +
                                    "/python' bash example.sh > out.txt";
        ASSERT_EQ(0, std::system(command.c_str())) << e.name << ": " << test::readFile(dir.file("out.txt"));
        EXPECT_EQ(e.output, test::withoutCr(test::readFile(dir.file("out.txt")))) << e.name;
    }
}

// The version is named once, in the build; the maintainer too. Everything
// that shows them agrees.
TEST(Release, OneVersionAndOneMaintainerEverywhere) {
    const std::string version = KORVEX_VERSION;
    const std::string maintainer = KORVEX_MAINTAINER;
    const std::string changelog = test::readFile(kSource + "/packaging/changelog");
    EXPECT_EQ(0u, changelog.find("korvex (" + version + ") ")) << "the changelog's first entry";
    EXPECT_NE(std::string::npos, changelog.find("\n -- " + maintainer + "  ")) << "the changelog's maintainer";
    EXPECT_NE(std::string::npos, test::readFile(kSource + "/packaging/copyright").find("Upstream-Contact: " + maintainer + "\n"));
    const std::string banner = "KORVEX  Version ";
    const std::string manual = test::readFile(kSource + "/docs/korvex.1");
    EXPECT_NE(std::string::npos, manual.find("\"KORVEX " + version + "\"")) << "the manual page's title line";
    const std::string readme = test::readFile(kSource + "/README.md");
    const std::string address = maintainer.substr(maintainer.find('<') + 1, maintainer.find('>') - maintainer.find('<') - 1);
    EXPECT_NE(std::string::npos, manual.find("\n.SH REPORTING BUGS\nReport bugs by mail to\n.IR " + address + " .\n"))
        << "the manual page's address for bugs";
    EXPECT_NE(std::string::npos, readme.find("Write to " + address + " ")) << "the README's address for bugs";
    EXPECT_NE(std::string::npos, readme.find("korvex_" + version + "_")) << "the README's package name";
    for (const std::string* text : {&manual, &readme}) {
        int shown = 0;
        for (std::size_t at = text->find(banner); at != std::string::npos; at = text->find(banner, at + 1), ++shown) {
            EXPECT_EQ(version, text->substr(at + banner.size(), version.size())) << text->substr(at, 40);
        }
        EXPECT_GT(shown, 0);
    }
}

// The bash completion: the switches before the names, tables for the first
// name, any file for the second, nothing for an argument of /f or /m.
TEST(Completion, OffersWhatTheCommandLineTakes) {
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
    test::TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("here").c_str(), 0755));
    for (const char* name : {"here/a.dbf", "here/b.DBF", "here/c.txt"}) dir.write(name, "");
    ASSERT_EQ(0, ::mkdir(dir.file("here/sub").c_str(), 0755));
    struct Case {
        const char* words;  // after "korvex", the last one being completed
        const char* offered;
    };
    const Case kCases[] = {
        {"/", "// /d /f /h /l /m /s"},
        {"/l /", "// /d /f /h /l /m /s"},
        {"''", "a.dbf b.DBF sub"},
        {"/d ''", "a.dbf b.DBF sub"},
        {"/f3,1 ''", "a.dbf b.DBF sub"},
        {"// ''", "a.dbf b.DBF sub"},
        {"a", "a.dbf"},
        {"a.dbf ''", "a.dbf b.DBF c.txt sub"},
        {"/f ''", ""},
        {"/df ''", ""},
        {"/m '$1' ''", "a.dbf b.DBF sub"},
        {"a.dbf out.txt ''", ""},
    };
    std::string script = "source '" + kSource + "/packaging/korvex.bash-completion'\n"
                         "offer() { COMP_WORDS=(korvex \"$@\"); COMP_CWORD=$#; _korvex;"
                         " printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '; echo; }\n";
    for (const Case& c : kCases) script += std::string("offer ") + c.words + "\n";
    dir.write("complete.sh", script);
    // Under the C locale: the words' order is sort's, and a locale the
    // environment names but the system lacks would only add bash's warning.
    ASSERT_EQ(0, std::system(("cd '" + dir.file("here") + "' && LC_ALL=C bash ../complete.sh > ../offered.txt 2>&1").c_str()));
    const std::string offered = test::readFile(dir.file("offered.txt"));
    std::size_t at = 0;
    for (const Case& c : kCases) {
        const std::size_t end = offered.find('\n', at);
        ASSERT_NE(std::string::npos, end) << offered;
        std::string line = offered.substr(at, end - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        EXPECT_EQ(c.offered, line) << "korvex " << c.words;
        at = end + 1;
    }
}

// An install puts the program, its manual page, its completion, the
// documents, the data commands and their module under the prefix; the uninstall target takes away what it put in
// place and the directories the installs created, and leaves the machine as
// it found it: a prefix that was not there is gone again, its parents too,
// and one that was there keeps what it held. An install repeated into the
// same prefix creates nothing more, and the uninstall still removes all of
// it. One test, since every case uses the build directory's lists.
TEST(Install, PutsEverythingUnderThePrefixAndTheUninstallTargetTakesItAway) {
    struct Case {
        const char* prefix;                  // in the test's directory
        std::vector<std::string> before;     // there before: directories, and files (with a dot)
        int installs;
    };
    const Case kCases[] = {
        {"new/prefix", {}, 1},
        {"new/prefix", {}, 2},
        {"prefix", {"prefix", "prefix/bin", "prefix/bin/tool.sh", "prefix/share"}, 1},
        {"prefix", {"prefix", "prefix/bin", "prefix/bin/tool.sh"}, 2},
    };
    const std::string build = KORVEX_BUILD_DIR;
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.prefix) + (c.before.empty() ? ", not there before, " : ", there before, ") +
                     std::to_string(c.installs) + " installs");
        test::TempDir dir;
        const std::string top = dir.file("top");
        ASSERT_EQ(0, ::mkdir(top.c_str(), 0755));
        for (const std::string& entry : c.before) {
            const std::string path = top + "/" + entry;
            if (entry.find('.') != std::string::npos) {
                dir.write("top/" + entry, "#!/bin/sh\n");
            } else {
                ASSERT_EQ(0, ::mkdir(path.c_str(), 0755));
            }
        }
        const std::string list = dir.file("list.txt");
        const std::string listTop = "cd '" + top + "' && find . | sort > '" + list + "'";
        ASSERT_EQ(0, std::system(listTop.c_str()));
        const std::string found = test::readFile(list);

        const std::string prefix = top + "/" + c.prefix;
        const std::string log = dir.file("log.txt");
        for (int i = 0; i < c.installs; ++i) {
            const std::string install = "cmake --install '" + build + "' --prefix '" + prefix + "' > '" + log + "' 2>&1";
            ASSERT_EQ(0, std::system(install.c_str())) << test::readFile(log);
        }
        for (const char* file : {"share/man/man1/korvex.1.gz", "share/doc/korvex/copyright", "share/doc/korvex/troubleshooting.md",
                                 "share/doc/korvex/examples/stock.dbf", "share/doc/korvex/examples/short.dbf",
                                 "share/doc/korvex/examples/towns.cpg", "share/doc/korvex/examples/SURVEY.CPG",
                                 "share/doc/korvex/recipes/README.md", "share/bash-completion/completions/korvex",
                                 "bin/korvex-sqlite", "bin/korvex-csv", "bin/korvex-xlsx", "bin/korvex-codepage",
                                 "share/man/man1/korvex-sqlite.1.gz", "share/man/man1/korvex-codepage.1.gz",
                                 "share/doc/korvex-python/copyright"}) {
            EXPECT_TRUE(test::fileExists(prefix + "/" + file)) << file;
        }
        // The module, where the commands' Python would look under such a
        // prefix, compiled once there by that Python where it is installed.
        const std::string modules = dir.file("modules.txt");
        ASSERT_EQ(0, std::system(("cd '" + prefix + "' && find lib -name 'korvex_frame*' -o -name 'to_csv*' | sort > '" +
                                  modules + "'").c_str()));
        EXPECT_NE(std::string::npos, test::readFile(modules).find("/korvex_recipes/to_csv.py\n")) << test::readFile(modules);
        if (test::fileExists("/usr/bin/python3")) {
            EXPECT_NE(std::string::npos, test::readFile(modules).find("/__pycache__/korvex_frame.")) << test::readFile(modules);
        }
        const std::string installed = prefix + "/bin/korvex";
        ASSERT_TRUE(test::fileExists(installed));
        const std::string run = test::emulatorPrefix() + "'" + installed + "' /h > '" + dir.file("help.txt") + "' 2>/dev/null";
        EXPECT_EQ(0, std::system(run.c_str()));
        EXPECT_EQ(0u, test::readFile(dir.file("help.txt")).find("Syntax: KORVEX [switches] dbffile[.dbf] [txtfile[.txt]]\r\n"));

        ASSERT_EQ(0, std::system(("cmake --build '" + build + "' --target uninstall > '" + log + "' 2>&1").c_str()))
            << test::readFile(log);
        ASSERT_EQ(0, std::system(listTop.c_str()));
        EXPECT_EQ(found, test::readFile(list)) << test::readFile(log);
    }
}

}  // namespace
}  // namespace korvex

// The documentation's examples against the program: the sample outputs in
// examples/, the README and the manual page, and the installed files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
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

std::string withoutCr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out += c;
    }
    return out;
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
        const std::string shown = withoutCr(test::readFile(kSource + "/examples/" + e.file));
        EXPECT_NE(std::string::npos, readme.find(shown)) << "README.md lacks the output of " << e.file;
    }
    std::string manual = test::readFile(kSource + "/docs/korvex.1");
    replaceAll(manual, "\\-", "-");
    replaceAll(manual, "\\(aq", "'");
    // The manual page lists the installed sample table.
    for (const char* file : {"stock-structure.txt", "stock-mask.txt"}) {
        std::string shown = withoutCr(test::readFile(kSource + "/examples/" + file));
        replaceAll(shown, "examples/stock.dbf", "/usr/share/doc/korvex/examples/stock.dbf");
        EXPECT_NE(std::string::npos, manual.find(shown)) << "the manual page lacks the output of " << file;
    }
}

// A recipe of the README: a shell command and the output shown below it.
struct Recipe {
    std::string name;
    std::string command;
    std::string output;
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

// The pairs of a ```sh block and the plain block after it, in each "###"
// section of the README's "## Recipes".
std::vector<Recipe> readmeRecipes() {
    const std::string readme = test::readFile(kSource + "/README.md");
    const std::size_t start = readme.find("\n## Recipes\n");
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", start + 1);
    const std::string section = readme.substr(start, end - start);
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

class ReadmeRecipe : public ::testing::TestWithParam<Recipe> {};

TEST(ReadmeRecipes, ThereAreSome) { EXPECT_GE(readmeRecipes().size(), 7u); }

TEST_P(ReadmeRecipe, WritesTheOutputShown) {
    const Recipe& r = GetParam();
    for (const char* tool : {"sqlite3", "python3", "iconv", "awk"}) {
        const std::string check = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (r.command.find(tool) != std::string::npos && std::system(check.c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    if (r.command.find("import pandas") != std::string::npos &&
        std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pandas is not installed for python3 (python3-pandas)";
    }
    test::TempDir dir;
    ASSERT_EQ(0, ::symlink((kSource + "/examples").c_str(), dir.file("examples").c_str()));
    const std::string script = dir.write("recipe.sh", "set -e -o pipefail\n" + r.command);
    std::string binaryDir = KORVEX_BINARY;
    binaryDir.erase(binaryDir.rfind('/'));
    const std::string command = "cd '" + dir.path() + "' && LC_ALL=C PATH='" + binaryDir +
                                "':\"$PATH\" bash recipe.sh > out.txt 2> err.txt";
    ASSERT_EQ(0, std::system(command.c_str())) << test::readFile(dir.file("err.txt"));
    EXPECT_EQ(r.output, withoutCr(test::readFile(dir.file("out.txt"))));
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeRecipe, ::testing::ValuesIn(readmeRecipes()),
                         [](const ::testing::TestParamInfo<Recipe>& param) { return param.param.name; });

TEST(ManualPage, FormatsWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    test::TempDir dir;
    const std::string log = dir.file("groff.log");
    const std::string command = "groff -man -ww -z '" + kSource + "/docs/korvex.1' > '" + log + "' 2>&1";
    EXPECT_EQ(0, std::system(command.c_str()));
    EXPECT_EQ("", test::readFile(log));
}

TEST(Install, PutsTheProgramAndTheManualPageUnderThePrefix) {
    test::TempDir dir;
    const std::string command = "cmake --install '" + std::string(KORVEX_BUILD_DIR) + "' --prefix '" +
                                dir.path() + "' > '" + dir.file("install.log") + "' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << test::readFile(dir.file("install.log"));
    EXPECT_TRUE(test::fileExists(dir.file("share/man/man1/korvex.1.gz")));
    EXPECT_TRUE(test::fileExists(dir.file("share/doc/korvex/copyright")));
    EXPECT_TRUE(test::fileExists(dir.file("share/doc/korvex/examples/stock.dbf")));
    const std::string installed = dir.file("bin/korvex");
    ASSERT_TRUE(test::fileExists(installed));
    const std::string run = "'" + installed + "' /h > '" + dir.file("help.txt") + "' 2>/dev/null";
    EXPECT_EQ(0, std::system(run.c_str()));
    EXPECT_EQ(0u, test::readFile(dir.file("help.txt")).find("Syntax: KORVEX [switches] dbffile[.dbf] [txtfile[.txt]]\r\n"));
}

}  // namespace
}  // namespace korvex

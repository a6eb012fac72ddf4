// The documents against the program: every message it writes is in the
// manual page's DIAGNOSTICS as written and has its entry in the
// troubleshooting guide; every example of the README and of the guide runs
// as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace korvex {
namespace {

const std::string kSource = KORVEX_SOURCE_DIR;

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The words of a macro line of the page (.B, .BI, ...), each a quoted
// argument or a word, joined as the macro shows them: side by side for the
// alternating macros, with a blank between them for .B and .I.
std::string macroText(const std::string& line) {
    const std::size_t space = line.find(' ');
    const std::string macro = line.substr(0, space);
    std::vector<std::string> words;
    for (std::size_t at = space; at != std::string::npos && at < line.size();) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        std::size_t end;
        if (line[at] == '"') {
            end = line.find('"', at + 1);
            words.push_back(line.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? end : end + 1;
        } else {
            end = line.find(' ', at);
            words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
    }
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty() && macro.size() == 2) text += ' ';
        text += word;
    }
    replaceAll(text, "\\-", "-");
    replaceAll(text, "\\(aq", "'");
    replaceAll(text, "\\&", "");
    return text;
}

// The tags of the manual page's DIAGNOSTICS: the line after each .TP.
std::vector<std::string> diagnosticsTags() {
    const std::string page = test::readFile(kSource + "/docs/korvex.1");
    const std::size_t start = page.find("\n.SH DIAGNOSTICS\n");
    if (start == std::string::npos) return {};
    const std::string section = page.substr(start, page.find("\n.SH ", start + 1) - start);
    std::vector<std::string> tags;
    for (std::size_t at = section.find("\n.TP\n"); at != std::string::npos; at = section.find("\n.TP\n", at + 1)) {
        const std::size_t first = at + 5;
        tags.push_back(macroText(section.substr(first, section.find('\n', first) - first)));
    }
    return tags;
}

// What a run wrote to standard error after the banner, the one message.
struct Message {
    std::string line;      // as written, CR LF included
    std::string name;      // the file's name inside it; empty for none
};

// Runs the program so that it writes each of its messages: a bad switch,
// no name, a name too long, an output that cannot be made, standard output
// that cannot be written, a table that cannot be read, and too little
// memory (the smallest address space limit, found upwards, at which the
// program starts and then finds too little), where a limit can make it so:
// not under AddressSanitizer, which reserves far more, nor under an
// emulator, which keeps the limit to itself.
std::vector<Message> everyMessage(const test::TempDir& dir) {
    dir.write("t.dbf", test::TableImage().field("NAME", 'C', 8).record({"one"}).build());
    test::RunOptions options;
    options.workDir = dir.path();
    const std::string longName(80, 'a');
    struct Case {
        std::vector<std::string> args;
        std::string name;
        std::string stdoutFile;
    };
    const std::vector<Case> kCases = {
        {{"/x", "t"}, "", ""},
        {{}, "", ""},
        {{longName}, longName, ""},
        {{"t", "missing/out"}, "missing/out.txt", ""},
        {{"t"}, "", "/dev/full"},
        {{"missing"}, "missing.dbf", ""},
    };
    std::vector<Message> messages;
    for (const Case& c : kCases) {
        options.stdoutFile = c.stdoutFile;
        const test::RunResult r = test::runKorvex(c.args, options);
        EXPECT_EQ(1, r.exitCode) << r.err;
        EXPECT_EQ(0u, r.err.find(test::kBanner)) << r.err;
        messages.push_back({r.err.substr(std::string(test::kBanner).size()), c.name});
    }
#if !defined(__SANITIZE_ADDRESS__)
    options.stdoutFile = "";
    for (std::uint64_t kib = 1024; kib < 16384; kib += 64) {
        options.addressSpaceLimit = kib << 10;
        const test::RunResult r = test::runKorvex({"t"}, options);
        if (r.exitCode == 1 && r.err.rfind(test::kBanner, 0) == 0) {
            messages.push_back({r.err.substr(std::string(test::kBanner).size()), ""});
            break;
        }
    }
#endif
    return messages;
}

// Each message the program writes is a tag of DIAGNOSTICS, byte for byte
// once its line end is taken off and the file's name is NAME; and every tag
// but the banner's is a message the program writes (the out-of-memory line
// where no limit could provoke it is only said). The line ends in one CR LF
// and nothing else.
TEST(Diagnostics, TheManualPageGivesEveryMessageAsWritten) {
    const std::vector<std::string> tags = diagnosticsTags();
    ASSERT_FALSE(tags.empty()) << "the manual page has no DIAGNOSTICS";
    EXPECT_EQ("KORVEX  Version " KORVEX_VERSION, tags.front());
    test::TempDir dir;
    const std::vector<Message> messages = everyMessage(dir);
    ASSERT_GE(messages.size(), 6u);
    const bool outOfMemoryProvoked = messages.size() > 6;
    std::set<std::string> written;
    for (const Message& m : messages) {
        ASSERT_GE(m.line.size(), 2u);
        EXPECT_EQ("\r\n", m.line.substr(m.line.size() - 2)) << m.line;
        std::string text = m.line.substr(0, m.line.size() - 2);
        EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << m.line;
        if (!m.name.empty()) {
            const std::size_t at = text.rfind(" " + m.name + " ");
            ASSERT_NE(std::string::npos, at) << text;
            text.replace(at + 1, m.name.size(), "NAME");
        }
        written.insert(text);
        EXPECT_NE(tags.end(), std::find(tags.begin(), tags.end(), text)) << "DIAGNOSTICS lacks \"" << text << "\"";
    }
    const std::string kOutOfMemory = "Fatal error: not enough memory.";
    if (!outOfMemoryProvoked) {
        std::cout << "[   NOTE   ] no address space limit made the program run out of memory here, so \""
                  << kOutOfMemory << "\" was not compared with a run\n";
        EXPECT_NE(tags.end(), std::find(tags.begin(), tags.end(), kOutOfMemory));
        written.insert(kOutOfMemory);
    }
    for (std::size_t i = 1; i < tags.size(); ++i) {
        EXPECT_TRUE(written.count(tags[i]) != 0) << "the program never writes \"" << tags[i] << "\"";
    }
}

// The troubleshooting guide has an entry for each message, headed by the
// message as DIAGNOSTICS gives it, without its closing blank.
TEST(Troubleshooting, HasAnEntryForEveryMessage) {
    const std::string guide = test::readFile(kSource + "/docs/troubleshooting.md");
    const std::vector<std::string> tags = diagnosticsTags();
    ASSERT_GE(tags.size(), 8u);
    for (std::string tag : tags) {
        while (!tag.empty() && tag.back() == ' ') tag.pop_back();
        EXPECT_NE(std::string::npos, guide.find("\n### `" + tag + "`")) << tag;
    }
}

// A pair of a ```sh block and the plain block after it in a document: the
// commands and what they write.
struct Example {
    std::string name;
    std::string command;
    std::string output;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

// Every ```sh block of a Markdown document that a plain ``` block follows,
// named after the heading above it.
std::vector<Example> documentExamples(const std::string& document, const std::string& prefix) {
    const std::string text = test::readFile(kSource + "/" + document);
    std::vector<Example> examples;
    std::string title;
    int inTitle = 0;
    for (std::size_t sh = text.find("\n```sh\n"); sh != std::string::npos; sh = text.find("\n```sh\n", sh + 1)) {
        const std::size_t first = sh + 7;
        const std::size_t close = text.find("\n```\n", first - 1);
        if (close == std::string::npos) break;
        const std::size_t after = close + 5;
        if (text.compare(after, 4, "\n```") != 0 || text.compare(after, 5, "\n```s") == 0) continue;
        const std::size_t outFirst = after + 5;
        const std::size_t outClose = text.find("\n```\n", outFirst - 1);
        if (outClose == std::string::npos) break;
        Example e;
        e.command = text.substr(first, close + 1 - first);
        e.output = outClose < outFirst ? "" : text.substr(outFirst, outClose + 1 - outFirst);
        const std::size_t second = text.rfind("\n## ", sh);
        const std::size_t third = text.rfind("\n### ", sh);
        const std::size_t heading =
            second == std::string::npos ? third : third == std::string::npos ? second : std::max(second, third);
        const std::string thisTitle = heading == std::string::npos ? "top" : text.substr(heading + 1, text.find('\n', heading + 1) - heading - 1);
        inTitle = thisTitle == title ? inTitle + 1 : 1;
        title = thisTitle;
        e.name = prefix + "_";
        for (char c : thisTitle) {
            if (std::isalnum(static_cast<unsigned char>(c))) e.name += c;
        }
        e.name += "_" + std::to_string(inTitle);
        examples.push_back(e);
        sh = outClose;
    }
    return examples;
}

std::vector<Example> allExamples() {
    std::vector<Example> all = documentExamples("README.md", "Readme");
    for (const Example& e : documentExamples("docs/troubleshooting.md", "Troubleshooting")) all.push_back(e);
    return all;
}

TEST(DocumentExamples, ThereAreSome) {
    EXPECT_GE(documentExamples("README.md", "Readme").size(), 2u);
    EXPECT_GE(documentExamples("docs/troubleshooting.md", "Troubleshooting").size(), 8u);
}

class DocumentExample : public ::testing::TestWithParam<Example> {};

// Each runs twice in a directory of its own with the samples beside it, the
// built program and the data commands first on the path, under LC_ALL=C, in
// plain bash, and writes what the document shows after it (without CRs).
TEST_P(DocumentExample, WritesTheOutputShown) {
    const Example& e = GetParam();
    for (const char* tool : {"sqlite3", "python3", "iconv"}) {
        const std::string check = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (e.command.find(tool) != std::string::npos && std::system(check.c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // The data commands come from their own directory of the tree.
    if (e.command.find("korvex-") != std::string::npos && !test::fileExists(kSource + "/python/bin")) {
        GTEST_SKIP() << "this tree has no python/bin/";
    }
    // The data commands run with Debian's Python, as their first line says.
    if (e.command.find("korvex-") != std::string::npos && std::system("/usr/bin/python3 -c '' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 is not installed";
    }
    if (e.command.find("korvex-xlsx") != std::string::npos &&
        std::system("/usr/bin/python3 -c 'import xlsxwriter' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "XlsxWriter is not installed for /usr/bin/python3 (python3-xlsxwriter)";
    }
    std::string pathFirst;
    if (e.command.find("pandas") != std::string::npos || e.command.find("korvex_frame") != std::string::npos) {
        if (std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
            if (std::system("/usr/bin/python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
                GTEST_SKIP() << "pandas is not installed for python3 (python3-pandas)";
            }
            pathFirst = "/usr/bin:";
        }
    }
    std::string directory = test::korvexCommand();
    directory.erase(directory.rfind('/'));
    test::TempDir dir;
    ASSERT_EQ(0, ::symlink((kSource + "/examples").c_str(), dir.file("examples").c_str()));
    ASSERT_EQ(0, ::mkdir(dir.file("docs").c_str(), 0755));
    if (test::fileExists(kSource + "/docs/recipes")) {
        ASSERT_EQ(0, ::symlink((kSource + "/docs/recipes").c_str(), dir.file("docs/recipes").c_str()));
    }
    // Beside the samples as in the source tree, for the examples that run
    // the commands from there (python/bin/korvex-csv).
    if (test::fileExists(kSource + "/python")) {
        ASSERT_EQ(0, ::symlink((kSource + "/python").c_str(), dir.file("python").c_str()));
    }
    // Plain bash, as a user's shell runs the commands: a pipeline's status
    // is its last command's. Only a command that fails stops the example.
    dir.write("example.sh", "set -e\n" + e.command);
    // The tool and the data commands by name, and the module, from the
    // source tree, as the README tells to run them before installing.
    const std::string command = "cd '" + dir.path() + "' && LC_ALL=C PYTHONDONTWRITEBYTECODE=1 PYTHONPATH='" + kSource + "/python' PATH='" +
                                directory + "':'" + kSource + "/python/bin':" + pathFirst +
                                "\"$PATH\" bash example.sh > out.txt 2> err.txt";
    for (const char* run : {"first run", "second run"}) {
        ASSERT_EQ(0, std::system(command.c_str())) << run << ": " << test::readFile(dir.file("err.txt"));
        EXPECT_EQ(e.output, test::withoutCr(test::readFile(dir.file("out.txt")))) << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentExample, ::testing::ValuesIn(allExamples()),
                         [](const ::testing::TestParamInfo<Example>& param) { return param.param.name; });

}  // namespace
}  // namespace korvex

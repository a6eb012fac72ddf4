#include "app/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

struct ExtensionCase {
    const char* name;
    const char* withDefault;  // after addDefaultExtension with ".dbf"
};

TEST(DefaultExtension, IsAddedOnlyWhenTheLastComponentHasNoDot) {
    const ExtensionCase cases[] = {
        {"data", "data.dbf"},
        {"data.old", "data.old"},
        {"data.", "data."},                      // a final dot counts
        {"old.dir\\data", "old.dir\\data.dbf"},  // a dot in a directory does not
        {"old.dir/data", "old.dir/data.dbf"},
        {"a:data", "a:data.dbf"},
        {"a:.x", "a:.x"},
        {"x:y:z", "x:y:z.dbf"},                  // a later ':' is ordinary
        {".", "..dbf"},
        {"..", "...dbf"},
        {"dir/..", "dir/...dbf"},
        {"dir\\.", "dir\\..dbf"},
        {"dir/", "dir/.dbf"},
        {"  data", "  data.dbf"},                // leading blanks kept in the copy
        {"  a:x.y", "  a:x.y"},                  // and passed over by the test
        {"*", "*.dbf"},
        {"da?a.*", "da?a.*"},
        {".profile", ".profile"},
        {"", ".dbf"},
    };
    for (const ExtensionCase& c : cases) {
        char target[kNameCapacity + 8] = {};
        addDefaultExtension(target, c.name, ".dbf");
        EXPECT_STREQ(c.withDefault, target) << c.name;
        EXPECT_EQ(std::string(c.withDefault).size(), lengthWithExtension(c.name, ".dbf")) << c.name;
    }
}

}  // namespace
}  // namespace korvex

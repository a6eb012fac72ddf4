// File names: the last component, the extension test and the default
// extension added.

#include "app/file_names.h"

#include <cstring>

namespace korvex {

const char* lastComponent(const char* path) {
    const char* component = path;
    // The drive prefix is only a starting point; a later separator overrides it, so "c:\dir\t.dbf"
    // gives "t.dbf" and "c:t.dbf" does too.
    if (path[0] != '\0' && path[1] == ':') component = path + 2;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') component = p + 1;
    }
    return component;
}

bool hasExtension(const char* name) {
    while (*name == ' ') ++name;
    // Only the last component counts: "a.b/c" has no extension, while "c." has one and gets
    // nothing added.
    const char* component = lastComponent(name);
    if (std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0) return false;
    return std::strchr(component, '.') != nullptr;
}

std::size_t lengthWithExtension(const char* name, const char* extension) {
    return std::strlen(name) + (hasExtension(name) ? 0 : std::strlen(extension));
}

void addDefaultExtension(char* target, const char* name, const char* extension) {
    // The copy is unchecked, so the length must be tested beforehand, as takeName does.
    std::strcpy(target, name);
    if (!hasExtension(name)) std::strcat(target, extension);
}

}  // namespace korvex

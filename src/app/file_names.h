#pragma once

// File names: room for one, its last component, whether it has an
// extension, and the default extension added.

#include <cstddef>

namespace korvex {

// Room for a file name: 79 characters and the terminator.
constexpr std::size_t kNameCapacity = 80;

// The part of path after its last '/' or '\', or, when it has neither, after
// a drive prefix (any character and ':' at its start), or else the whole path.
const char* lastComponent(const char* path);

// True when the last component of name (after its last '/' or '\', else after
// a drive prefix such as "a:") contains a dot and is not "." or "..".
// Leading blanks are ignored.
bool hasExtension(const char* name);

// The length of name once addDefaultExtension has given it its extension.
std::size_t lengthWithExtension(const char* name, const char* extension);

// Copies name into target and appends extension when name has none.
// Requires: target holds lengthWithExtension(name, extension) + 1 bytes.
void addDefaultExtension(char* target, const char* name, const char* extension);

}  // namespace korvex

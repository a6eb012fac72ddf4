#pragma once

// The guard on the output: no table is ever taken as the output, by its name
// or as standard output.

namespace korvex {

// True when path names an existing file that holds a table, or held one:
// its name ends in ".dbf" in any case (a damaged table is still someone's
// data), or, for a link, the name of the file it leads to does, or the
// table reader opens it and its first 32 bytes hold a NUL. Creating
// the output empties the file, so such a file is never taken as the output.
// A missing file is no table. Only a regular file is opened to look: a FIFO
// would wait for a writer, and a device may act on being opened.
bool holdsTable(const char* path);

// True when path names a file that exists, of any kind, a link that leads
// nowhere included. Where further names follow the output name, a shell's
// glob most likely named more files than the command takes (korvex world.*
// names world.prj as the output): an existing file there is refused, and a
// new name is still created.
bool existsAsFile(const char* path);

// True when both paths name one existing file (links and other spellings
// included).
bool sameFile(const char* first, const char* second);

// True when the open descriptor is a regular file and path names that file:
// standard output sent to the table (korvex t.dbf >> t.dbf), which the
// listing would read back as records, or write over.
bool sameFile(int descriptor, const char* path);

}  // namespace korvex

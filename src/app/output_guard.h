#pragma once

// The guard on the output name: no table is ever taken as the output.

namespace korvex {

// True when path names an existing file that holds a table, or held one:
// its name ends in ".dbf" in any case (a damaged table is still someone's
// data), or the table reader opens it and its header is not text. Creating
// the output empties the file, so such a file is never taken as the output.
// A missing file is no table. Only a regular file is opened to look: a FIFO
// would wait for a writer, and a device may act on being opened.
bool holdsTable(const char* path);

}  // namespace korvex

#pragma once

// The switch scanner: the switches of an argument vector, one letter at a
// time, with their arguments.

namespace korvex {

// Hands out the switches of an argument vector one letter at a time.
//
// Switches begin with '/', several letters may share a word, and a switch's
// argument follows its letter in the same word or is the next word. The
// switches end at the first word that is not a switch or at the word "//".
// The scanner points into the argument vector and never copies it.
class SwitchScanner {
public:
    static constexpr int kEnd = -1;
    static constexpr int kUnknown = '?';

    // spec lists the switch letters; a ':' after a letter means it takes an
    // argument. Scanning starts at word 1.
    SwitchScanner(int argCount, char** argVector, const char* spec);

    // The next switch letter; kUnknown for a letter not among the switches, for ':'
    // or for a missing argument; kEnd at the end of the switches, when index
    // designates the first file name (or equals argCount).
    int next();

    // Position of the next character to examine within the word at index;
    // shared by all scanners of the program, and 1 at the start of a word.
    static int position;

    const char* spec;
    int index = 1;
    const char* argument = nullptr;
    int argCount;
    char** argVector;
};

}  // namespace korvex

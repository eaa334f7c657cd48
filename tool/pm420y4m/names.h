// A list of input names, as --files-from reads it: one a line, or each
// ended by a NUL byte, read as the run goes, so a producer may still be
// writing it and names after the last frame wanted are never read.
#pragma once

#include <cstdio>

struct names {
    FILE* file;
    const char* name;  // for messages: the list's name, or "standard input"
    char end;          // '\n' or '\0'
    char* line;
    size_t capacity;
    long long number;  // of the last line or name read
};

// Opens the list ("-": standard input); a list that cannot be opened ends
// the run with its name and the system's reason.
void opennames(names* list, const char* path, bool nul);

// The next name, or null after the last. Empty names are passed over. A
// name "-" is a file of that name: in a list, standard input is no input.
// A line holding a NUL byte ends the run (a list of NUL-ended names read
// without -0), and so does a read that fails, with the list's name and the
// system's reason: what it read of a line before is no name.
const char* nextname(names* list);

void closenames(names* list);

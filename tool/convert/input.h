// The input's opening, and the check both programs make before they open
// an output, which would empty a file that is also their input.
#pragma once

#include <sys/stat.h>

#include <cstdio>

// The input, named or "-" for standard input; the fast paths give it a
// large buffer before anything is read.
FILE* openinput(const char* name, bool fast);

// Ends the run with "NAME is both input and output" when output, the file
// named name, is the file input is.
void refusesamefile(const struct stat& input, const struct stat& output, const char* name);

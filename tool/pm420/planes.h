// The three output planes: base.Y, base.U and base.V.
#pragma once

#include <cstdio>
#include <string>

#include "rowpairs.h"

enum { yplane,
       uplane,
       vplane };

struct planes {
    std::string names[3];  // indexed by yplane, uplane, vplane
    FILE* files[3];
    int fds[3] = {-1, -1, -1};  // the files' descriptors, for writeplane
};

// Builds the names from base, refuses an input that is one of them, and
// opens .U, .V and .Y in that order, all three attempted; when any fails,
// "error opening output files: reason" and exit status 1. A write that a
// signal breaks off (EINTR) goes on, through the streams' buffers too.
void openplanes(planes* out, const char* base, FILE* in, bool fast);

// Writes one row pair of w2 columns; a failed write ends the run with the
// plane's name and the system's reason.
void writerowpair(planes* out, const rowpair& pair, int w2);

// Writes count bytes of one plane straight to its file, past the stream's
// buffer, which must be empty: for planes written in large blocks. False,
// with errno telling why, when a write fails.
bool writeplane(planes* out, int plane, const gray* bytes, size_t count);

// Flushes and closes .Y, .U and .V in that order, reporting a failure the
// same way.
void closeplanes(planes* out);

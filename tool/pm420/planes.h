// The three output planes: base.Y, base.U and base.V.
#pragma once

#include <sys/uio.h>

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
    bool reserved = false;      // storage set aside by reserveplanes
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

// Writes count pieces of one plane, in turn, as writeplane does, in as few
// system calls as they take: large writes cost the file system less a
// byte. The pieces are consumed. False, with errno telling why, when a
// write fails.
bool writeplanev(planes* out, int plane, iovec* pieces, int count);

// Sets aside the storage of planes of these sizes before they are written:
// the file system's writes then take about a third less time, and the
// writes of .Y, which go one at a time, bound a threaded run. Done only
// where all three are distinct regular files, still empty, and the disk's
// free space and the limit on file sizes hold them whole, so that a write
// still fails exactly where it would have; otherwise, or where any of it
// fails, nothing is kept. No byte or size of a file changes; a fatal report
// gives back what its writes left unused.
void reserveplanes(planes* out, const size_t sizes[3]);

// Flushes and closes .Y, .U and .V in that order, reporting a failure the
// same way.
void closeplanes(planes* out);

// pm420y4m's output: a YUV4MPEG2 stream or raw I420 frames, each frame
// held whole in memory and written only once it is complete, and the
// progress line.
#pragma once

#include <cstdio>

#include "rowpairs.h"

struct frames {
    FILE* file;
    const char* name;  // for messages: the file's name, or "standard output"
    bool raw;          // frames only, without the stream's and the frames' headers
    int rate[2];       // frames per second as a fraction, for the stream header
    bool fullrange;    // luma and differences 0..255, said in the stream header
    int w2, h2;        // the frame size, once the first image has set it
    gray* buffer;      // "FRAME\n", then the Y, U and V planes of one frame
    size_t planebytes;
    long long count;  // frames written
    bool progress;
    double started, shown;  // seconds, on the monotonic clock
    bool lineopen;          // a progress line stands without its line end
};

// Gives a pipe a buffer of a megabyte where the system allows it: a frame
// then moves in a few system calls and task switches instead of dozens.
void widenpipe(FILE* file);

// Opens path for writing, or takes standard output when path is null.
void openframes(frames* out, const char* path, bool raw, const int rate[2], bool progress);

// Refuses an output that is one of the inputs: opening it would empty it.
// Only regular files are emptied so; "-" stands for standard input.
void refuseinputasoutput(const char* path, char* const inputs[], int count);

// Allocates the frame for the size the first image sets.
void startframes(frames* out, int w2, int h2);

// The place of row pair number pair in the frame.
rowpair framerowpair(const frames& out, int pair);

// Writes the frame, after the stream header when it is the first; a failed
// write ends the run with the output's name and the system's reason.
void writeframe(frames* out);

// What a fatal report finishes: ends the progress line before the report,
// and, after it, writes out the frames held in the stream's buffer.
void endprogressline(frames* out);
void flushframes(frames* out);

// The last progress line, then flushes and closes the output.
void closeframes(frames* out);

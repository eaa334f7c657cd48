// pm420y4m's input side: every image of every input, in order, converted
// into the frame and written as it completes.
#pragma once

#include "conversion.h"
#include "frames.h"
#include "pipeline.h"
#include "rowpairs.h"
#include "selection.h"

// Each image flows one way: read, in bands by the pipeline's converters or
// here, into the frame; the frame to the pipeline's writer, or written here.
struct stream {
    frames* out;
    pipeline* line;  // the threads that convert and write, null for none
    bool fast;
    converter conv;  // chosen once, for every image
    bool sized;      // the first image has set the size of every image
    int cols, rows;
    rowpairs pairs;    // allocated for the first image's width
    selection set;     // the images written, counted from 0 over every input
    long long end;     // the image after the last one written, read no further; -1: no end
    long long images;  // the images read so far, over every input
    bool seekable;     // the input is a regular file: a raster not written may be passed over
    bool headeronly;   // the stream header of the first image, then nothing
    bool threaded;     // the frames may be converted and written on threads of their own
};

// Chooses what runs conv for every image of the stream, and makes every
// fatal report name the input and the image it concerns ("pm420y4m: NAME:
// image N: text") and end the progress line before it. The first skip
// images are read and checked as every other, and set the size, but give
// no frame; wanted (-1 for all) caps the frames written. The images not
// in set are skipped so, but for the rasters of a regular file that the
// fast path passes over (unread, unchecked) where the header gives their
// size.
void startstream(stream* s, frames* out, const format& conv, bool fast, long long skip = 0,
                 long long wanted = -1);
void startstream(stream* s, frames* out, const format& conv, bool fast, const selection& set);

// Reads from the first image again, set the images written; the size stays
// the first image's.
void restartstream(stream* s, const selection& set);

// The threads, the calling one included, for a stream of frames of
// framebytes, given the text of PM420_THREADS (null when unset) and the
// processors this process may run on: the count asked for, and otherwise
// up to four where the frames are large enough to gain from them.
int streamthreads(size_t framebytes, const char* threads, int processors);

// Every image of the input name ("-": standard input); an input must hold at
// least one image and nothing but white space after its last. Reading ends
// with the last frame wanted: nothing after it is read or checked.
void convertinput(stream* s, const char* name);

// Whether the last frame wanted has been written.
inline bool streamdone(const stream& s)
{
    return s.end >= 0 && s.images >= s.end;
}

// Frees the pipeline, once settled, and the rows of the row-pair source;
// s must be started or zeroed.
void freestream(stream* s);

// Large raw images: the raster read from the input file in bands of row
// pairs, converted on worker threads where that pays, and written plane by
// plane in large blocks.
#pragma once

#include "planes.h"
#include "rowpairs.h"

struct bandplan {
    int threads;  // threads in all, the calling one included: with 1 it does all the work
    int pairs;    // row pairs in a band; 0 where bands do not pay
};

// The plan for an image: how many threads (the processors this process may
// run on, or PM420_THREADS) and how large a band.
bandplan planbands(const header& image);

// Converts the whole raster into out band by band, in order, from the
// stream's position. False, with nothing read or written, when the plan has
// no bands or the input is no regular file: the caller reads it as a stream.
// A raster that the file does not hold whole, or that shrinks while it is
// read, ends the run with the reader's message after every row pair before
// the first missing byte; a failed write ends it with the plane's name.
bool convertbands(rowpairs* pairs, planes* out, const bandplan& plan);

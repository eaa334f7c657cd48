// Large raw images: the raster read from the input file in bands of row
// pairs, converted on worker threads where the plan has them, and written
// plane by plane in large blocks.
#pragma once

#include "bandplan.h"
#include "planes.h"
#include "rowpairs.h"

// Converts the whole raster into out band by band, in order, from the
// stream's position. False, with nothing read or written, when the plan has
// no bands or the input is no regular file: the caller reads it as a stream.
// Where a thread cannot be started, or the threads' buffers do not fit in
// memory, the calling thread does all the work. A raster that the file does
// not hold whole, or that shrinks while it is read, ends the run with the
// reader's message after every row pair before the first missing byte; a
// failed write ends it with the plane's name.
bool convertbands(rowpairs* pairs, planes* out, const bandplan& plan);

// How a band is read: pm_readrawfile, but for tests that play a read racing
// a truncation.
extern size_t (*readband)(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count);

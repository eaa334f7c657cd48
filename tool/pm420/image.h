// One image converted: what pm420 does once its input and outputs are open.
#pragma once

#include <cstdio>

#include "bands.h"
#include "planes.h"
#include "rowpairs.h"

// Reads the header from in, warns about an odd width or height with the
// program's first word argv0, and converts the raster into out row pair by
// row pair, through pairs, whose rows the caller keeps. Every failure ends
// the run with its message; the row pairs written before it stay.
void convertimage(FILE* in, planes* out, rowpairs* pairs, const char* argv0, bool fast);

// Allocates the rows for the image whose header has been read from in and
// chooses how its row pairs are read and converted.
void startimage(rowpairs* pairs, FILE* in, const header& image, bool fast);

// The raster after the header, set up in pairs: in bands where the plan has
// them and the input is a regular file, otherwise row pair by row pair from
// the stream.
void convertraster(rowpairs* pairs, planes* out, const bandplan& plan);

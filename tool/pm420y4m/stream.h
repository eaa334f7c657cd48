// pm420y4m's input side: every image of every input, in order, converted
// into the frame and written as it completes.
#pragma once

#include "conversion.h"
#include "frames.h"
#include "rowpairs.h"

struct stream {
    frames* out;
    bool fast;
    converter conv;  // chosen once, for every image
    bool sized;      // the first image has set the size of every image
    int cols, rows;
    rowpairs pairs;  // allocated for the first image's width
};

// Chooses what runs conv for every image of the stream, and makes every
// fatal report name the input and the image it concerns ("pm420y4m: NAME:
// image N: text") and end the progress line before it.
void startstream(stream* s, frames* out, const conversion& conv, bool fast);

// Every image of the input name ("-": standard input); an input must hold at
// least one image and nothing but white space after its last.
void convertinput(stream* s, const char* name);

// Frees the rows of the row-pair source; s must be started or zeroed.
void freestream(stream* s);

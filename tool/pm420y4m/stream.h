// pm420y4m's input side: every image of every input, in order, converted
// into the frame and written as it completes.
#pragma once

#include "frames.h"
#include "rowpairs.h"
#include "variants.h"
#include "widepairs.h"

struct stream {
    frames* out;
    bool fast;
    const conversion* conv;
    bool sized;  // the first image has set the size of every image
    int cols, rows;
    rowpairs pairs;  // for bitmaps and samples of up to 255, the way pm420 reads them
    bool pairsready;
    widepairs wide;  // for the rest
    bool wideready;
};

// pm420's conversion: the one row-pair kernel (plain or fast) and the
// lumas of the gray levels. The one place where pm420y4m chooses it.
void chooseconversion(conversion* conv, const colourspace& space, bool fast);

// Makes every fatal report name the input and the image it concerns
// ("pm420y4m: NAME: image N: text"), end the progress line before it and
// write out the complete frames after it.
void startstream(stream* s, frames* out, const conversion* conv, bool fast);

// Every image of the input name ("-": standard input); an input must hold at
// least one image and nothing but white space after its last.
void convertinput(stream* s, const char* name);

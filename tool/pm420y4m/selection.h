// The images a run writes, counted from 0 over every input as --skip
// counts them: every image, a range (--skip, --frames), a frame set of
// Open Job Description's range syntax (--frames-set), or the K-th of N
// chunks of the images (--chunk), each made into the same list of ranges.
#pragma once

#include <string>
#include <vector>

struct selection {
    // first, last and step of each range, last the last image it holds;
    // no image is in two of them.
    struct range {
        long long first, last, step;
    };
    std::vector<range> ranges;  // empty: every image
};

// The set "N", "A-B", "A-B:STEP" or a comma-separated list of them, in any
// order; an empty string where text is one, otherwise why it is not, for
// the usage error.
std::string parseframeset(const char* text, selection* set);

// "K/N": the K-th (from 0) of N chunks; an empty string, or why not.
std::string parsechunk(const char* text, long long* k, long long* n);

// The images of chunk k of n over total images: the first total % n chunks
// take one image more than the others.
selection chunkof(long long k, long long n, long long total);

// skip images passed over, then up to frames (-1 for the rest).
selection rangeof(long long skip, long long frames);

// Whether image number image (from 0) is written.
bool selected(const selection& set, long long image);

// The image after the last one written: nothing after it is read; -1 for
// no end.
long long selectionend(const selection& set);

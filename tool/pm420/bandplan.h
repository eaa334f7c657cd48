// When a large raw image is converted in bands, and on how many threads:
// the policy alone, apart from the work.
#pragma once

#include "rowpairs.h"

struct bandplan {
    int threads;  // threads in all, the calling one included: with 1 it does all the work
    int pairs;    // row pairs in a band; 0 where bands do not pay
};

// The plan for an image, given the text of PM420_THREADS (null when it is
// unset) and the processors this process may run on.
bandplan planbands(const header& image, const char* threads, int processors);

// The plan with this process's PM420_THREADS and processors.
bandplan planbands(const header& image);

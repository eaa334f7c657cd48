// pm420y4m's input side run inside a test's forked child, for tests that
// put a seam in its way between the two calls.
#ifndef PM420_TESTS_INSTREAM_H
#define PM420_TESTS_INSTREAM_H

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "format.h"
#include "frames.h"
#include "pm.h"
#include "stream.h"

// The child's start as pm420y4m: the library's start-up under the
// program's name, in folder dir (so that messages name the inputs alike in
// every run), on threads threads.
inline void startinstream(const std::string& dir, const char* threads)
{
    static char name[] = "pm420y4m";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
    if (chdir(dir.c_str()) != 0)
        std::abort();
    setenv("PM420_THREADS", threads, 1);
}

// Every input in turn into the stream of frames in the file "out", on
// threads where they pay, as pm420y4m writes it with no options, or with
// those that choose conv.
inline void streaminstream(const std::vector<std::string>& inputs, const format& conv = format{})
{
    const int rate[2] = {25, 1};
    frames out;
    openframes(&out, "out", false, rate, false);
    stream s;
    startstream(&s, &out, conv, true);
    s.threaded = true;
    for (const std::string& input : inputs)
        convertinput(&s, input.c_str());
    closeframes(&out);
    freestream(&s);
    freeframes(&out);
}

#endif

#include "input.h"

#include "pm.h"

// Large stream buffers cut the system calls per frame from thousands to
// tens; the plain paths keep the library's defaults.
static char inputbuffer[1 << 18];

FILE* openinput(const char* name, bool fast)
{
    FILE* in = pm_openr(name);
    if (fast)
        std::setvbuf(in, inputbuffer, _IOFBF, sizeof inputbuffer);
    return in;
}

void refusesamefile(const struct stat& input, const struct stat& output, const char* name)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        pm_error("%s is both input and output", name);
}

#include "input.h"

#include <cerrno>

#include "pm.h"

// Large stream buffers cut the system calls per frame from thousands to
// tens; the plain paths keep the library's defaults.
static char inputbuffer[1 << 18];

FILE* openinput(const char* name, bool fast)
{
    FILE* in = pm_openr(name);
    // A directory opens for reading but reads as an error: said as the
    // system says it, as any input that cannot be opened.
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        pm_perror(in == stdin ? "standard input" : name);
    }
    if (fast)
        std::setvbuf(in, inputbuffer, _IOFBF, sizeof inputbuffer);
    return in;
}

void refusesamefile(const struct stat& input, const struct stat& output, const char* name)
{
    if (input.st_dev == output.st_dev && input.st_ino == output.st_ino)
        pm_error("%s is both input and output", name);
}

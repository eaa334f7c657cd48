// Low-level readers: characters, raw bytes and decimal numbers.
#include <cerrno>
#include <climits>

#include "pmint.h"

int (*pm_interrupted)() = nullptr;

// After a call on file that came up short: whether a signal broke off its
// read, which then goes on, the stream's error and errno cleared: an
// EINTR counts only where the failed call set it, and every source sets
// errno when it fails (the C API's callbacks' stream sets EIO).
static bool resumes(FILE* file)
{
    if (errno != EINTR || !std::ferror(file) || (pm_interrupted && pm_interrupted()))
        return false;
    std::clearerr(file);
    errno = 0;
    return true;
}

int pm_getc(FILE* file)
{
    int c;
    while ((c = std::getc(file)) == EOF && resumes(file)) {
    }
    return c;
}

size_t pm_fread(void* bytes, size_t size, size_t count, FILE* file)
{
    // Counted in bytes, since fread counts whole items only: a call broken
    // off inside an item has taken part of it. The caller's buffer holds
    // size * count bytes, so the product fits.
    if (size == 0 || count == 0)
        return 0;
    const size_t total = size * count;
    size_t got = 0;
    do
        got += std::fread(static_cast<unsigned char*>(bytes) + got, 1, total - got, file);
    while (got < total && resumes(file));
    return got / size;
}

unsigned char pbm_getc(FILE* file)
{
    int c = pm_getc(file);
    if (c == EOF)
        pm_eof(file);
    if (c == '#') {
        do {
            c = pm_getc(file);
            if (c == EOF)
                pm_eof(file);
        } while (c != '\n' && c != '\r');
    }
    return static_cast<unsigned char>(c);
}

unsigned char pbm_getrawbyte(FILE* file)
{
    const int c = pm_getc(file);
    if (c == EOF)
        pm_eof(file);
    return static_cast<unsigned char>(c);
}

int pbm_getint(FILE* file)
{
    int c;
    do
        c = pbm_getc(file);
    while (pm_isspace(c));
    if (!pm_isdigit(c))
        pm_error(pm_junkintmsg);

    int value = 0;
    do {
        const int digit = c - '0';
        // Tested before multiplying, so value never overflows: with value at 214748364 the limit
        // for digit 7 is 214748364 and 2147483647 passes, while for digit 8 it is 214748363 and
        // the run ends.
        if (value > (INT_MAX - digit) / 10)
            pm_error(pm_bignummsg);
        value = value * 10 + digit;
        // A # straight after a digit also ends the number, and its whole comment is consumed with
        // it.
        c = pbm_getc(file);
    } while (pm_isdigit(c));
    return value;
}

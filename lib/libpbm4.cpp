// Low-level readers: characters, raw bytes and decimal numbers.
#include <climits>

#include "pmint.h"

unsigned char pbm_getc(FILE* file)
{
    int c = std::getc(file);
    if (c == EOF)
        pm_error(pm_eofmsg);
    if (c == '#') {
        do {
            c = std::getc(file);
            if (c == EOF)
                pm_error(pm_eofmsg);
        } while (c != '\n' && c != '\r');
    }
    return static_cast<unsigned char>(c);
}

unsigned char pbm_getrawbyte(FILE* file)
{
    const int c = std::getc(file);
    if (c == EOF)
        pm_error(pm_eofmsg);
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

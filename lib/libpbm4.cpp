// Low-level readers: characters, raw bytes and decimal numbers.
#include <climits>

#include "pm.h"

static bool isspace4(int c)
{
    // Exactly these four; vertical tab and form feed are not white space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

static bool isdigit10(int c)
{
    return c >= '0' && c <= '9';
}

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
    while (isspace4(c));
    if (!isdigit10(c))
        pm_error(pm_junkintmsg);

    int value = 0;
    do {
        const int digit = c - '0';
        if (value > (INT_MAX - digit) / 10)
            pm_error(pm_bignummsg);
        value = value * 10 + digit;
        c = pbm_getc(file);
    } while (isdigit10(c));
    return value;
}

// The fast number reader below works on the stream's buffer through the
// unlocked character read: the same steps as pbm_getint, inlined.
static inline int nextc(FILE* file)
{
    int c = getc_unlocked(file);
    if (c == '#') {
        do
            c = getc_unlocked(file);
        while (c != '\n' && c != '\r' && c != EOF);
    }
    if (c == EOF)
        pm_error(pm_eofmsg);
    return c;
}

void pbm_getsamplesfast(FILE* file, gray* samples, long count)
{
    for (long i = 0; i < count; ++i) {
        int c;
        do
            c = nextc(file);
        while (isspace4(c));
        if (!isdigit10(c))
            pm_error(pm_junkintmsg);

        // Up to nine digits cannot overflow; only longer numbers pay the test.
        int value = c - '0';
        int digits = 1;
        while (isdigit10(c = nextc(file))) {
            const int digit = c - '0';
            if (++digits > 9 && value > (INT_MAX - digit) / 10)
                pm_error(pm_bignummsg);
            value = value * 10 + digit;
        }
        samples[i] = static_cast<gray>(value);
    }
}

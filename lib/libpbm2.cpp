// Magic number and bitmap readers.
#include <algorithm>

#include "pmint.h"

int pbm_readmagicnumber(FILE* file)
{
    // Straight from the stream: nothing may stand before or between the bytes.
    const int first = pm_getc(file);
    if (first == EOF)
        pm_eof(file, "EOF / read error reading magic number");
    const int second = pm_getc(file);
    if (second == EOF)
        pm_eof(file, "EOF / read error reading magic number");
    return first * 256 + second;
}

void pbm_readpbminitrest(FILE* file, int* colsp, int* rowsp)
{
    *colsp = pbm_getint(file);
    *rowsp = pbm_getint(file);
}

bit pbm_getbit(FILE* file)
{
    unsigned char c;
    do
        c = pbm_getc(file);
    while (pm_isspace(c));
    if (c != '0' && c != '1')
        pm_error(pm_junkbitmsg);
    return c == '1';
}

void pbm_readpbmrow(FILE* file, bit* bitrow, int cols, int format)
{
    switch (format) {
    case pbm_format:
        for (int col = 0; col < cols; ++col)
            bitrow[col] = pbm_getbit(file);
        break;
    case rpbm_format: {
        unsigned char held = 0;
        for (int col = 0; col < cols; ++col) {
            if (col % 8 == 0)
                held = pbm_getrawbyte(file);
            bitrow[col] = (held >> (7 - col % 8)) & 1;
        }
        break;
    }
    default:
        pm_error(pm_canthappenmsg);
    }
}

static void readbitsraw(FILE* file, bit* bitrow, int cols)
{
    static const pbm_spelling bits = [] {
        const gray value[2] = {0, 1};
        pbm_spelling spelling;
        pbm_makespelling(value, &spelling);
        return spelling;
    }();
    // Packed bytes go through a small chunk so that the row needs no second
    // buffer of its own; a short read is the end of the input.
    unsigned char chunk[4096];
    // long: the column after the last byte may lie beyond the int range.
    for (long col = 0; col < cols;) {
        const long want = (cols - col + 7) / 8;
        const size_t n = want < static_cast<long>(sizeof chunk) ? static_cast<size_t>(want) : sizeof chunk;
        if (pm_fread(chunk, 1, n, file) != n)
            pm_eof(file);
        const long spelled = std::min(static_cast<long>(8 * n), cols - col);
        pbm_spellrow(chunk, static_cast<int>(spelled), bits, bitrow + col);
        col += spelled;
    }
}

void pbm_readpbmrowfast(FILE* file, bit* bitrow, int cols, int format)
{
    switch (format) {
    case pbm_format:
        pm_scanbits(file, bitrow, cols);
        break;
    case rpbm_format:
        readbitsraw(file, bitrow, cols);
        break;
    default:
        pm_error(pm_canthappenmsg);
    }
}

/*
 * Runs a reader on given bytes in a child and prints what it read as text that a test can compare
 * whole. readinchild supplies the child, the stream and the final offset; printimage is a body to
 * run in it, which reads the header, then reads and prints row by row through printrow.
 */
#include "readers.h"

#include <cstddef>
#include <vector>

#include "files.h"

Outcome readinchild(const std::string& bytes, const std::function<void(FILE*)>& read)
{
    return runforked([&] {
        startastool();
        FILE* file = streamof(bytes);
        read(file);
        std::printf("@%ld\n", std::ftell(file));
    });
}

void printrow(const gray* row, int cols)
{
    for (int c = 0; c < cols; ++c)
        std::printf(c ? " %d" : "%d", row[c]);
    std::printf("\n");
}

void printrow(const pixel* row, int cols)
{
    for (int c = 0; c < cols; ++c) {
        const pixel& p = row[c];
        if (p.r == p.g && p.g == p.b)
            std::printf(c ? " %d" : "%d", p.r);
        else
            std::printf(c ? " %d,%d,%d" : "%d,%d,%d", p.r, p.g, p.b);
    }
    std::printf("\n");
}

void printimage(FILE* file, Level level, bool fast)
{
    int cols, rows, format;
    gray maxval;
    ppm_readppminit(file, &cols, &rows, &maxval, &format);
    // The low byte of the format is the digit of the magic number: 'P' * 256 + '6' prints as P6.
    std::printf("%dx%d %d P%c\n", cols, rows, maxval, format & 0xff);
    // A header may give a huge width with no rows: nothing is allocated then.
    const size_t width = rows > 0 ? static_cast<size_t>(cols) : 0;
    // Only the buffer that the level uses gets a size; the other stays empty.
    std::vector<pixel> pixels(level == Level::pixmap ? width : 0);
    std::vector<gray> samples(level == Level::pixmap ? 0 : width);
    for (int r = 0; r < rows; ++r) {
        switch (level) {
        case Level::pixmap:
            (fast ? ppm_readppmrowfast : ppm_readppmrow)(file, pixels.data(), cols, maxval, format);
            printrow(pixels.data(), cols);
            break;
        case Level::graymap:
            (fast ? pgm_readpgmrowfast : pgm_readpgmrow)(file, samples.data(), cols, maxval, format);
            printrow(samples.data(), cols);
            break;
        case Level::bitmap:
            (fast ? pbm_readpbmrowfast : pbm_readpbmrow)(file, samples.data(), cols, format);
            printrow(samples.data(), cols);
            break;
        }
    }
}

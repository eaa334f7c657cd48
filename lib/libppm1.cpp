// Pixmap header and row readers, which deliver every encoding as pixels.
#include "pmint.h"

// Reads the header and rows of bitmaps, graymaps and pixmaps, so that a caller handles one pixel
// layout whatever the encoding. ppm_readppminit yields the format code, sizes and maxval, which
// the caller passes back to a row reader for each row in turn. Graymap and bitmap rows are read by
// the narrower readers first and then widened to three equal samples.
gray ppm_pbmmaxval = 1;

#ifndef PM420_LIBRARY
void ppm_init(int* argcp, char* argv[])
{
    pgm_init(argcp, argv);
}
#endif

void ppm_readppminitrest(FILE* file, int* colsp, int* rowsp, gray* maxvalp)
{
    pm_readsizes(file, colsp, rowsp, maxvalp,
                 "maxval is too large - try reconfiguring with PGM_BIGGRAYS\n    or without PPM_PACKCOLORS");
}

void ppm_readppminit(FILE* file, int* colsp, int* rowsp, gray* maxvalp, int* formatp)
{
    *formatp = pbm_readmagicnumber(file);
    switch (*formatp) {
    case ppm_format:
    case rppm_format:
        ppm_readppminitrest(file, colsp, rowsp, maxvalp);
        break;
    case pgm_format:
    case rpgm_format:
        pgm_readpgminitrest(file, colsp, rowsp, maxvalp);
        break;
    // A bitmap header holds only the two sizes, so maxval comes from ppm_pbmmaxval; passed back to
    // the row readers, it becomes the value of white.
    case pbm_format:
    case rpbm_format:
        pbm_readpbminitrest(file, colsp, rowsp);
        *maxvalp = ppm_pbmmaxval;
        break;
    default:
        pm_error("bad magic number - not a ppm, pgm, or pbm file");
    }
}

void ppm_readppmrow(FILE* file, pixel* pixelrow, int cols, gray maxval, int format)
{
    switch (format) {
    case ppm_format:
        for (int col = 0; col < cols; ++col) {
            pixelrow[col].r = static_cast<gray>(pbm_getint(file));
            pixelrow[col].g = static_cast<gray>(pbm_getint(file));
            pixelrow[col].b = static_cast<gray>(pbm_getint(file));
        }
        break;
    case rppm_format:
        for (int col = 0; col < cols; ++col) {
            pixelrow[col].r = pbm_getrawbyte(file);
            pixelrow[col].g = pbm_getrawbyte(file);
            pixelrow[col].b = pbm_getrawbyte(file);
        }
        break;
    case pgm_format:
    case rpgm_format: {
        // The samples need a row of their own here, one byte per column; the holder releases it
        // when the block is left, also when a fatal report unwinds through it.
        const pm_rowholder held(cols, 1);
        gray* grayrow = static_cast<gray*>(held.row);
        pgm_readpgmrow(file, grayrow, cols, maxval, format);
        for (int col = 0; col < cols; ++col)
            pixelrow[col] = {grayrow[col], grayrow[col], grayrow[col]};
        break;
    }
    case pbm_format:
    case rpbm_format: {
        const pm_rowholder held(cols, 1);
        bit* bitrow = static_cast<bit*>(held.row);
        pbm_readpbmrow(file, bitrow, cols, format);
        for (int col = 0; col < cols; ++col) {
            const gray value = bitrow[col] == 0 ? maxval : 0;
            pixelrow[col] = {value, value, value};
        }
        break;
    }
    default:
        pm_error(pm_canthappenmsg);
    }
}

void ppm_readppmrowfast(FILE* file, pixel* pixelrow, int cols, gray maxval, int format)
{
    switch (format) {
    case ppm_format:
        // A pixel row is 3 * cols samples with nothing between pixels.
        pm_scansamples(file, reinterpret_cast<gray*>(pixelrow), 3L * cols);
        break;
    case rppm_format:
        // Items are whole pixels, so a row that ends inside a pixel counts short: 8 bytes for 3
        // columns give 2, and the run ends through pm_eof.
        if (cols > 0 && pm_fread(pixelrow, 3, static_cast<size_t>(cols), file) != static_cast<size_t>(cols))
            pm_eof(file);
        break;
    // Graymaps and bitmaps both come here, and so does an unknown code, which pgm_readpgmrowfast
    // rejects.
    default: {
        // The gray row is read into the last third of the pixel row and
        // spread forward: pixel k is written over bytes the reader has
        // already passed, since 3k + 2 < 2 cols + k for every k < cols.
        gray* grayrow = reinterpret_cast<gray*>(pixelrow) + 2 * static_cast<size_t>(cols > 0 ? cols : 0);
        pgm_readpgmrowfast(file, grayrow, cols, maxval, format);
        for (size_t col = 0; col < static_cast<size_t>(cols); ++col) {
            // The sample is copied out before the pixel is stored because the last pixel covers
            // its own sample. With cols 4 the gray row lies in bytes 8 to 11: pixel 0 fills bytes
            // 0 to 2, while pixel 3 fills 9 to 11 and takes its value from 11. Going from the last
            // column down would overwrite samples not yet read.
            const gray g = grayrow[col];
            pixelrow[col] = {g, g, g};
        }
    }
    }
}

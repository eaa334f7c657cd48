// Graymap readers.
#include "pmint.h"

// Reads graymap headers and rows into one byte per sample, and turns bitmap rows into gray by
// giving white the caller's maxval and black 0. The header is read first, then one call takes each
// row, with the stream's position marking the place between calls. The fast reader hands whole
// rows to bulk helpers where the plain one goes sample by sample.
gray pgm_pbmmaxval = 1;

#ifndef PM420_LIBRARY
void pgm_init(int* argcp, char* argv[])
{
    pbm_init(argcp, argv);
}
#endif

void pm_readsizes(FILE* file, int* colsp, int* rowsp, gray* maxvalp, const char* toolarge)
{
    *colsp = pbm_getint(file);
    *rowsp = pbm_getint(file);
    const int maxval = pbm_getint(file);
    // Keeps maxval within one gray byte; 0 passes. pbm_getint has already consumed the character
    // after the last digit, so a raw raster starts at the very next byte.
    if (maxval > 255)
        pm_error("%s", toolarge);
    *maxvalp = static_cast<gray>(maxval);
}

void pgm_readpgminitrest(FILE* file, int* colsp, int* rowsp, gray* maxvalp)
{
    pm_readsizes(file, colsp, rowsp, maxvalp, "maxval is too large - try reconfiguring with PGM_BIGGRAYS");
}

void pgm_readpgmrow(FILE* file, gray* grayrow, int cols, gray maxval, int format)
{
    switch (format) {
    case pgm_format:
        // The cast keeps a number's low 8 bits: 300 is stored as 44.
        for (int col = 0; col < cols; ++col)
            grayrow[col] = static_cast<gray>(pbm_getint(file));
        break;
    case rpgm_format:
        for (int col = 0; col < cols; ++col)
            grayrow[col] = pbm_getrawbyte(file);
        break;
    case pbm_format:
    case rpbm_format: {
        const pm_rowholder held(cols, 1);
        bit* bitrow = static_cast<bit*>(held.row);
        pbm_readpbmrow(file, bitrow, cols, format);
        for (int col = 0; col < cols; ++col)
            grayrow[col] = bitrow[col] == 0 ? maxval : 0;
        break;
    }
    default:
        pm_error(pm_canthappenmsg);
    }
}

void pgm_readpgmrowfast(FILE* file, gray* grayrow, int cols, gray maxval, int format)
{
    switch (format) {
    case pgm_format:
        pm_scansamples(file, grayrow, cols);
        break;
    case rpgm_format:
        // The test on cols comes first because a negative count cast to size_t would ask for a
        // huge read.
        if (cols > 0 && pm_fread(grayrow, 1, static_cast<size_t>(cols), file) != static_cast<size_t>(cols))
            pm_eof(file);
        break;
    case pbm_format:
    case rpbm_format:
        // The bits land in the gray row itself: one byte per column either way.
        pbm_readpbmrowfast(file, grayrow, cols, format);
        for (int col = 0; col < cols; ++col)
            grayrow[col] = grayrow[col] == 0 ? maxval : 0;
        break;
    default:
        pm_error(pm_canthappenmsg);
    }
}

/*
 * Takes one image from header to written planes: the header settles how rows are read and
 * converted, then the raster goes out in bands or, failing that, pair by pair.
 */
#include "image.h"

#include "convert.h"

void convertimage(FILE* in, planes* out, rowpairs* pairs, const char* argv0, bool fast)
{
    header image;
    ppm_readppminit(in, &image.cols, &image.rows, &image.maxval, &image.format);
    refusemaxvalzero(image.maxval);
    if (image.cols % 2)
        std::fprintf(stderr, "%s: Warning: odd columns count, exceed ignored\n", argv0);
    if (image.rows % 2)
        std::fprintf(stderr, "%s: Warning: odd rows count, exceed ignored\n", argv0);

    startimage(pairs, in, image, fast);
    // A plan of 0 pairs makes convertbands return false at once, so without fast every row pair
    // comes from the stream.
    convertraster(pairs, out, fast ? planbands(image) : bandplan{1, 0});
}

// pm420 converts as the default conversion does.
static converter pm420conversion;

void startimage(rowpairs* pairs, FILE* in, const header& image, bool fast)
{
    chooseconverter(&pm420conversion, format{}, fast);
    rowpairsinit(pairs, image.cols, true);
    rowpairsstart(pairs, in, pamof(image), fast, pm420conversion);
}

void convertraster(rowpairs* pairs, planes* out, const bandplan& plan)
{
    // False means no raster byte was consumed, so the loop below still starts at the first row
    // pair.
    if (convertbands(pairs, out, plan))
        return;
    for (int pair = rowpaircount(pairs->image); pair > 0; --pair) {
        rowpairsnext(pairs);
        writerowpair(out, pairs->out, pairs->w2);
    }
}

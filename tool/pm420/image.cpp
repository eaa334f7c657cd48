#include "image.h"

void convertimage(FILE* in, planes* out, rowpairs* pairs, const char* argv0, bool fast)
{
    header image;
    ppm_readppminit(in, &image.cols, &image.rows, &image.maxval, &image.format);
    if (image.maxval == 0)
        pm_error("maxval is 0 - there is no range to scale the samples from");
    if (image.cols % 2)
        std::fprintf(stderr, "%s: Warning: odd columns count, exceed ignored\n", argv0);
    if (image.rows % 2)
        std::fprintf(stderr, "%s: Warning: odd rows count, exceed ignored\n", argv0);

    rowpairsinit(pairs, in, image, fast);
    convertraster(pairs, out, fast ? planbands(image) : bandplan{1, 0});
}

void convertraster(rowpairs* pairs, planes* out, const bandplan& plan)
{
    if (convertbands(pairs, out, plan))
        return;
    for (int pair = rowpaircount(pairs->image); pair > 0; --pair) {
        rowpairsnext(pairs);
        writerowpair(out, pairs->out, pairs->w2);
    }
}

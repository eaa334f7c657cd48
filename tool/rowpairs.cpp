#include "rowpairs.h"

#include <algorithm>
#include <iterator>

#include "convert.h"

// Large stream buffers cut the system calls per frame from thousands to
// tens; the plain paths keep the library's defaults.
static char inputbuffer[1 << 18];

FILE* openinput(const char* name, bool fast)
{
    FILE* in = pm_openr(name);
    if (fast)
        std::setvbuf(in, inputbuffer, _IOFBF, sizeof inputbuffer);
    return in;
}

static void scalerow(pixel* row, int cols, const gray scale[256])
{
    for (int col = 0; col < cols; ++col)
        row[col] = {scale[row[col].r], scale[row[col].g], scale[row[col].b]};
}

// Rows of pixels from the pixmap reader, rescaled unless maxval is 255.
static void pixelrows(rowpairs* p)
{
    const header& image = p->image;
    pixel* upper = static_cast<pixel*>(p->rows[0]);
    pixel* lower = static_cast<pixel*>(p->rows[1]);
    p->readrow(p->in, upper, image.cols, image.maxval, image.format);
    p->readrow(p->in, lower, image.cols, image.maxval, image.format);
    if (image.maxval != 255) {
        scalerow(upper, p->w2, p->scale);
        scalerow(lower, p->w2, p->scale);
    }
    p->convert(upper, lower, p->w2, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

// A raw pixmap of maxval 255 converted where its row pair lies in the
// input's buffer; a pair that straddles the buffer's end is read as rows.
static void rawpixels(rowpairs* p)
{
    const pixel* upper = ppm_readppmrowsinplace(p->in, p->image.cols, 2, p->image.format);
    if (!upper)
        return pixelrows(p);
    p->convert(upper, upper + p->image.cols, p->w2, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

// Graymaps and bitmaps skip the pixels: each gray level or bit has one luma
// and no colour difference.
static void grayrows(rowpairs* p)
{
    gray* upper = static_cast<gray*>(p->rows[0]);
    gray* lower = static_cast<gray*>(p->rows[1]);
    pgm_readpgmrowfast(p->in, upper, p->image.cols, p->image.maxval, p->image.format);
    pgm_readpgmrowfast(p->in, lower, p->image.cols, p->image.maxval, p->image.format);
    grayrowpairconvert(upper, lower, p->w2, p->lumas, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void rawgrays(rowpairs* p)
{
    const gray* upper = pgm_readpgmrowsinplace(p->in, p->image.cols, 2, p->image.format);
    if (!upper)
        return grayrows(p);
    grayrowpairconvert(upper, upper + p->image.cols, p->w2, p->lumas, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void bitrows(rowpairs* p)
{
    bit* upper = static_cast<bit*>(p->rows[0]);
    bit* lower = static_cast<bit*>(p->rows[1]);
    pbm_readpbmrowfast(p->in, upper, p->image.cols, p->image.format);
    pbm_readpbmrowfast(p->in, lower, p->image.cols, p->image.format);
    grayrowpairconvert(upper, lower, p->w2, p->lumas, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void (*fastway(rowpairs* p))(rowpairs*)
{
    switch (p->image.format) {
    case rppm_format:
        // Raw samples of another maxval need rescaling, so rows of their own.
        return p->image.maxval == 255 ? rawpixels : pixelrows;
    case ppm_format:
        return pixelrows;
    case rpgm_format:
        return rawgrays;
    case pgm_format:
        return grayrows;
    default: {
        // A bitmap's bits are their own index into the table: 0 white, 1 black.
        const gray white = p->lumas[p->image.maxval], black = p->lumas[0];
        std::fill(std::begin(p->lumas), std::end(p->lumas), gray(0));
        p->lumas[0] = white;
        p->lumas[1] = black;
        return bitrows;
    }
    }
}

void rowpairsinit(rowpairs* p, FILE* in, const header& image, bool fast)
{
    *p = {};
    p->in = in;
    p->image = image;
    p->w2 = image.cols & ~1;
    // The two image rows have room for pixels whichever way reads them; the
    // four sample rows are the row pair's planes.
    p->rows[0] = pm_allocrow(image.cols, 3);
    p->rows[1] = pm_allocrow(image.cols, 3);
    p->out.y[0] = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.y[1] = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.u = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.v = static_cast<gray*>(pm_allocrow(image.cols, 1));

    makescaletable(image.maxval, p->scale);
    makegraylumatable(p->scale, p->lumas);
    p->readrow = fast ? ppm_readppmrowfast : ppm_readppmrow;
    p->convert = fast ? rowpairconvertfast : rowpairconvert;
    p->next = fast ? fastway(p) : pixelrows;
}

int rowpaircount(const header& image)
{
    return image.cols > 0 && image.rows > 0 ? image.rows / 2 : 0;
}

void rowpairsrestart(rowpairs* p, FILE* in, const header& image, bool fast, const conversion& conv)
{
    p->in = in;
    p->image = image;
    makescaletable(image.maxval, p->scale);
    for (int g = 0; g < 256; ++g)
        p->lumas[g] = conv.graylumas[p->scale[g]];
    p->readrow = fast ? ppm_readppmrowfast : ppm_readppmrow;
    p->convert = conv.rowpair;
    p->next = fast ? fastway(p) : pixelrows;
}

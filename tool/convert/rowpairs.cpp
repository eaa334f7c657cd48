#include "rowpairs.h"

#include <cstring>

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

static void bitrows(rowpairs* p)
{
    bit* upper = static_cast<bit*>(p->rows[0]);
    bit* lower = static_cast<bit*>(p->rows[1]);
    pbm_readpbmrowfast(p->in, upper, p->image.cols, p->image.format);
    pbm_readpbmrowfast(p->in, lower, p->image.cols, p->image.format);
    // A bit is its own index into the table: 0 white, 1 black.
    const gray lumas[256] = {p->lumas[p->image.maxval], p->lumas[0]};
    grayrowpairconvert(upper, lower, p->w2, lumas, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

// A raw row pair is converted where it lies in the input's buffer; a pair
// that straddles the buffer's end is read as rows.
static void rawrows(rowpairs* p)
{
    const unsigned char* raw = pm_readrawinplace(p->in, p->image.cols, 2, p->image.format);
    if (raw) {
        pixel* const scratch[2] = {static_cast<pixel*>(p->rows[0]), static_cast<pixel*>(p->rows[1])};
        convertrawpair(*p, raw, p->out, scratch);
    } else if (p->image.format == rppm_format) {
        pixelrows(p);
    } else if (p->image.format == rpgm_format) {
        grayrows(p);
    } else {
        bitrows(p);
    }
}

size_t rawpairsize(const header& image)
{
    return 2 * pm_rawrowsize(image.cols, image.format);
}

void convertrawpair(const rowpairs& p, const unsigned char* raw, const rowpair& out, pixel* const scratch[2])
{
    const int cols = p.image.cols;
    switch (p.image.format) {
    case rppm_format: {
        const pixel* upper = reinterpret_cast<const pixel*>(raw);
        const pixel* lower = upper + cols;
        if (p.image.maxval != 255) {
            for (int col = 0; col < p.w2; ++col) {
                scratch[0][col] = {p.scale[upper[col].r], p.scale[upper[col].g], p.scale[upper[col].b]};
                scratch[1][col] = {p.scale[lower[col].r], p.scale[lower[col].g], p.scale[lower[col].b]};
            }
            upper = scratch[0];
            lower = scratch[1];
        }
        p.convert(upper, lower, p.w2, out.y[0], out.y[1], out.u, out.v);
        break;
    }
    case rpgm_format:
        grayrowpairconvert(raw, raw + cols, p.w2, p.lumas, out.y[0], out.y[1], out.u, out.v);
        break;
    default:
        pbm_spellrow(raw, p.w2, p.bits, out.y[0]);
        pbm_spellrow(raw + pm_rawrowsize(cols, rpbm_format), p.w2, p.bits, out.y[1]);
        std::memset(out.u, 128, static_cast<size_t>(p.w2 / 2));
        std::memset(out.v, 128, static_cast<size_t>(p.w2 / 2));
    }
}

static void (*fastway(const header& image))(rowpairs*)
{
    switch (image.format) {
    case rppm_format:
    case rpgm_format:
    case rpbm_format:
        return rawrows;
    case ppm_format:
        return pixelrows;
    case pgm_format:
        return grayrows;
    default:
        return bitrows;
    }
}

// The way of reading and the arithmetic for an image of the width the rows
// were allocated for.
static void choose(rowpairs* p, FILE* in, const header& image, bool fast, const conversion& conv)
{
    p->in = in;
    p->image = image;
    makescaletable(image.maxval, p->scale);
    for (int g = 0; g < 256; ++g)
        p->lumas[g] = conv.graylumas[p->scale[g]];
    const gray bitlumas[2] = {p->lumas[image.maxval], p->lumas[0]};
    pbm_makespelling(bitlumas, &p->bits);
    p->readrow = fast ? ppm_readppmrowfast : ppm_readppmrow;
    p->convert = conv.rowpair;
    p->next = fast ? fastway(image) : pixelrows;
}

void rowpairsinit(rowpairs* p, FILE* in, const header& image, bool fast)
{
    *p = {};
    p->w2 = image.cols & ~1;
    // The two image rows have room for pixels whichever way reads them; the
    // four sample rows are the row pair's planes.
    p->rows[0] = pm_allocrow(image.cols, 3);
    p->rows[1] = pm_allocrow(image.cols, 3);
    p->out.y[0] = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.y[1] = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.u = static_cast<gray*>(pm_allocrow(image.cols, 1));
    p->out.v = static_cast<gray*>(pm_allocrow(image.cols, 1));
    choose(p, in, image, fast, pm420conversion(fast));
}

int rowpaircount(const header& image)
{
    return image.cols > 0 && image.rows > 0 ? image.rows / 2 : 0;
}

void rowpairsrestart(rowpairs* p, FILE* in, const header& image, bool fast, const conversion& conv)
{
    choose(p, in, image, fast, conv);
}

const conversion& pm420conversion(bool fast)
{
    static const conversion plain = [] {
        conversion c{rowpairconvert, {}};
        gray levels[256];
        for (int g = 0; g < 256; ++g)
            levels[g] = static_cast<gray>(g);
        makegraylumatable(levels, c.graylumas);
        return c;
    }();
    static const conversion quick = [] {
        conversion c = plain;
        c.rowpair = rowpairconvertfast;
        return c;
    }();
    return fast ? quick : plain;
}

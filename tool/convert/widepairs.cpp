/*
 * Turns rows of wide or alpha-carrying samples into byte rows and passes them two at a time to the
 * conversion's kernels. Init comes once, restart before each image, then one call a row pair. Both
 * reads of a pair share one sample buffer, so each row is scaled into its own before the next
 * read.
 */
#include "widepairs.h"

gray scalesample(unsigned s, unsigned maxval)
{
    // Half of maxval makes the division round to nearest: 500 of 1000 gives 128000 / 1000 = 128.
    const unsigned scaled = (s * 255 + maxval / 2) / maxval;
    return static_cast<gray>(scaled < 255 ? scaled : 255);
}

void widepairsinit(widepairs* p, int cols)
{
    *p = {};
    p->samples = static_cast<unsigned short*>(pm_allocrow(cols, 4 * sizeof(unsigned short)));
    p->rows[0] = static_cast<gray*>(pm_allocrow(cols, 3));
    p->rows[1] = static_cast<gray*>(pm_allocrow(cols, 3));
}

void widepairsrestart(widepairs* p, FILE* in, const pam_header& image, bool fast, const conversion& conv)
{
    p->in = in;
    p->image = image;
    p->w2 = image.cols & ~1;
    p->fast = fast;
    p->conv = &conv;
    // The table outlives an image and is rebuilt only when maxval changes.
    if (fast && p->scaledfor != image.maxval) {
        if (!p->scale)
            p->scale = static_cast<gray*>(pm_allocrow(65536, 1));
        // Entries past maxval are filled too, so an oversized sample still finds 255.
        for (unsigned s = 0; s < 65536; ++s)
            p->scale[s] = scalesample(s, static_cast<unsigned>(image.maxval));
        p->scaledfor = image.maxval;
    }
}

// One row read and its first w2 columns scaled: 8-bit pixels, or with fast
// gray levels for gray images.
static void readrow(widepairs* p, gray* row)
{
    pam_readrow(p->in, p->samples, p->image);
    const size_t depth = static_cast<size_t>(p->image.depth), w2 = static_cast<size_t>(p->w2);
    const unsigned short* s = p->samples;
    if (!p->fast) {
        const unsigned maxval = static_cast<unsigned>(p->image.maxval);
        // Stepping by depth passes over alpha; a gray sample is repeated as red, green and blue.
        for (size_t col = 0; col < w2; ++col)
            for (size_t c = 0; c < 3; ++c)
                row[3 * col + c] = scalesample(s[col * depth + (p->image.channels == 3 ? c : 0)], maxval);
    } else if (p->image.channels == 3) {
        for (size_t col = 0; col < w2; ++col)
            for (size_t c = 0; c < 3; ++c)
                row[3 * col + c] = p->scale[s[col * depth + c]];
    } else {
        for (size_t col = 0; col < w2; ++col)
            row[col] = p->scale[s[col * depth]];
    }
}

void widepairsnext(widepairs* p, const rowpair& out)
{
    readrow(p, p->rows[0]);
    readrow(p, p->rows[1]);
    // Must match the case in which readrow stores one byte a column.
    if (p->fast && p->image.channels == 1)
        grayrowpairconvert(p->rows[0], p->rows[1], p->w2, p->conv->graylumas, out.y[0], out.y[1], out.u, out.v);
    else
        p->conv->rowpair(reinterpret_cast<const pixel*>(p->rows[0]), reinterpret_cast<const pixel*>(p->rows[1]),
                         p->w2, out.y[0], out.y[1], out.u, out.v);
}

void widepairsskiprow(widepairs* p)
{
    pam_readrow(p->in, p->samples, p->image);
}

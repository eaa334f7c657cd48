#include "rowpairs.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "convert.h"
#include "kernels.h"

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
    convertpixels(*p->conv, upper, lower, p->w2, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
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

// A raw row pair of the image's format, its two rows wherever they lie.
static void convertraw(const rowpairs& p, const unsigned char* upperrow, const unsigned char* lowerrow,
                       const rowpair& out, pixel* const scratch[2])
{
    switch (p.image.format) {
    case rppm_format: {
        const pixel* upper = reinterpret_cast<const pixel*>(upperrow);
        const pixel* lower = reinterpret_cast<const pixel*>(lowerrow);
        if (p.image.maxval != 255) {
            for (int col = 0; col < p.w2; ++col) {
                scratch[0][col] = {p.scale[upper[col].r], p.scale[upper[col].g], p.scale[upper[col].b]};
                scratch[1][col] = {p.scale[lower[col].r], p.scale[lower[col].g], p.scale[lower[col].b]};
            }
            upper = scratch[0];
            lower = scratch[1];
        }
        convertpixels(*p.conv, upper, lower, p.w2, out.y[0], out.y[1], out.u, out.v);
        break;
    }
    case rpgm_format:
        grayrowpairconvert(upperrow, lowerrow, p.w2, p.lumas, out.y[0], out.y[1], out.u, out.v);
        break;
    default:
        pbm_spellrow(upperrow, p.w2, p.bits, out.y[0]);
        pbm_spellrow(lowerrow, p.w2, p.bits, out.y[1]);
        std::memset(out.u, 128, static_cast<size_t>(p.w2 / 2));
        std::memset(out.v, 128, static_cast<size_t>(p.w2 / 2));
    }
}

void convertrawpair(const rowpairs& p, const unsigned char* raw, const rowpair& out, pixel* const scratch[2])
{
    convertraw(p, raw, raw + pm_rawrowsize(p.image.cols, p.image.format), out, scratch);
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

// The last row of an odd height, read the way its image's rows are.
static void skiprow(rowpairs* p)
{
    p->readrow(p->in, static_cast<pixel*>(p->rows[0]), p->image.cols, p->image.maxval, p->image.format);
}

// The first cols pixels of a row of samples, step samples a column, each
// scaled to 8 bits through table: the colour ones, and gray ones.
template <typename sample>
static void scalepixels(const sample* s, size_t step, size_t cols, const gray* table, pixel* row)
{
    for (size_t col = 0; col < cols; ++col)
        row[col] = {table[s[col * step]], table[s[col * step + 1]], table[s[col * step + 2]]};
}

template <typename sample>
static void scalegrays(const sample* s, size_t step, size_t cols, const gray* table, gray* row)
{
    for (size_t col = 0; col < cols; ++col)
        row[col] = table[s[col * step]];
}

// Samples above 255 and PAM with alpha: one row of samples as stored,
// its first w2 columns scaled to 8 bits. The fast ways scale through a
// table, the plain way by the formula, gray images to gray pixels.
static void widepixelrow(rowpairs* p, pixel* row)
{
    pam_readrow(p->in, p->samples, p->wide);
    scalepixels(p->samples, static_cast<size_t>(p->wide.depth), static_cast<size_t>(p->w2), p->widescale, row);
}

static void widegrayrow(rowpairs* p, gray* row)
{
    pam_readrow(p->in, p->samples, p->wide);
    scalegrays(p->samples, static_cast<size_t>(p->wide.depth), static_cast<size_t>(p->w2), p->widescale, row);
}

static void wideplainrow(rowpairs* p, pixel* row)
{
    pam_readrow(p->in, p->samples, p->wide);
    const size_t depth = static_cast<size_t>(p->wide.depth);
    const unsigned maxval = static_cast<unsigned>(p->wide.maxval);
    const unsigned short* s = p->samples;
    const size_t green = p->wide.channels == 3 ? 1 : 0, blue = 2 * green;
    for (size_t col = 0; col < static_cast<size_t>(p->w2); ++col)
        row[col] = {scalesample(s[col * depth], maxval), scalesample(s[col * depth + green], maxval),
                    scalesample(s[col * depth + blue], maxval)};
}

static void widepixelrows(rowpairs* p)
{
    pixel* upper = static_cast<pixel*>(p->rows[0]);
    pixel* lower = static_cast<pixel*>(p->rows[1]);
    widepixelrow(p, upper);
    widepixelrow(p, lower);
    convertpixels(*p->conv, upper, lower, p->w2, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void widegrayrows(rowpairs* p)
{
    gray* upper = static_cast<gray*>(p->rows[0]);
    gray* lower = static_cast<gray*>(p->rows[1]);
    widegrayrow(p, upper);
    widegrayrow(p, lower);
    grayrowpairconvert(upper, lower, p->w2, p->conv->graylumas, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void wideplainrows(rowpairs* p)
{
    pixel* upper = static_cast<pixel*>(p->rows[0]);
    pixel* lower = static_cast<pixel*>(p->rows[1]);
    wideplainrow(p, upper);
    wideplainrow(p, lower);
    convertpixels(*p->conv, upper, lower, p->w2, p->out.y[0], p->out.y[1], p->out.u, p->out.v);
}

static void wideskiprow(rowpairs* p)
{
    pam_readrow(p->in, p->samples, p->wide);
}

// Samples spread into planes, each capped at m; gray into the red plane
// alone. The sample of column col, channel k is at(col x step + k). The
// planes are the row's own (restrict: no sample lies in them), and a step of
// 3 or 1 is a constant: both let compilers vectorise the loops.
template <size_t step, typename sample, typename atfn>
static void spreadrow(size_t cols, bool colour, size_t depth, sample m, uint16_t* __restrict planes, atfn at)
{
    const size_t stride = step ? step : depth;
    if (!colour) {
        for (size_t col = 0; col < cols; ++col)
            planes[col] = std::min(at(col * stride), m);
        return;
    }
    for (size_t col = 0; col < cols; ++col) {
        planes[col] = std::min(at(col * stride), m);
        planes[cols + col] = std::min(at(col * stride + 1), m);
        planes[2 * cols + col] = std::min(at(col * stride + 2), m);
    }
}

// Bytes are capped as bytes (at 255 when maxval is above), which the base
// instruction set of x86 has a vector minimum for.
template <typename sample, typename atfn>
static void spread(size_t cols, size_t depth, bool colour, sample m, uint16_t* planes, atfn at)
{
    if (depth == 3)
        spreadrow<3>(cols, colour, depth, m, planes, at);
    else if (depth == 1)
        spreadrow<1>(cols, colour, depth, m, planes, at);
    else
        spreadrow<0>(cols, colour, depth, m, planes, at);
}

// A row of one-byte samples spread into planes, each capped at m.
static void spreadbytes(const converter& conv, const unsigned char* in, size_t cols, size_t depth, bool colour,
                        unsigned m, uint16_t* planes)
{
    const unsigned char cap = static_cast<unsigned char>(std::min(m, 255u));
    if (colour && depth == 3) {
        conv.deepbytes(in, static_cast<int>(cols), cap, planes);
        return;
    }
    spread(cols, depth, colour, cap, planes, [in](size_t i) { return in[i]; });
}

// Above 8 bits every sample is taken as read, from 0..maxval, one above
// maxval counting as maxval; a bitmap's white is 1 of maxval 1. Row r of
// the pair goes into deepstore[r], and deeprows[r] points to its planes.
static void deeprow(rowpairs* p, bool fast, int r)
{
    const pam_header& image = p->wide;
    const size_t cols = static_cast<size_t>(image.cols);  // every column, for convertrow
    uint16_t* planes = p->deepstore[r];
    const bool bits = image.format == pbm_format || image.format == rpbm_format;
    const bool colour = !bits && image.channels == 3;
    p->deeprows[r] = colour ? deepsamples{planes, planes + cols, planes + 2 * cols} : deepsamples{planes, planes, planes};
    if (bits) {
        bit* row = static_cast<bit*>(p->rows[0]);
        (fast ? pbm_readpbmrowfast : pbm_readpbmrow)(p->in, row, image.cols, image.format);
        for (size_t col = 0; col < cols; ++col)
            planes[col] = row[col] ? 0 : 1;
        return;
    }
    const size_t depth = static_cast<size_t>(image.depth);
    const uint16_t m = static_cast<uint16_t>(image.maxval);
    // A raw row is so many bytes of samples, one or two (most significant
    // first) each: taken where it lies in the input's buffer when it lies
    // there whole.
    const bool raw = image.format == rpgm_format || image.format == rppm_format || image.format == pam_format;
    const int wide = image.maxval > 255 ? 2 : 1;
    const int64_t bytes = int64_t{image.cols} * image.depth * wide;
    const unsigned char* in =
        fast && raw && bytes <= INT32_MAX ? pm_readrawinplace(p->in, static_cast<int>(bytes), 1, rpgm_format) : nullptr;
    if (in && wide == 1) {
        spreadbytes(*p->conv, in, cols, depth, colour, m, planes);
        return;
    }
    if (fast && raw && wide == 2 && colour && depth == 3) {
        // A row the buffer does not hold whole is read as pam_readrow reads
        // it, into the samples' memory, and spread the same way.
        if (!in) {
            unsigned char* row = reinterpret_cast<unsigned char*>(p->samples);
            const size_t count = cols * depth;
            if (count > 0 && pm_fread(row, 2, count, p->in) != count)
                pm_eof(p->in);
            in = row;
        }
        p->conv->deepwords(in, image.cols, m, planes);
        return;
    }
    if (in) {
        spread(cols, depth, colour, m, planes,
               [in](size_t i) { return static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]); });
        return;
    }
    pam_readrow(p->in, p->samples, image);
    const unsigned short* s = p->samples;
    spread(cols, depth, colour, m, planes, [s](size_t i) { return uint16_t{s[i]}; });
}

template <bool fast>
static void deeprows(rowpairs* p)
{
    deeprow(p, fast, 0);
    deeprow(p, fast, 1);
    const deeprowpair& o = p->deepout;
    convertdeep(*p->conv, p->factors, p->deeprows[0], p->deeprows[1], p->w2, o.y[0], o.y[1], o.u, o.v);
}

template <bool fast>
static void deepskiprow(rowpairs* p)
{
    deeprow(p, fast, 0);
}

template <bool fast>
static void deepline(rowpairs* p)
{
    deeprow(p, fast, 0);
}

static void choosedeep(rowpairs* p, const pam_header& image, bool fast)
{
    p->wide = image;
    p->image = {image.cols, image.rows, 0, image.format};
    p->factors = makedeepfactors(p->conv->conv, static_cast<unsigned>(image.maxval));
    if (!p->samples)
        p->samples = static_cast<unsigned short*>(pm_allocrow(image.cols, 4 * sizeof(unsigned short)));
    for (uint16_t*& row : p->deepstore)
        if (!row)
            row = static_cast<uint16_t*>(pm_allocrow(image.cols, 3 * sizeof(uint16_t)));
    p->next = fast ? deeprows<true> : deeprows<false>;
    p->skip = fast ? deepskiprow<true> : deepskiprow<false>;
    p->readline = fast ? deepline<true> : deepline<false>;
}

// The images of up to 255 that pm420 reads, and PAM without alpha whose
// raster is that of a raw graymap or pixmap, as the header pm420 reads.
static bool asheader(const pam_header& image, header* as)
{
    if (image.maxval > 255 || image.depth != image.channels)
        return false;
    const int format = image.format != pam_format ? image.format : image.depth == 3 ? rppm_format
                                                                                    : rpgm_format;
    *as = {image.cols, image.rows, static_cast<gray>(image.maxval), format};
    return true;
}

// One row of pixels scaled to 0..255, every column, as the row pairs read it.
static void byteline(rowpairs* p)
{
    pixel* row = static_cast<pixel*>(p->rows[0]);
    p->readrow(p->in, row, p->image.cols, p->image.maxval, p->image.format);
    if (p->image.maxval != 255)
        scalerow(row, p->image.cols, p->scale);
}

// Every column of a wide row, scaled through the table, gray or colour.
static void wideline(rowpairs* p)
{
    pam_readrow(p->in, p->samples, p->wide);
    pixel* row = static_cast<pixel*>(p->rows[0]);
    const size_t depth = static_cast<size_t>(p->wide.depth);
    const size_t green = p->wide.channels == 3 ? 1 : 0, blue = 2 * green;
    const unsigned short* s = p->samples;
    for (size_t col = 0; col < static_cast<size_t>(p->image.cols); ++col)
        row[col] = {p->widescale[s[col * depth]], p->widescale[s[col * depth + green]],
                    p->widescale[s[col * depth + blue]]};
}

// The wide plain reader converts w2 columns: here every one.
static void wideplainline(rowpairs* p)
{
    const int w2 = p->w2;
    p->w2 = p->image.cols;
    wideplainrow(p, static_cast<pixel*>(p->rows[0]));
    p->w2 = w2;
}

static void choosebyte(rowpairs* p, const header& image, bool fast)
{
    p->image = image;
    makescaletable(image.maxval, p->scale);
    for (int g = 0; g < 256; ++g)
        p->lumas[g] = p->conv->graylumas[p->scale[g]];
    const gray bitlumas[2] = {p->lumas[image.maxval], p->lumas[0]};
    pbm_makespelling(bitlumas, &p->bits);
    p->readrow = fast ? ppm_readppmrowfast : ppm_readppmrow;
    p->next = fast ? fastway(image) : pixelrows;
    p->skip = skiprow;
    p->readline = byteline;
}

// widescale for maxval, unless it was made for it last.
static void makewidescale(rowpairs* p, int maxval)
{
    if (p->widescalefor == maxval)
        return;
    if (!p->widescale)
        p->widescale = static_cast<gray*>(pm_allocrow(65536, 1));
    for (unsigned s = 0; s < 65536; ++s)
        p->widescale[s] = scalesample(s, static_cast<unsigned>(maxval));
    p->widescalefor = maxval;
}

static void choosewide(rowpairs* p, const pam_header& image, bool fast)
{
    p->wide = image;
    p->image = {image.cols, image.rows, 0, image.format};
    if (!p->samples)
        p->samples = static_cast<unsigned short*>(pm_allocrow(image.cols, 4 * sizeof(unsigned short)));
    p->skip = wideskiprow;
    p->readline = fast ? wideline : wideplainline;
    if (!fast) {
        p->next = wideplainrows;
        return;
    }
    makewidescale(p, image.maxval);
    p->next = image.channels == 3 ? widepixelrows : widegrayrows;
}

void convertline(const converter& conv, const deepfactors& factors, const void* row, int cols, const rowline& room,
                 void* y, void* u, void* v)
{
    conv.rows(conv, factors, row, cols, room, y, u, v);
}

void convertrow(rowpairs* p, void* y, void* u, void* v)
{
    p->readline(p);
    const void* row = p->conv->conv.depth > 8 ? static_cast<const void*>(&p->deeprows[0]) : p->rows[0];
    convertline(*p->conv, p->factors, row, p->image.cols, {p->line, {p->scratch[0], p->scratch[1], p->scratch[2]}}, y,
                u, v);
}

void rowpairsinit(rowpairs* p, int cols, bool planes)
{
    *p = {};
    // Room for pixels whichever way reads them.
    p->rows[0] = pm_allocrow(cols, 3);
    p->rows[1] = pm_allocrow(cols, 3);
    if (planes) {
        p->own.y[0] = static_cast<gray*>(pm_allocrow(cols, 1));
        p->own.y[1] = static_cast<gray*>(pm_allocrow(cols, 1));
        p->own.u = static_cast<gray*>(pm_allocrow(cols, 1));
        p->own.v = static_cast<gray*>(pm_allocrow(cols, 1));
        p->out = p->own;
    }
}

void rowpairsfree(rowpairs* p)
{
    for (void* row : {p->rows[0], p->rows[1], static_cast<void*>(p->own.y[0]), static_cast<void*>(p->own.y[1]),
                      static_cast<void*>(p->own.u), static_cast<void*>(p->own.v), static_cast<void*>(p->samples),
                      static_cast<void*>(p->widescale), static_cast<void*>(p->deepstore[0]),
                      static_cast<void*>(p->deepstore[1]), static_cast<void*>(p->line), p->scratch[0], p->scratch[1], p->scratch[2]})
        pm_freerow(row);
    *p = {};
}

void rowpairsstart(rowpairs* p, FILE* in, const pam_header& image, bool fast, const converter& conv)
{
    p->in = in;
    p->w2 = image.cols & ~1;
    p->conv = &conv;
    // A row for convertrow, doubled or padded, and what its kernel runs
    // leave over: two rows of luma of the doubled width, in words.
    if (conv.conv.chroma != 420 && !p->line) {
        if (image.cols > (INT_MAX - 4) / 4)
            pm_fail(pm_kind::memory, "out of memory allocating a row");
        p->line = static_cast<pixel*>(pm_allocrow(2 * image.cols + 2, sizeof(pixel)));
        for (void*& s : p->scratch)
            s = pm_allocrow(4 * image.cols + 4, sizeof(uint16_t));
    }
    header as;
    if (conv.conv.depth > 8)
        choosedeep(p, image, fast);
    else if (asheader(image, &as))
        choosebyte(p, as, fast);
    else
        choosewide(p, image, fast);
}

pam_header pamof(const header& image)
{
    const int depth = image.format == ppm_format || image.format == rppm_format ? 3 : 1;
    return {image.format, image.cols, image.rows, depth, image.maxval, depth};
}

int rowpaircount(const header& image)
{
    return image.cols > 0 && image.rows > 0 ? image.rows / 2 : 0;
}

// Room for a row of memory: a size_t count, failing as the C API's other
// allocations do.
static void* memoryroom(size_t count, size_t size)
{
    void* row = std::malloc(std::max<size_t>(count * size, 1));  // count is under 2^30, size at most 8
    if (!row)
        throw std::bad_alloc();
    return row;
}

void rowpairsmemory(rowpairs* p, const memoryrows& rows, const converter& conv)
{
    const size_t cols = static_cast<size_t>(rows.cols);
    if (cols > p->memorycols || !p->rows[0]) {
        rowpairsfree(p);
        p->rows[0] = memoryroom(cols, sizeof(pixel));
        p->rows[1] = memoryroom(cols, sizeof(pixel));
        p->memorycols = cols;
    }
    const size_t room = p->memorycols;
    const format& f = conv.conv;
    if (f.depth > 8)
        for (uint16_t*& row : p->deepstore)
            if (!row)
                row = static_cast<uint16_t*>(memoryroom(3 * room, sizeof(uint16_t)));
    if (f.chroma != 420 && !p->line) {
        p->line = static_cast<pixel*>(memoryroom(2 * room + 2, sizeof(pixel)));
        for (void*& s : p->scratch)
            s = memoryroom(4 * room + 4, sizeof(uint16_t));
    }
    p->conv = &conv;
    p->w2 = rows.cols & ~1;
    p->memory = rows;
    // One-byte pixels and gray levels convert as a raw pixmap's and
    // graymap's rows do; two-byte samples scale through the wide table.
    if (rows.bytes == 1)
        choosebyte(p, {rows.cols, 0, static_cast<gray>(rows.maxval), rows.depth >= 3 ? rppm_format : rpgm_format},
                   true);
    else
        makewidescale(p, static_cast<int>(rows.maxval));
    if (f.depth > 8)
        p->factors = makedeepfactors(f, rows.maxval);
}

// Row r of a pair above 8 bits: its samples capped, in deepstore[r].
static void memorydeep(rowpairs* p, const unsigned char* row, int r)
{
    const memoryrows& m = p->memory;
    const size_t cols = static_cast<size_t>(m.cols), depth = static_cast<size_t>(m.depth);
    const bool colour = m.depth >= 3;
    uint16_t* planes = p->deepstore[r];
    p->deeprows[r] = colour ? deepsamples{planes, planes + cols, planes + 2 * cols} : deepsamples{planes, planes, planes};
    if (m.bytes == 1) {
        spreadbytes(*p->conv, row, cols, depth, colour, m.maxval, planes);
        return;
    }
    const uint16_t* s = reinterpret_cast<const uint16_t*>(row);
    spread(cols, depth, colour, static_cast<uint16_t>(m.maxval), planes, [s](size_t i) { return s[i]; });
}

// The first cols columns of a row at depth 8 as pixels, scaled through the
// table of its sample size; gray as three equal samples.
static void memorypixels(const rowpairs* p, const unsigned char* row, size_t cols, pixel* out)
{
    const memoryrows& m = p->memory;
    const size_t step = static_cast<size_t>(m.depth);
    if (m.depth >= 3) {
        if (m.bytes == 1)
            scalepixels(row, step, cols, p->scale, out);
        else
            scalepixels(reinterpret_cast<const uint16_t*>(row), step, cols, p->widescale, out);
        return;
    }
    const gray* table = m.bytes == 1 ? p->scale : p->widescale;
    for (size_t col = 0; col < cols; ++col) {
        const gray g = m.bytes == 1 ? table[row[col * step]] : table[reinterpret_cast<const uint16_t*>(row)[col * step]];
        out[col] = {g, g, g};
    }
}

void convertmemorypair(rowpairs* p, const unsigned char* upper, const unsigned char* lower, void* y0, void* y1,
                       void* u, void* v)
{
    const memoryrows& m = p->memory;
    if (p->conv->conv.depth > 8) {
        memorydeep(p, upper, 0);
        memorydeep(p, lower, 1);
        convertdeep(*p->conv, p->factors, p->deeprows[0], p->deeprows[1], p->w2, static_cast<uint16_t*>(y0),
                    static_cast<uint16_t*>(y1), static_cast<uint16_t*>(u), static_cast<uint16_t*>(v));
        return;
    }
    const rowpair out = {{static_cast<gray*>(y0), static_cast<gray*>(y1)}, static_cast<gray*>(u), static_cast<gray*>(v)};
    pixel* const scratch[2] = {static_cast<pixel*>(p->rows[0]), static_cast<pixel*>(p->rows[1])};
    if (m.bytes == 1 && (m.depth == 3 || m.depth == 1)) {
        convertraw(*p, upper, lower, out, scratch);
        return;
    }
    const size_t w2 = static_cast<size_t>(p->w2), step = static_cast<size_t>(m.depth);
    if (m.depth >= 3) {
        memorypixels(p, upper, w2, scratch[0]);
        memorypixels(p, lower, w2, scratch[1]);
        convertpixels(*p->conv, scratch[0], scratch[1], p->w2, out.y[0], out.y[1], out.u, out.v);
        return;
    }
    // Gray and alpha: each gray level's luma, as the wide ways take it.
    gray* grays[2] = {static_cast<gray*>(p->rows[0]), static_cast<gray*>(p->rows[1])};
    const unsigned char* rows[2] = {upper, lower};
    for (int r = 0; r < 2; ++r) {
        if (m.bytes == 1)
            scalegrays(rows[r], step, w2, p->scale, grays[r]);
        else
            scalegrays(reinterpret_cast<const uint16_t*>(rows[r]), step, w2, p->widescale, grays[r]);
    }
    grayrowpairconvert(grays[0], grays[1], p->w2, p->conv->graylumas, out.y[0], out.y[1], out.u, out.v);
}

void convertmemoryrow(rowpairs* p, const unsigned char* row, void* y, void* u, void* v)
{
    const int cols = p->memory.cols;
    const void* ready;
    if (p->conv->conv.depth > 8) {
        memorydeep(p, row, 0);
        ready = &p->deeprows[0];
    } else {
        memorypixels(p, row, static_cast<size_t>(cols), static_cast<pixel*>(p->rows[0]));
        ready = p->rows[0];
    }
    convertline(*p->conv, p->factors, ready, cols, {p->line, {p->scratch[0], p->scratch[1], p->scratch[2]}}, y, u, v);
}

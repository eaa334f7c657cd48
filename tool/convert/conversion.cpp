#include "conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.h"
#include "isas.h"
#include "reference.h"
#include "variants_kernel.h"

namespace {

int indexof(const format& conv)
{
    return variantindex(conv.matrix, conv.fullrange, conv.nearest);
}

// The staged reference of the identity matrix at 8-bit 4:2:0, for the gray
// lumas: its frames are 4:4:4 alone and never take this step.
template <bool full, bool nearest>
void identityrowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    format conv;
    conv.matrix = matrixidentity, conv.fullrange = full, conv.nearest = nearest;
    const pixel* const rows[2] = {upper, lower};
    gray* const y[2] = {yupper, ylower};
    referencerows(stagesof(conv, 255), rows, 2, w2, y, u, v);
}

rowpairfn* const identityreferences[4] = {identityrowpair<false, false>, identityrowpair<false, true>,
                                          identityrowpair<true, false>, identityrowpair<true, true>};

// The staged reference of colour space index at 8-bit 4:2:0, centre-sited.
template <int index>
void stagedrowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    const pixel* const rows[2] = {upper, lower};
    gray* const y[2] = {yupper, ylower};
    referencerows(stagesof(allspaces()[index], 255), rows, 2, w2, y, u, v);
}

// pm420's own conversion keeps its block conversion, which the staged
// reference is proved equal to.
rowpairfn* const references[variantcount] = {
    rowpairconvert,
    stagedrowpair<1>,
    stagedrowpair<2>,
    stagedrowpair<3>,
    stagedrowpair<4>,
    stagedrowpair<5>,
    stagedrowpair<6>,
    stagedrowpair<7>,
    stagedrowpair<8>,
    stagedrowpair<9>,
    stagedrowpair<10>,
    stagedrowpair<11>,
};

// Each conversion's builds: pm420's own for the default, the colour-space
// kernel compiled for each instruction set for the rest.
std::span<const build<rowpairfns>> buildsof(int index)
{
    static const auto spaces = [] {
        std::array<buildlist<rowpairfns>, variantcount> l;
        for (int i = 1; i < variantcount; ++i)
            l[static_cast<size_t>(i)] =
                partof(variantkernels(), [i](const variantfns& f) { return f.run[i] ? rowpairfns{f.run[i], 2} : rowpairfns{}; });
        return l;
    }();
    return index == 0 ? rowpairkernels() : spaces[static_cast<size_t>(index)];
}

// The plan's steps. An 8-bit row pair: the kernel's columns, the portable
// build for those its step leaves over; left-sited, the differences again.
void pixelpairs(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u,
                gray* v)
{
    const int wide = w2 - w2 % c.fused.pairs.step;
    c.fused.pairs.run(upper, lower, wide, yupper, ylower, u, v);
    if (wide < w2)
        c.fused.rest(upper + wide, lower + wide, w2 - wide, yupper + wide, ylower + wide, u + wide / 2, v + wide / 2);
}

// The lower row the sited differences weigh: top-left-sited, the upper row
// again, a row converted alone (siting.h).
template <typename row>
row sitedlower(const converter& c, row upper, row lower)
{
    return c.conv.siting == sitingtopleft ? upper : lower;
}

void sitedpixelpairs(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower,
                     gray* u, gray* v)
{
    pixelpairs(c, upper, lower, w2, yupper, ylower, u, v);
    c.fused.sited(upper, sitedlower(c, upper, lower), w2, u, v);
}

// Left-sited with a row kernel: the lumas alone, then the sited
// differences, each computed once.
void lumasitedpixelpairs(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper,
                         gray* ylower, gray* u, gray* v)
{
    c.fused.rowline(upper, w2, yupper, nullptr, nullptr);
    c.fused.rowline(lower, w2, ylower, nullptr, nullptr);
    c.fused.sited(upper, sitedlower(c, upper, lower), w2, u, v);
}

void deeppairs(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower, int w2,
               uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    c.fused.deep(f, upper, lower, w2, yupper, ylower, u, v);
}

// Left-sited: the lumas alone, since the sited differences are all that is
// wanted.
void siteddeeppairs(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower, int w2,
                    uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    c.fused.deepline(f, upper, w2, 400, yupper, nullptr, nullptr);
    c.fused.deepline(f, lower, w2, 400, ylower, nullptr, nullptr);
    c.fused.deepsited(f, upper, sitedlower(c, upper, lower), w2, u, v);
}

// A row above 8 bits, by the row kernel.
void deeprow(const converter& c, const deepfactors& f, const void* row, int cols, const rowline&, void* y, void* u,
             void* v)
{
    const deepsamples& samples = *static_cast<const deepsamples*>(row);
    c.fused.deepline(f, samples, cols, c.conv.chroma, static_cast<uint16_t*>(y), static_cast<uint16_t*>(u),
                     static_cast<uint16_t*>(v));
}

// Left-sited 4:2:2 above 8 bits: the luma alone, then the row as both rows
// of a pair.
void siteddeeprow(const converter& c, const deepfactors& f, const void* row, int cols, const rowline&, void* y, void* u,
                  void* v)
{
    const deepsamples& samples = *static_cast<const deepsamples*>(row);
    c.fused.deepline(f, samples, cols & ~1, 400, static_cast<uint16_t*>(y), nullptr, nullptr);
    c.fused.deepsited(f, samples, samples, cols & ~1, static_cast<uint16_t*>(u), static_cast<uint16_t*>(v));
}

// A row of the identity matrix, 4:4:4 at any depth.
void identityrow(const converter& c, const deepfactors& f, const void* row, int cols, const rowline&, void* y, void* u,
                 void* v)
{
    if (c.conv.depth > 8)
        c.fused.identitydeep(f, *static_cast<const deepsamples*>(row), cols, static_cast<uint16_t*>(y),
                             static_cast<uint16_t*>(u), static_cast<uint16_t*>(v));
    else
        c.fused.identityline(static_cast<const pixel*>(row), cols, static_cast<gray*>(y), static_cast<gray*>(u),
                             static_cast<gray*>(v));
}

// 8-bit 4:2:2 by its row kernel.
void pixelpairrow(const converter& c, const deepfactors&, const void* row, int cols, const rowline&, void* y, void* u,
                  void* v)
{
    c.fused.row422(static_cast<const pixel*>(row), cols & ~1, static_cast<gray*>(y), static_cast<gray*>(u),
                   static_cast<gray*>(v));
}

// 8-bit 4:4:4 and mono by the row kernel.
void pixelrow(const converter& c, const deepfactors&, const void* row, int cols, const rowline&, void* y, void* u,
              void* v)
{
    const bool differences = c.conv.chroma == 444;
    c.fused.rowline(static_cast<const pixel*>(row), cols, static_cast<gray*>(y), differences ? static_cast<gray*>(u) : nullptr,
                    differences ? static_cast<gray*>(v) : nullptr);
}

// Left-sited 8-bit 4:2:2 with a row kernel: its luma alone, not the centred
// differences the sited ones would overwrite.
void sitedpixelrow(const converter& c, const deepfactors&, const void* row, int cols, const rowline&, void* y, void* u,
                   void* v)
{
    const pixel* pixels = static_cast<const pixel*>(row);
    c.fused.rowline(pixels, cols & ~1, static_cast<gray*>(y), nullptr, nullptr);
    c.fused.left422(pixels, cols & ~1, static_cast<gray*>(u), static_cast<gray*>(v));
}

// The row laid out for the 8-bit row-pair step: every pixel twice for
// 4:4:4, the last one repeated to an even width for mono; 4:2:2 takes the
// row as it is.
int layline(const pixel* row, int cols, int chroma, pixel* line)
{
    if (chroma == 444) {
        for (int col = 0; col < cols; ++col)
            line[2 * col] = line[2 * col + 1] = row[col];
        return 2 * cols;
    }
    if (chroma == 422)
        return cols & ~1;
    std::memcpy(line, row, sizeof(pixel) * static_cast<size_t>(cols));
    if (cols % 2)
        line[cols] = row[cols - 1];
    return cols + cols % 2;
}

// Any 8-bit row through the row-pair step, as a pair of itself.
void pairedpixelrow(const converter& c, const deepfactors&, const void* pixels, int cols, const rowline& room, void* y,
                    void* u, void* v)
{
    const pixel* row = static_cast<const pixel*>(pixels);
    const int chroma = c.conv.chroma;
    const int n = layline(row, cols, chroma, room.line);
    const pixel* in = chroma == 422 ? row : room.line;
    gray* ys = static_cast<gray*>(room.scratch[0]);
    gray* us = static_cast<gray*>(room.scratch[1]);
    gray* vs = static_cast<gray*>(room.scratch[2]);
    // The samples are the stream's already where they went through linear
    // light: the plan's row pairs take them as they are.
    pixelpairstep* const pairs = c.colour ? c.colourpairs : c.pixelpairs;
    if (chroma == 444) {
        pairs(c, in, in, n, ys, ys + n, static_cast<gray*>(u), static_cast<gray*>(v));
        for (int col = 0; col < cols; ++col)
            static_cast<gray*>(y)[col] = ys[2 * col];
    } else if (chroma == 422) {
        pairs(c, in, in, n, static_cast<gray*>(y), ys, static_cast<gray*>(u), static_cast<gray*>(v));
    } else {
        pairs(c, in, in, n, ys, ys + n, us, vs);
        std::memcpy(y, ys, static_cast<size_t>(cols));
    }
}

// The steps and the formats each serves, the first that serves a format
// taken. A step runs the fused kernels chooseconverter put in the
// converter, or the plain references where it put those; the row kernels
// at depth 8 are fused kernels alone, with no reference slot of their own.
struct planstep {
    bool (*serves)(const format& conv, bool rowkernel);
    pixelpairstep* pixelpairs;
    deeppairstep* deeppairs;
    rowstep* rows;
};

// Left or top-left: the sited differences.
bool left(const format& conv)
{
    return conv.siting != sitingcenter;
}

const planstep plan[] = {
    {[](const format& conv, bool) { return conv.matrix == matrixidentity; }, pixelpairs, deeppairs, identityrow},
    {[](const format& conv, bool) { return conv.depth > 8 && left(conv); }, sitedpixelpairs, siteddeeppairs,
     siteddeeprow},
    {[](const format& conv, bool) { return conv.depth > 8; }, pixelpairs, deeppairs, deeprow},
    {[](const format& conv, bool rowkernel) { return rowkernel && left(conv) && conv.chroma == 422; },
     lumasitedpixelpairs, siteddeeppairs, sitedpixelrow},
    {[](const format& conv, bool rowkernel) { return rowkernel && left(conv); }, lumasitedpixelpairs, siteddeeppairs,
     pairedpixelrow},
    {[](const format& conv, bool) { return left(conv); }, sitedpixelpairs, siteddeeppairs, pairedpixelrow},
    {[](const format& conv, bool rowkernel) { return rowkernel && (conv.chroma == 444 || conv.chroma == 400); },
     pixelpairs, deeppairs, pixelrow},
    {[](const format& conv, bool rowkernel) { return rowkernel && conv.chroma == 422; }, pixelpairs, deeppairs,
     pixelpairrow},
    {[](const format&, bool) { return true; }, pixelpairs, deeppairs, pairedpixelrow},
};

// Where the samples go through linear light: each step converts them into
// rows of this thread's, the stream's primaries and transfer, and runs the
// plan's step on those; 8-bit pixels are 0..255, deep samples of the
// image's maxval become 0..65535.
struct colourrows {
    std::vector<pixel> pixels[2];
    std::vector<uint16_t> samples[2];
    std::vector<uint16_t> planes[3];
};

thread_local colourrows colourroom;

// A row grown to n: where memory runs out that is a fatal report like any
// other (the C API's status, the programs' message), never an exception
// that ends a thread.
template <typename T>
T* grown(std::vector<T>& row, size_t n)
{
    if (row.size() < n)
        try {
            row.resize(n);
        } catch (const std::bad_alloc&) {
            pm_fail(pm_kind::memory, "out of memory allocating a row");
        }
    return row.data();
}

void colourline(const colourmap& m, const pixel* in, int cols, pixel* out)
{
    const size_t n = static_cast<size_t>(cols);
    uint16_t* r = grown(colourroom.planes[0], 2 * n);
    uint16_t* g = grown(colourroom.planes[1], 2 * n);
    uint16_t* b = grown(colourroom.planes[2], 2 * n);
    for (size_t i = 0; i < n; ++i)
        r[i] = in[i].r, g[i] = in[i].g, b[i] = in[i].b;
    colourpixels(m, r, g, b, 255, n, r + n, g + n, b + n);
    for (size_t i = 0; i < n; ++i)
        out[i] = {static_cast<gray>(r[n + i]), static_cast<gray>(g[n + i]), static_cast<gray>(b[n + i])};
}

const pixel* colourpixelrow(const converter& c, const pixel* in, int cols, int which)
{
    pixel* row = grown(colourroom.pixels[which], static_cast<size_t>(cols));
    colourline(*c.colour, in, cols, row);
    return row;
}

deepsamples colourdeeprow(const converter& c, const deepfactors& f, const deepsamples& in, int cols, int which)
{
    const size_t n = static_cast<size_t>(cols);
    uint16_t* out = grown(colourroom.samples[which], 3 * n);
    const unsigned maxval = static_cast<unsigned>(f.ydivisor / 65536);
    colourpixels(*c.colour, in.r, in.g, in.b, maxval, n, out, out + n, out + 2 * n);
    return {out, out + n, out + 2 * n};
}

void colourpixelpairs(const converter& c, const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower,
                      gray* u, gray* v)
{
    c.colourpairs(c, colourpixelrow(c, upper, w2, 0), colourpixelrow(c, lower, w2, 1), w2, yupper, ylower, u, v);
}

void colourdeeppairs(const converter& c, const deepfactors& f, deepsamples upper, deepsamples lower, int w2,
                     uint16_t* yupper, uint16_t* ylower, uint16_t* u, uint16_t* v)
{
    c.colourdeep(c, c.colourfactors, colourdeeprow(c, f, upper, w2, 0), colourdeeprow(c, f, lower, w2, 1), w2, yupper,
                 ylower, u, v);
}

void colourrow(const converter& c, const deepfactors& f, const void* row, int cols, const rowline& room, void* y,
               void* u, void* v)
{
    if (c.conv.depth > 8) {
        const deepsamples samples = colourdeeprow(c, f, *static_cast<const deepsamples*>(row), cols, 0);
        c.colourrows(c, c.colourfactors, &samples, cols, room, y, u, v);
    } else {
        c.colourrows(c, f, colourpixelrow(c, static_cast<const pixel*>(row), cols, 0), cols, room, y, u, v);
    }
}

}  // namespace

void colourconvert(const colourmap& m, const pixel* in, int cols, pixel* out)
{
    colourline(m, in, cols, out);
}

rowpairfn* referencekernel(const format& conv)
{
    if (conv.matrix == matrixidentity)
        return identityreferences[conv.fullrange * 2 + conv.nearest];
    return references[indexof(conv)];
}

PM420_BUILDS(variantfns, variantkernels)

std::span<const build<rowpairfns>> builtkernels(const format& conv)
{
    return buildsof(indexof(conv));
}

void chooseconverter(converter* out, const format& conv, bool fast)
{
    rowpairfn* reference = referencekernel(conv);
    converter::kernels& k = out->fused;
    k.pairs = {"reference", reference, 2, 0};
    k.rest = reference;
    out->conv = conv;
    k.deep = deepreference;
    const bool left = conv.siting != sitingcenter;
    k.sited = left ? sitedreference(conv) : nullptr;
    k.deepsited = !left ? nullptr : conv.siting == sitingtopleft ? deeptopleftreference
                                                                 : deepsitedreference;
    k.deepline = deeplinereference;
    k.rowline = nullptr;
    const int identity = identityvariant(conv.fullrange, conv.nearest);
    k.identityline = identitylinereferences[identity];
    k.identitydeep = identitydeepreference;
    k.row422 = nullptr;
    k.left422 = nullptr;
    out->deepbytes = deepbytesreference;
    out->deepwords = deepwordsreference;
    if (fast) {
        const std::span<const build<rowpairfns>> run = runnable(builtkernels(conv));
        k.pairs = {run.back().set->name, run.back().fns.run, run.back().fns.step, run.back().set->needs};
        k.rest = run.front().fns.run;
        const deepfns& deep = widest(deepkernels()).fns;
        k.deep = deep.run;
        k.deepline = deep.line;
        k.rowline = widest(rowlinekernels(conv)).fns;
        k.row422 = widest(rowpairlinekernels(conv)).fns;
        out->deepbytes = deep.bytes;
        out->deepwords = deep.words;
        if (left) {
            k.sited = widest(sitedkernels(conv)).fns;
            k.left422 = widest(sitedlinekernels(conv)).fns;
            k.deepsited = widest(deepsitedkernels()).fns.run;
        }
        const identityfns& ident = widest(identitykernels()).fns;
        k.identityline = ident.line[identity];
        k.identitydeep = ident.deep;
        if (conv.matrix == matrixidentity) {
            // Its row pairs, which the gray lumas alone take, are the
            // reference's: the colour spaces' kernels have other weights.
            k.pairs = {"reference", reference, 2, 0};
            k.rest = reference;
            k.rowline = nullptr;
        }
    }
    for (const planstep& step : plan)
        if (step.serves(conv, k.rowline != nullptr)) {
            out->pixelpairs = step.pixelpairs;
            out->deeppairs = step.deeppairs;
            out->rows = step.rows;
            break;
        }
    out->colour = nullptr;
    if (convertscolour(conv)) {
        out->colour = &colourmapof(conv);
        out->colourpairs = std::exchange(out->pixelpairs, colourpixelpairs);
        out->colourdeep = std::exchange(out->deeppairs, colourdeeppairs);
        out->colourrows = std::exchange(out->rows, colourrow);
        if (conv.depth > 8)
            out->colourfactors = makedeepfactors(conv, 65535);
    }
    // The reference conversion of a gray block, one per level, in the
    // stream's transfer.
    for (int g = 0; g < 256; ++g) {
        gray s = static_cast<gray>(g);
        if (out->colour && conv.depth == 8) {
            const pixel level = {s, s, s};
            pixel as;
            colourline(*out->colour, &level, 1, &as);
            s = as.r;
        }
        const pixel p[2] = {{s, s, s}, {s, s, s}};
        gray y[2], yl[2], u, v;
        reference(p, p, 2, y, yl, &u, &v);
        out->graylumas[g] = y[0];
    }
}

void pinrowpairs(converter* out, const build<rowpairfns>& pairs)
{
    chooseconverter(out, format{}, true);
    out->fused.pairs = {pairs.set->name, pairs.fns.run, pairs.fns.step, pairs.set->needs};
    out->fused.rest = rowpairkernels().front().fns.run;
}

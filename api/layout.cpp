// Formats, the layouts of their frames, and the checks of the planes a
// caller gives for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "context.h"

namespace capi {

// Each value must be one the header names, and left and top-left siting are for the
// subsampled formats, as pm420y4m has them.
int takeformat(pm420_ctx* ctx, const pm420_format* f, format* conv)
{
    // A caller built before the primaries and transfer came gives the
    // smaller size, and their defaults.
    if (!f || f->size < offsetof(pm420_format, input_primaries))
        return fail(ctx, PM420_ERR_ARGUMENT, "the format is null or its size is not set");
    pm420_format colour = {};
    pm420_format_init(&colour);
    if (f->size >= sizeof(pm420_format))
        colour = *f;
    // A struct filled by hand and zeroed past the older fields says nothing of the white.
    if (colour.white_nits == 0)
        colour.white_nits = 203;
    const auto primaries = [](int p) { return p == 0 || p == 1 || p == 9 || p == 12; };
    const auto transfer = [](int t) { return t == 0 || t == 1 || t == 8 || t == 13 || t == 16 || t == 18; };
    if (!primaries(colour.input_primaries) || !primaries(colour.primaries) || !transfer(colour.input_transfer) ||
        !transfer(colour.transfer) || colour.white_nits < 1 || colour.white_nits > 10000)
        return fail(ctx, PM420_ERR_ARGUMENT,
                    "not a format: input primaries %d, input transfer %d, primaries %d, transfer %d, white %d cd/m2",
                    colour.input_primaries, colour.input_transfer, colour.primaries, colour.transfer,
                    colour.white_nits);
    const bool known = (f->matrix == 601 || f->matrix == 709 || f->matrix == 2020 || f->matrix == PM420_MATRIX_IDENTITY) && (f->range == 0 || f->range == 1) &&
                       (f->rounding == 0 || f->rounding == 1) &&
                       (f->depth == 8 || f->depth == 10 || f->depth == 12 || f->depth == 16) &&
                       (f->chroma == 420 || f->chroma == 422 || f->chroma == 444 || f->chroma == 400) &&
                       (f->siting == 0 || f->siting == 1 || f->siting == 2);
    if (!known)
        return fail(ctx, PM420_ERR_ARGUMENT,
                    "not a format: matrix %d, range %d, rounding %d, depth %d, chroma %d, siting %d", f->matrix,
                    f->range, f->rounding, f->depth, f->chroma, f->siting);
    format taken = *conv;
    taken.matrix = f->matrix;
    taken.fullrange = f->range == PM420_RANGE_FULL;
    taken.nearest = f->rounding == PM420_ROUND_NEAREST;
    taken.depth = f->depth;
    taken.chroma = f->chroma;
    taken.siting = f->siting == PM420_SITING_LEFT      ? sitingleft
                   : f->siting == PM420_SITING_TOPLEFT ? sitingtopleft
                                                       : sitingcenter;
    if (formatrefusal(taken) && taken.matrix == matrixidentity && taken.chroma != 444)
        return fail(ctx, PM420_ERR_ARGUMENT, "the identity matrix is for 4:4:4, not chroma %d", f->chroma);
    if (formatrefusal(taken))
        return fail(ctx, PM420_ERR_ARGUMENT, "%s siting is for 4:2:0 and 4:2:2, not chroma %d",
                    f->siting == PM420_SITING_TOPLEFT ? "top-left" : "left", f->chroma);
    taken.inprimaries = colour.input_primaries;
    taken.intransfer = colour.input_transfer;
    taken.primaries = colour.primaries;
    taken.transfer = colour.transfer;
    taken.whitenits = colour.white_nits;
    if (const char* refusal = colourrefusal(taken))
        return fail(ctx, PM420_ERR_ARGUMENT, "%s", refusal);
    // The tables are made here, where running out of memory is a status.
    if (convertscolour(taken))
        try {
            colourmapof(taken);
        } catch (const std::bad_alloc&) {
            return fail(ctx, PM420_ERR_MEMORY, "out of memory");
        }
    *conv = taken;
    return PM420_OK;
}

namespace {

// The planes of a frame as planesof has them, and pm420y4m writes them.
// False, with layout untouched, when a plane or the frame has more bytes
// than a size_t counts.
bool layoutfor(const format& conv, uint32_t width, uint32_t height, pm420_layout* layout)
{
    geometry g;
    if (!planesof(conv, width, height, &g))
        return false;
    pm420_layout l = {};
    l.size = sizeof(pm420_layout);
    for (int k = 0; k < 3; ++k) {
        l.width[k] = g.width[k];
        l.height[k] = g.height[k];
        l.plane_bytes[k] = g.planebytes[k];
    }
    l.sample_bytes = g.samplebytes;
    l.frame_bytes = g.framebytes;
    *layout = l;
    return true;
}

// Null stays null: the planes of a frame with nothing to write need not
// point anywhere.
unsigned char* bytesat(void* plane, ptrdiff_t row, ptrdiff_t stride)
{
    return plane ? static_cast<unsigned char*>(plane) + row * stride : nullptr;
}

}  // namespace
// The rows of unit k of planes (a row pair for 4:2:0, a row otherwise):
// two luma rows (the second only for 4:2:0) and a row of each difference
// (none for mono).
void unitrows(const format& conv, const pm420_planes& p, uint32_t k, void* at[4])
{
    const ptrdiff_t unit = static_cast<ptrdiff_t>(k), luma = blockheight(conv) * unit;
    at[0] = bytesat(p.data[0], luma, p.stride[0]);
    at[1] = blockheight(conv) == 2 ? bytesat(p.data[0], luma + 1, p.stride[0]) : nullptr;
    at[2] = hasdifferences(conv) ? bytesat(p.data[1], unit, p.stride[1]) : nullptr;
    at[3] = hasdifferences(conv) ? bytesat(p.data[2], unit, p.stride[2]) : nullptr;
}

// The most bytes that the rows of one plane or image may span, from the
// lowest byte to the highest: 2^48 (256 TiB, more than any machine's
// memory), or what a pointer difference holds where that is less. Rows
// farther apart are no caller's buffer but a stride gone wrong, and the
// addresses they make need not exist.
constexpr uintptr_t widestspan = static_cast<uintptr_t>(std::min<uint64_t>(uint64_t{1} << 48, PTRDIFF_MAX));

// Whether rows rows of rowbytes each (both at least 1), the first at first
// and each stride bytes after the one before, can lie in one buffer: the
// stride's magnitude no less than a row, and every row's bytes at
// addresses, all within widestspan, with no offset that overflows and no
// address that wraps around. Every row offset the calls make is then a
// product no larger than the span.
rowfit fitrows(const void* first, ptrdiff_t stride, uint32_t rows, size_t rowbytes)
{
    // Negated unsigned, so that PTRDIFF_MIN has a magnitude too.
    const uintptr_t step = stride < 0 ? uintptr_t{0} - static_cast<uintptr_t>(stride) : static_cast<uintptr_t>(stride);
    if (step < rowbytes)
        return rowfit::narrow;
    uintptr_t reach, span;  // from the first row to the last; from the lowest byte to the highest
    if (__builtin_mul_overflow(step, uintptr_t{rows - 1}, &reach) || __builtin_add_overflow(reach, rowbytes, &span) ||
        span > widestspan)
        return rowfit::beyond;
    const uintptr_t at = reinterpret_cast<uintptr_t>(first);
    const bool wraps = stride < 0 ? at < reach || rowbytes - 1 > UINTPTR_MAX - at : span - 1 > UINTPTR_MAX - at;
    return wraps ? rowfit::beyond : rowfit::fits;
}

// Planes that hold a frame of layout: the pointers set where there is
// anything to write, rows no narrower than the plane's, all of them within
// reach, and two-byte samples aligned.
int checkplanes(pm420_ctx* ctx, const pm420_planes* planes, const pm420_layout& l)
{
    if (!planes)
        return fail(ctx, PM420_ERR_ARGUMENT, "the planes are null");
    for (int k = 0; k < 3; ++k) {
        if (l.plane_bytes[k] == 0)
            continue;
        const size_t row = size_t{l.width[k]} * l.sample_bytes;  // within plane_bytes, which fits
        if (!planes->data[k])
            return fail(ctx, PM420_ERR_ARGUMENT, "plane %d is null", k);
        switch (fitrows(planes->data[k], planes->stride[k], l.height[k], row)) {
        case rowfit::narrow:
            return fail(ctx, PM420_ERR_ARGUMENT, "plane %d's stride %td is less than its row of %zu bytes", k,
                        planes->stride[k], row);
        case rowfit::beyond:
            return fail(ctx, PM420_ERR_ARGUMENT, "plane %d's %u rows %td bytes apart reach beyond any buffer", k,
                        l.height[k], planes->stride[k]);
        case rowfit::fits:
            break;
        }
        if (l.sample_bytes == 2 && (reinterpret_cast<uintptr_t>(planes->data[k]) % 2 != 0 || planes->stride[k] % 2 != 0))
            return fail(ctx, PM420_ERR_ARGUMENT, "plane %d's 16-bit samples must be aligned to two bytes", k);
    }
    return PM420_OK;
}

// The layout of the frames ctx writes for an image of width x height, or a
// failure for a frame whose size no size_t holds.
int framelayout(pm420_ctx* ctx, uint32_t width, uint32_t height, pm420_layout* layout)
{
    if (!layoutfor(ctx->conv, width, height, layout))
        return fail(ctx, PM420_ERR_ARGUMENT, "a frame of %ux%u in this format has more bytes than a size_t counts",
                    width, height);
    return PM420_OK;
}

}  // namespace capi

using namespace capi;

extern "C" {

void pm420_format_init_size(pm420_format* format, size_t size)
{
    if (!format || size < sizeof format->size)
        return;
    const pm420_format full = {std::min(size, sizeof(pm420_format)),
                               PM420_MATRIX_BT601,
                               PM420_RANGE_LIMITED,
                               PM420_ROUND_FLOOR,
                               8,
                               PM420_CHROMA_420,
                               PM420_SITING_CENTER,
                               PM420_PRIMARIES_UNSTATED,
                               PM420_TRANSFER_UNSTATED,
                               PM420_PRIMARIES_UNSTATED,
                               PM420_TRANSFER_UNSTATED,
                               203};
    std::memcpy(format, &full, full.size);
}

void(pm420_format_init)(pm420_format* format)
{
    pm420_format_init_size(format, offsetof(pm420_format, input_primaries));
}

int pm420_layout_of(const pm420_format* given, uint32_t width, uint32_t height, pm420_layout* layout)
{
    pm420_ctx* unused = new (std::nothrow) pm420_ctx{};  // for the message, which this call does not keep
    if (!unused)
        return PM420_ERR_MEMORY;
    format conv;
    const int status = takeformat(unused, given, &conv);
    delete unused;
    if (status != PM420_OK)
        return status;
    if (!layout || layout->size < sizeof(pm420_layout))
        return PM420_ERR_ARGUMENT;
    return layoutfor(conv, width, height, layout) ? PM420_OK : PM420_ERR_ARGUMENT;
}

int pm420_frame_layout(pm420_ctx* ctx, uint32_t width, uint32_t height, pm420_layout* layout)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (!layout || layout->size < sizeof(pm420_layout))
        return fail(ctx, PM420_ERR_ARGUMENT, "the layout is null or its size is not set");
    return framelayout(ctx, width, height, layout);
}

void pm420_planes_tight(const pm420_layout* layout, void* frame, pm420_planes* planes)
{
    if (!layout || !planes)
        return;
    unsigned char* at = static_cast<unsigned char*>(frame);
    for (int k = 0; k < 3; ++k) {
        // Mono has no colour planes at all.
        const bool absent = k > 0 && layout->width[k] == 0 && layout->height[k] == 0;
        planes->data[k] = absent ? nullptr : at;
        planes->stride[k] = static_cast<ptrdiff_t>(size_t{layout->width[k]} * layout->sample_bytes);
        if (at)
            at += layout->plane_bytes[k];
    }
}

}  // extern "C"

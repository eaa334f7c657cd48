// Caller images converted into planes, whole or a unit at a time, through
// the core's row-pair source over their rows.
#include <climits>
#include <cstdint>

#include "context.h"

namespace capi {
namespace {

// The largest width the core's rows take: three bytes a column within int.
constexpr uint32_t widest = INT_MAX / 4;

// An image that converts to an empty frame need not point anywhere. Its
// frame's layout is left in *l.
int checkimage(pm420_ctx* ctx, const pm420_image* image, pm420_layout* l)
{
    if (!image || image->size < sizeof(pm420_image))
        return fail(ctx, PM420_ERR_ARGUMENT, "the image is null or its size is not set");
    if (image->layout < PM420_GRAY || image->layout > PM420_RGBA)
        return fail(ctx, PM420_ERR_ARGUMENT, "layout %d is none of gray, gray and alpha, RGB or RGBA",
                    image->layout);
    if (image->bits != 8 && image->bits != 16)
        return fail(ctx, PM420_ERR_ARGUMENT, "%d bits a sample: 8 or 16 are taken", image->bits);
    if (image->maxval == 0 || image->maxval > (image->bits == 8 ? 255u : 65535u))
        return fail(ctx, PM420_ERR_ARGUMENT, "maxval %u does not fit %d-bit samples", image->maxval, image->bits);
    if (image->width > widest || image->height > widest)
        return fail(ctx, PM420_ERR_ARGUMENT, "an image of %ux%u is too large", image->width, image->height);
    if (const int status = framelayout(ctx, image->width, image->height, l); status != PM420_OK)
        return status;
    if (l->frame_bytes == 0)
        return PM420_OK;
    size_t rowbytes;
    if (__builtin_mul_overflow(size_t{image->width}, static_cast<size_t>(image->layout) * static_cast<size_t>(image->bits / 8),
                               &rowbytes))
        return fail(ctx, PM420_ERR_ARGUMENT, "an image of %ux%u is too large", image->width, image->height);
    if (!image->data)
        return fail(ctx, PM420_ERR_ARGUMENT, "the image's data is null");
    switch (fitrows(image->data, image->stride, image->height, rowbytes)) {
    case rowfit::narrow:
        return fail(ctx, PM420_ERR_ARGUMENT, "the image's stride %td is less than its row of %zu bytes",
                    image->stride, rowbytes);
    case rowfit::beyond:
        return fail(ctx, PM420_ERR_ARGUMENT, "the image's %u rows %td bytes apart reach beyond any buffer",
                    image->height, image->stride);
    case rowfit::fits:
        break;
    }
    if (image->bits == 16 &&
        (reinterpret_cast<uintptr_t>(image->data) % 2 != 0 || image->stride % 2 != 0))
        return fail(ctx, PM420_ERR_ARGUMENT, "16-bit samples must be aligned to two bytes");
    return PM420_OK;
}

// The tables and rows an image of this kind needs, made before any unit.
void prepare(pm420_ctx* ctx, const pm420_image& image)
{
    const memoryrows rows = {static_cast<int>(image.width), image.layout, image.bits / 8, image.maxval};
    const memoryrows& had = ctx->buffers.memory;
    if (ctx->buffersready && had.cols == rows.cols && had.depth == rows.depth && had.bytes == rows.bytes &&
        had.maxval == rows.maxval)
        return;
    ctx->buffersready = false;  // until every table is made: an allocation may fail on the way
    rowpairsmemory(&ctx->buffers, rows, ctx->cv);
    ctx->buffersready = true;
}

const unsigned char* imagerow(const pm420_image& image, ptrdiff_t row)
{
    return static_cast<const unsigned char*>(image.data) + row * image.stride;
}

// The units of a caller's image: row pairs for 4:2:0, rows otherwise.
uint32_t unitsof(const format& conv, const pm420_image& image)
{
    return image.height / static_cast<uint32_t>(blockheight(conv));
}

// Unit k of a caller's image into its rows of planes.
void convertany(pm420_ctx* ctx, const pm420_image& image, uint32_t k, const pm420_planes& planes)
{
    void* at[4];
    unitrows(ctx->conv, planes, k, at);
    const ptrdiff_t unit = static_cast<ptrdiff_t>(k);
    if (ctx->conv.chroma == 420)
        convertmemorypair(&ctx->buffers, imagerow(image, 2 * unit), imagerow(image, 2 * unit + 1), at[0], at[1], at[2],
                          at[3]);
    else
        convertmemoryrow(&ctx->buffers, imagerow(image, unit), at[0], at[2], at[3]);
}

}  // namespace
}  // namespace capi

using namespace capi;

extern "C" {

void pm420_image_init(pm420_image* image)
{
    if (!image)
        return;
    *image = {};
    image->size = sizeof(pm420_image);
    image->layout = PM420_RGB;
    image->bits = 8;
    image->maxval = 255;
}

int pm420_convert(pm420_ctx* ctx, const pm420_image* image, const pm420_planes* planes)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    pm420_layout l = {};
    int status = checkimage(ctx, image, &l);
    if (status == PM420_OK)
        status = checkplanes(ctx, planes, l);
    if (status != PM420_OK || l.frame_bytes == 0)
        return status;
    return guarded(ctx, [&] {
        prepare(ctx, *image);
        for (uint32_t k = 0; k < unitsof(ctx->conv, *image); ++k)
            convertany(ctx, *image, k, *planes);
        return PM420_OK;
    });
}

int pm420_convert_rowpair(pm420_ctx* ctx, const pm420_image* image, uint32_t pair, const pm420_planes* planes)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    pm420_layout l = {};
    int status = checkimage(ctx, image, &l);
    if (status == PM420_OK)
        status = checkplanes(ctx, planes, l);
    if (status != PM420_OK)
        return status;
    if (pair >= unitsof(ctx->conv, *image))
        return fail(ctx, PM420_ERR_ARGUMENT, "%s %u of an image of %u rows", ctx->conv.chroma == 420 ? "row pair" : "row",
                    pair, image->height);
    if (l.frame_bytes == 0)
        return PM420_OK;
    return guarded(ctx, [&] {
        prepare(ctx, *image);
        convertany(ctx, *image, pair, *planes);
        return PM420_OK;
    });
}

}  // extern "C"

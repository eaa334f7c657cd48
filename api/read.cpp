// The reader: portable maps from memory or the caller's callback, read by
// the library's readers through a FILE of glibc's fopencookie and converted
// by the core's row-pair source, a unit at a time.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "context.h"
#include "convert.h"

namespace capi {

void closereader(pm420_ctx* ctx)
{
    if (ctx->in)
        std::fclose(ctx->in);
    rowpairsfree(&ctx->pairs);
    ctx->in = nullptr;
    ctx->open = false;
    ctx->failure = PM420_OK;
    ctx->src = {};
    ctx->started = false;
    ctx->images = 0;
    ctx->pairscols = -1;
    ctx->pair = 0;
    ctx->lastrowread = false;
}

// The units of the current image: its row pairs for 4:2:0, its rows
// otherwise; none when it has no columns.
int unitcount(const pm420_ctx* ctx)
{
    if (ctx->conv.chroma == 420)
        return rowpaircount(ctx->pairs.image);
    return ctx->image.cols > 0 ? ctx->image.rows : 0;
}

namespace {

ssize_t readsource(void* cookie, char* buffer, size_t count)
{
    source* s = static_cast<source*>(cookie);
    // A failed callback is a read error whatever errno it left: an EINTR
    // would read as a read to go on with.
    if (s->failed) {
        errno = EIO;
        return -1;
    }
    if (!s->read) {
        const size_t n = std::min(count, s->size - s->pos);
        if (n == 0)
            return 0;  // memory of no bytes may be null, which memcpy must not see
        std::memcpy(buffer, s->data + s->pos, n);
        s->pos += n;
        return static_cast<ssize_t>(n);
    }
    const ptrdiff_t n = s->read(s->user, buffer, count);
    if (n < 0 || static_cast<size_t>(n) > count) {
        s->failed = true;
        errno = EIO;
        return -1;
    }
    return n;
}

// Enough for the input's buffer to hold a few row pairs of a wide raster,
// which the raw ways then convert in place.
constexpr size_t bufferbytes = 1 << 18;

int openreader(pm420_ctx* ctx, const source& src, const pm420_limits* limits)
{
    if (limits && limits->size < sizeof(pm420_limits))
        return fail(ctx, PM420_ERR_ARGUMENT, "the limits' size is not set");
    closereader(ctx);
    if (limits)
        ctx->limits = *limits;
    else
        pm420_limits_init(&ctx->limits);
    ctx->src = src;
    ctx->in = fopencookie(&ctx->src, "r", {readsource, nullptr, nullptr, nullptr});
    if (!ctx->in || std::setvbuf(ctx->in, nullptr, _IOFBF, bufferbytes) != 0) {
        closereader(ctx);
        return fail(ctx, PM420_ERR_MEMORY, "out of memory opening the reader");
    }
    ctx->open = true;
    return PM420_OK;
}

int checkreader(pm420_ctx* ctx, bool image)
{
    if (!ctx->open)
        return fail(ctx, PM420_ERR_STATE, "no reader is open");
    if (ctx->failure != PM420_OK)
        return ctx->failure;  // the message stays the failure's
    if (image && !ctx->started)
        return fail(ctx, PM420_ERR_STATE, "no image's header has been read");
    return PM420_OK;
}

// The raster's bytes as a raw image stores them, in *bytes; false when
// they are more than 64 bits count, and so beyond any limit.
bool rasterbytes(const pam_header& image, uint64_t* bytes)
{
    const uint64_t cols = static_cast<uint64_t>(image.cols), rows = static_cast<uint64_t>(image.rows);
    if (image.format == pbm_format || image.format == rpbm_format)
        return !__builtin_mul_overflow((cols + 7) / 8, rows, bytes);
    const uint64_t sample = static_cast<uint64_t>(image.depth) * (image.maxval > 255 ? 2 : 1);
    return !__builtin_mul_overflow(cols, rows, bytes) && !__builtin_mul_overflow(*bytes, sample, bytes);
}

// Reads and converts the next unit into its rows at (as unitrows gives
// them), or into the context's own rows when at is null: an image of one
// column converts none in 4:2:0 and 4:2:2, yet its rows are read, and the
// planes, which may be null then, are not where they go.
void readunit(pm420_ctx* ctx, void* const given[4])
{
    void* at[4];
    const bool narrow = ctx->image.cols < 2 && (ctx->conv.chroma == 420 || ctx->conv.chroma == 422);
    for (int i = 0; i < 4; ++i)
        at[i] = given && !narrow ? given[i] : ctx->sink.data() + static_cast<size_t>(i) * (size_t(ctx->pairscols) + 2);
    if (ctx->conv.chroma != 420) {
        convertrow(&ctx->pairs, at[0], ctx->conv.chroma == 400 ? nullptr : at[2],
                   ctx->conv.chroma == 400 ? nullptr : at[3]);
    } else if (ctx->conv.depth > 8) {
        ctx->pairs.deepout = {{static_cast<uint16_t*>(at[0]), static_cast<uint16_t*>(at[1])},
                              static_cast<uint16_t*>(at[2]),
                              static_cast<uint16_t*>(at[3])};
        rowpairsnext(&ctx->pairs);
    } else {
        ctx->pairs.out = {{static_cast<gray*>(at[0]), static_cast<gray*>(at[1])}, static_cast<gray*>(at[2]), static_cast<gray*>(at[3])};
        rowpairsnext(&ctx->pairs);
    }
}

// Reads what is left of the current image, as pm420y4m does before the
// next: the remaining units, and the odd last row that 4:2:0 leaves.
void finishimage(pm420_ctx* ctx)
{
    for (; ctx->pair < unitcount(ctx); ++ctx->pair)
        readunit(ctx, nullptr);
    if (ctx->conv.chroma == 420 && ctx->image.cols > 0 && ctx->image.rows % 2 && !ctx->lastrowread)
        rowpairsskiprow(&ctx->pairs);
}

int nextimage(pm420_ctx* ctx, pm420_header* out)
{
    if (ctx->started) {
        finishimage(ctx);
        ++ctx->images;  // what follows the image is the next one's, for the messages
        if (!pam_nextimage(ctx->in)) {
            --ctx->images;
            ctx->started = false;
            ctx->failure = PM420_END;  // nothing follows: every later read is the end too
            return PM420_END;
        }
    } else {
        ++ctx->images;
        ctx->started = true;
    }
    pam_header& image = ctx->image;
    pam_readinit(ctx->in, &image);
    refusemaxvalzero(image.maxval);
    const pm420_limits& l = ctx->limits;
    uint64_t bytes;
    const bool counted = rasterbytes(image, &bytes);
    if (static_cast<uint64_t>(image.cols) > l.max_width || static_cast<uint64_t>(image.rows) > l.max_height ||
        !counted || bytes > l.max_bytes) {
        fail(ctx, PM420_ERR_LIMIT, "image %ld: %dx%d of %s%llu bytes is beyond the limits of %ux%u and %llu bytes",
             ctx->images, image.cols, image.rows, counted ? "" : "more than ",
             static_cast<unsigned long long>(counted ? bytes : UINT64_MAX), l.max_width, l.max_height,
             static_cast<unsigned long long>(l.max_bytes));
        return ctx->failure = PM420_ERR_LIMIT;
    }
    if (ctx->pairscols != image.cols) {
        rowpairsfree(&ctx->pairs);
        ctx->pairscols = -1;
        rowpairsinit(&ctx->pairs, image.cols, false);
        ctx->sink.assign(4 * (static_cast<size_t>(image.cols) + 2), 0);
        ctx->pairscols = image.cols;
    }
    rowpairsstart(&ctx->pairs, ctx->in, image, true, ctx->cv);
    ctx->pair = 0;
    ctx->lastrowread = false;

    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    out->format = image.format - 'P' * 256 - '0';
    out->width = static_cast<uint32_t>(image.cols);
    out->height = static_cast<uint32_t>(image.rows);
    out->maxval = static_cast<uint32_t>(image.maxval);
    out->depth = image.depth;
    out->channels = image.channels;
    const char* type = image.tupletype                                             ? image.tupletype
                       : image.format == pbm_format || image.format == rpbm_format ? "BLACKANDWHITE"
                       : image.channels == 3                                       ? "RGB"
                                                                                   : "GRAYSCALE";
    std::snprintf(out->tuple_type, sizeof out->tuple_type, "%s", type);
    const auto note = [](bool set, unsigned bit) { return set ? bit : 0u; };
    out->notes = note(image.cols % 2, PM420_NOTE_ODD_WIDTH) | note(image.rows % 2, PM420_NOTE_ODD_HEIGHT) |
                 note(image.depth > image.channels, PM420_NOTE_ALPHA);
    return PM420_OK;
}

}  // namespace
}  // namespace capi

using namespace capi;

extern "C" {

void pm420_limits_init(pm420_limits* limits)
{
    if (!limits)
        return;
    *limits = {sizeof(pm420_limits), 65536, 65536, uint64_t{1} << 30};
}

int pm420_open_memory(pm420_ctx* ctx, const void* data, size_t size, const pm420_limits* limits)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    if (!data && size > 0)
        return fail(ctx, PM420_ERR_ARGUMENT, "the data is null");
    return openreader(ctx, {static_cast<const unsigned char*>(data), size, 0, nullptr, nullptr, false}, limits);
}

int pm420_open_callback(pm420_ctx* ctx, pm420_read_fn read, void* user, const pm420_limits* limits)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    if (!read)
        return fail(ctx, PM420_ERR_ARGUMENT, "the read callback is null");
    return openreader(ctx, {nullptr, 0, 0, read, user, false}, limits);
}

void pm420_close(pm420_ctx* ctx)
{
    if (ctx)
        closereader(ctx);
}

int pm420_next_image(pm420_ctx* ctx, pm420_header* header)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    if (!header || header->size < sizeof(pm420_header))
        return fail(ctx, PM420_ERR_ARGUMENT, "the header is null or its size is not set");
    const int status = checkreader(ctx, false);
    if (status != PM420_OK)
        return status;
    return guarded(ctx, [&] { return nextimage(ctx, header); });
}

int pm420_read_rowpair(pm420_ctx* ctx, const pm420_planes* planes)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    int status = checkreader(ctx, true);
    if (status != PM420_OK)
        return status;
    if (ctx->pair >= unitcount(ctx))
        return PM420_END;
    pm420_layout l = {};
    status = framelayout(ctx, static_cast<uint32_t>(ctx->image.cols), static_cast<uint32_t>(blockheight(ctx->conv)), &l);
    if (status == PM420_OK)
        status = checkplanes(ctx, planes, l);
    if (status != PM420_OK)
        return status;
    return guarded(ctx, [&] {
        void* at[4];
        unitrows(ctx->conv, *planes, 0, at);
        readunit(ctx, at);
        ++ctx->pair;
        return PM420_OK;
    });
}

int pm420_read_frame(pm420_ctx* ctx, const pm420_planes* planes)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    int status = checkreader(ctx, true);
    if (status != PM420_OK)
        return status;
    const int units = unitcount(ctx);
    if (ctx->pair >= units)
        return PM420_OK;
    pm420_layout l = {};
    status = framelayout(ctx, static_cast<uint32_t>(ctx->image.cols), static_cast<uint32_t>(ctx->image.rows), &l);
    if (status == PM420_OK)
        status = checkplanes(ctx, planes, l);
    if (status != PM420_OK)
        return status;
    return guarded(ctx, [&] {
        for (; ctx->pair < units; ++ctx->pair) {
            void* at[4];
            unitrows(ctx->conv, *planes, static_cast<uint32_t>(ctx->pair), at);
            readunit(ctx, at);
        }
        return PM420_OK;
    });
}

}  // extern "C"

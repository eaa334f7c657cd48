// The C API over the programs' own core: the library's readers on a FILE
// of the caller's bytes, the row-pair source (over that FILE, and over the
// rows of a caller's image) and the converter that chooseconverter picks. A
// fatal report of the readers reaches the context through the thread's hook,
// with its kind, and unwinds to the call's boundary here, where it becomes
// the kind's status.
#include "pm420.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "conversion.h"
#include "convert.h"
#include "pm.h"
#include "rowpairs.h"

namespace {

// Where the input comes from: memory or the caller's callback, read by the
// library's readers through a FILE of glibc's fopencookie, so that the one
// path of the programs reads it.
struct source {
    const unsigned char* data;
    size_t size, pos;
    pm420_read_fn read;
    void* user;
    bool failed;  // the callback said it failed: a read error, not an end
};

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

}  // namespace

struct pm420_ctx {
    char message[512];
    format conv;
    converter cv;

    // Caller buffers: the core's row-pair source over rows of memory, and
    // whether its tables and rows are made for buffers.memory in the
    // format set now.
    rowpairs buffers;
    bool buffersready;

    // The reader.
    bool open;
    int failure;  // a failed reader's status, repeated by every later call
    source src;
    FILE* in;
    pm420_limits limits;
    bool started;  // an image's header has been read
    long images;   // images read so far
    pam_header image;
    rowpairs pairs;  // allocated for pairscols columns
    int pairscols;
    int pair;                    // the next unit of the image: a row pair for 4:2:0, a row otherwise
    std::vector<uint16_t> sink;  // four rows of pairscols + 2 words, for what no plane takes
    bool lastrowread;            // the odd last row was read before a change to 4:2:0
};

namespace {

// The report that is unwinding on this thread: its message, and its
// status from the kind its raiser gave it.
thread_local char fatalmessage[512];
thread_local int fatalstatus;

int statusof(pm_kind kind)
{
    switch (kind) {
    case pm_kind::truncated:
        return PM420_ERR_TRUNCATED;
    case pm_kind::io:
        return PM420_ERR_READ;  // the one file the library reads is the caller's source
    case pm_kind::memory:
        return PM420_ERR_MEMORY;
    case pm_kind::damaged:
        break;
    }
    return PM420_ERR_DAMAGED;
}

void takereport(pm_kind kind, const char* format, va_list args)
{
    std::vsnprintf(fatalmessage, sizeof fatalmessage, format, args);
    fatalstatus = statusof(kind);
}

int fail(pm420_ctx* ctx, int status, const char* text, ...) __attribute__((format(printf, 3, 4)));

int fail(pm420_ctx* ctx, int status, const char* text, ...)
{
    va_list args;
    va_start(args, text);
    std::vsnprintf(ctx->message, sizeof ctx->message, text, args);
    va_end(args);
    return status;
}

// Runs body with the library's fatal path ending here: a report becomes the
// context's message and status, and memory exhausted in the standard
// library becomes PM420_ERR_MEMORY. The reader that a report interrupted is
// left failed, since its stream stands somewhere inside the image.
template <typename body>
int guarded(pm420_ctx* ctx, body run)
{
    pm_fatalhook = takereport;
    int status;
    try {
        status = run();
    } catch (const pm_fatalunwind&) {
        status = fatalstatus;
        if (ctx->open && ctx->started)
            fail(ctx, status, "image %ld: %s", ctx->images, fatalmessage);
        else
            fail(ctx, status, "%s", fatalmessage);
        if (ctx->open)
            ctx->failure = status;
    } catch (const std::bad_alloc&) {
        status = fail(ctx, PM420_ERR_MEMORY, "out of memory");
        if (ctx->open)
            ctx->failure = status;
    }
    pm_fatalhook = nullptr;
    return status;
}

// PM420_CPU naming no instruction set makes every call on a context that
// returns a status fail, as it makes the programs refuse to start: the
// caller learns of it at once, instead of running other code than asked.
int refusedcpu(pm420_ctx* ctx)
{
    const char* problem = pm_cpuproblem();
    return problem ? fail(ctx, PM420_ERR_ARGUMENT, "%s", problem) : PM420_OK;
}

// Each value must be one the header names, and left siting is for the
// subsampled formats, as pm420y4m has them.
int takeformat(pm420_ctx* ctx, const pm420_format* f, format* conv)
{
    if (!f || f->size < sizeof(pm420_format))
        return fail(ctx, PM420_ERR_ARGUMENT, "the format is null or its size is not set");
    const bool known = (f->matrix == 601 || f->matrix == 709 || f->matrix == 2020) && (f->range == 0 || f->range == 1) &&
                       (f->rounding == 0 || f->rounding == 1) &&
                       (f->depth == 8 || f->depth == 10 || f->depth == 12 || f->depth == 16) &&
                       (f->chroma == 420 || f->chroma == 422 || f->chroma == 444 || f->chroma == 400) &&
                       (f->siting == 0 || f->siting == 1);
    if (!known)
        return fail(ctx, PM420_ERR_ARGUMENT,
                    "not a format: matrix %d, range %d, rounding %d, depth %d, chroma %d, siting %d", f->matrix,
                    f->range, f->rounding, f->depth, f->chroma, f->siting);
    if (f->siting == PM420_SITING_LEFT && (f->chroma == 444 || f->chroma == 400))
        return fail(ctx, PM420_ERR_ARGUMENT, "left siting is for 4:2:0 and 4:2:2, not chroma %d", f->chroma);
    conv->matrix = f->matrix;
    conv->fullrange = f->range == PM420_RANGE_FULL;
    conv->nearest = f->rounding == PM420_ROUND_NEAREST;
    conv->depth = f->depth;
    conv->chroma = f->chroma;
    conv->siting = f->siting == PM420_SITING_LEFT ? sitingleft : sitingcenter;
    return PM420_OK;
}

// The planes of a frame, as pm420y4m lays them out: 4:2:0 and 4:2:2 drop
// an odd last column, 4:2:0 an odd last row too; 4:4:4 and mono keep both.
// False, with layout untouched, when a plane or the frame has more bytes
// than a size_t counts (16-bit 4:4:4 of 2^32 - 1 square is 6 x 2^64 bytes).
bool layoutfor(const format& conv, uint32_t width, uint32_t height, pm420_layout* layout)
{
    const bool halfwide = conv.chroma == 420 || conv.chroma == 422;
    const uint32_t w = halfwide ? width & ~1u : width, h = conv.chroma == 420 ? height & ~1u : height;
    pm420_layout l = {};
    l.size = sizeof(pm420_layout);
    l.width[0] = w;
    l.height[0] = h;
    if (conv.chroma != 400) {
        l.width[1] = l.width[2] = halfwide ? w / 2 : w;
        l.height[1] = l.height[2] = conv.chroma == 420 ? h / 2 : h;
    }
    l.sample_bytes = conv.depth > 8 ? 2 : 1;
    for (int k = 0; k < 3; ++k)
        if (__builtin_mul_overflow(size_t{l.width[k]}, size_t{l.height[k]}, &l.plane_bytes[k]) ||
            __builtin_mul_overflow(l.plane_bytes[k], size_t{l.sample_bytes}, &l.plane_bytes[k]) ||
            __builtin_add_overflow(l.frame_bytes, l.plane_bytes[k], &l.frame_bytes))
            return false;
    *layout = l;
    return true;
}

// Null stays null: the planes of a frame with nothing to write need not
// point anywhere.
unsigned char* bytesat(void* plane, ptrdiff_t row, ptrdiff_t stride)
{
    return plane ? static_cast<unsigned char*>(plane) + row * stride : nullptr;
}

// The rows of unit k of planes (a row pair for 4:2:0, a row otherwise):
// two luma rows (the second only for 4:2:0) and a row of each difference
// (none for mono).
void unitrows(const format& conv, const pm420_planes& p, uint32_t k, void* at[4])
{
    const ptrdiff_t unit = static_cast<ptrdiff_t>(k), luma = conv.chroma == 420 ? 2 * unit : unit;
    at[0] = bytesat(p.data[0], luma, p.stride[0]);
    at[1] = conv.chroma == 420 ? bytesat(p.data[0], luma + 1, p.stride[0]) : nullptr;
    at[2] = conv.chroma == 400 ? nullptr : bytesat(p.data[1], unit, p.stride[1]);
    at[3] = conv.chroma == 400 ? nullptr : bytesat(p.data[2], unit, p.stride[2]);
}

// The most bytes that the rows of one plane or image may span, from the
// lowest byte to the highest: 2^48 (256 TiB, more than any machine's
// memory), or what a pointer difference holds where that is less. Rows
// farther apart are no caller's buffer but a stride gone wrong, and the
// addresses they make need not exist.
constexpr uintptr_t widestspan = static_cast<uintptr_t>(std::min<uint64_t>(uint64_t{1} << 48, PTRDIFF_MAX));

enum class rowfit { fits,
                    narrow,
                    beyond };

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
    return conv.chroma == 420 ? image.height / 2 : image.height;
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

// The units of the current image: its row pairs for 4:2:0, its rows
// otherwise; none when it has no columns.
int unitcount(const pm420_ctx* ctx)
{
    if (ctx->conv.chroma == 420)
        return rowpaircount(ctx->pairs.image);
    return ctx->image.cols > 0 ? ctx->image.rows : 0;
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

extern "C" {

int pm420_version(void)
{
    return PM420_VERSION;
}

const char* pm420_version_string(void)
{
    return "1.0.0";
}

const char* pm420_strstatus(int status)
{
    switch (status) {
    case PM420_OK:
        return "ok";
    case PM420_END:
        return "end of input";
    case PM420_ERR_ARGUMENT:
        return "invalid argument";
    case PM420_ERR_UNSUPPORTED:
        return "unsupported format";
    case PM420_ERR_STATE:
        return "call out of order";
    case PM420_ERR_TRUNCATED:
        return "truncated input";
    case PM420_ERR_DAMAGED:
        return "damaged input";
    case PM420_ERR_LIMIT:
        return "beyond the limits";
    case PM420_ERR_READ:
        return "read callback failed";
    case PM420_ERR_MEMORY:
        return "out of memory";
    default:
        return "unknown status";
    }
}

void pm420_format_init(pm420_format* format)
{
    if (!format)
        return;
    *format = {sizeof(pm420_format), PM420_MATRIX_BT601, PM420_RANGE_LIMITED, PM420_ROUND_FLOOR, 8,
               PM420_CHROMA_420, PM420_SITING_CENTER};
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

pm420_ctx* pm420_create(void)
{
    pm420_ctx* ctx = new (std::nothrow) pm420_ctx{};
    if (!ctx)
        return nullptr;
    chooseconverter(&ctx->cv, ctx->conv, true);
    pm420_limits_init(&ctx->limits);
    ctx->pairscols = -1;
    return ctx;
}

void pm420_destroy(pm420_ctx* ctx)
{
    if (!ctx)
        return;
    closereader(ctx);
    rowpairsfree(&ctx->buffers);
    delete ctx;
}

const char* pm420_errmsg(const pm420_ctx* ctx)
{
    return ctx ? ctx->message : "no context";
}

int pm420_set_format(pm420_ctx* ctx, const pm420_format* given)
{
    if (!ctx)
        return PM420_ERR_ARGUMENT;
    if (const int refused = refusedcpu(ctx))
        return refused;
    format conv;
    const int status = takeformat(ctx, given, &conv);
    if (status != PM420_OK)
        return status;
    // The image being read goes on from the same row in units of the new
    // format; a row pair cannot begin at an odd row.
    const bool reading = ctx->open && ctx->started && ctx->failure == PM420_OK;
    if (reading && (conv.chroma == 420) != (ctx->conv.chroma == 420)) {
        if (conv.chroma != 420) {
            // Every row, the odd last one too, when it was read before.
            ctx->pair = ctx->lastrowread ? (ctx->image.cols > 0 ? ctx->image.rows : 0) : 2 * ctx->pair;
            ctx->lastrowread = false;
        } else if (ctx->pair == unitcount(ctx)) {
            ctx->pair = rowpaircount(ctx->pairs.image);
            ctx->lastrowread = true;
        } else if (ctx->pair % 2) {
            return fail(ctx, PM420_ERR_STATE, "row %d is odd: no row pair of 4:2:0 begins there", ctx->pair);
        } else {
            ctx->pair /= 2;
        }
    }
    ctx->conv = conv;
    chooseconverter(&ctx->cv, conv, true);
    // The tables of gray levels hold the old conversion's lumas, the
    // factors its numbers.
    ctx->buffersready = false;
    // The image being read goes on in the new format: its tables are made again.
    if (ctx->open && ctx->started && ctx->failure == PM420_OK)
        return guarded(ctx, [&] {
            rowpairsstart(&ctx->pairs, ctx->in, ctx->image, true, ctx->cv);
            return PM420_OK;
        });
    return PM420_OK;
}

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
    if (pair >= (ctx->conv.chroma == 420 ? image->height / 2 : image->height))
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
    status = framelayout(ctx, static_cast<uint32_t>(ctx->image.cols), ctx->conv.chroma == 420 ? 2 : 1, &l);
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

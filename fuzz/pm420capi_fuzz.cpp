// The in-process fuzz target of the C API: a stream of images in memory,
// read through pm420_open_memory frame by frame and again through a read
// callback of a few bytes at a time pair by pair. Both must give the same
// frames, the same status and the same message; every failure must be a
// status the header names with a message; nothing may leak. The input's
// bytes are converted as a caller's image too, whole and by row pairs,
// which must agree, and with a stride no buffer's rows are apart, which
// must be refused. The input's size picks the format of both.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pm420.h"

namespace {

struct Run {
    std::string frames;
    int status;
    std::string message;
};

struct Feed {
    const uint8_t* data;
    size_t size, pos;
};

ptrdiff_t feed(void* user, void* buffer, size_t count)
{
    Feed* f = static_cast<Feed*>(user);
    const size_t n = std::min({count, size_t{5}, f->size - f->pos});
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<ptrdiff_t>(n);
}

void fail(const char* what)
{
    std::fprintf(stderr, "pm420capi-fuzz: %s\n", what);
    std::abort();
}

// Depth, chroma and siting of the format of an input of size bytes.
pm420_format formatfor(size_t size)
{
    static const int formats[][2] = {{8, PM420_CHROMA_420}, {10, PM420_CHROMA_420}, {8, PM420_CHROMA_444}, {16, PM420_CHROMA_422}, {8, PM420_CHROMA_MONO}, {12, PM420_CHROMA_444}};
    pm420_format f;
    pm420_format_init(&f);
    f.depth = formats[size % 6][0];
    f.chroma = formats[size % 6][1];
    const bool subsampled = f.chroma == PM420_CHROMA_420 || f.chroma == PM420_CHROMA_422;
    f.siting = subsampled && size / 6 % 2 ? PM420_SITING_LEFT : PM420_SITING_CENTER;
    return f;
}

// Luma rows of one unit of the row-pair calls: a pair for 4:2:0, a row otherwise.
size_t lumarows(const pm420_format& f)
{
    return f.chroma == PM420_CHROMA_420 ? 2 : 1;
}

Run readall(pm420_ctx* ctx, const pm420_format& f, bool bypairs)
{
    Run run;
    pm420_header h{};
    h.size = sizeof h;
    while ((run.status = pm420_next_image(ctx, &h)) == PM420_OK) {
        pm420_layout l{};
        l.size = sizeof l;
        if (pm420_layout_of(&f, h.width, h.height, &l) != PM420_OK)
            fail("no layout for the format");
        pm420_layout own{};
        own.size = sizeof own;
        if (pm420_frame_layout(ctx, h.width, h.height, &own) != PM420_OK || own.frame_bytes != l.frame_bytes ||
            std::memcmp(own.plane_bytes, l.plane_bytes, sizeof l.plane_bytes) != 0)
            fail("the context's layout is not its format's");
        std::vector<uint16_t> frame(l.frame_bytes / 2 + 1);  // aligned for 16-bit samples
        pm420_planes p;
        pm420_planes_tight(&l, frame.data(), &p);
        if (!bypairs) {
            run.status = pm420_read_frame(ctx, &p);
        } else {
            for (uint32_t pair = 0;; ++pair) {
                pm420_planes at = p;
                for (int k = 0; k < 3; ++k)
                    if (p.data[k])
                        at.data[k] = static_cast<unsigned char*>(p.data[k]) +
                                     (k ? 1 : lumarows(f)) * pair * size_t(p.stride[k]);
                run.status = pm420_read_rowpair(ctx, &at);
                if (run.status == PM420_END) {
                    run.status = PM420_OK;
                    break;
                }
                if (run.status != PM420_OK)
                    break;
            }
        }
        if (run.status != PM420_OK)
            break;
        run.frames.append(reinterpret_cast<const char*>(frame.data()), l.frame_bytes);
    }
    if (run.status < PM420_ERR_MEMORY || run.status == PM420_OK || run.status > PM420_END)
        fail("a status the header does not name");
    if (run.status != PM420_END && pm420_errmsg(ctx)[0] == '\0')
        fail("a failure without a message");
    run.message = pm420_errmsg(ctx);
    return run;
}

// The input's bytes as a caller's image, its layout and width from the
// first bytes.
void convertbytes(pm420_ctx* ctx, const pm420_format& f, const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    pm420_image image;
    pm420_image_init(&image);
    image.layout = 1 + data[0] % 4;
    image.bits = data[0] & 4 ? 16 : 8;
    image.maxval = data[1] == 0 ? 1u : image.bits == 8 ? data[1]
                                                       : data[1] * 257u;
    image.width = 1 + data[0] / 8;
    const size_t rowbytes = image.width * size_t(image.layout) * size_t(image.bits / 8);
    std::vector<uint16_t> copy((size + 1) / 2);  // aligned for 16-bit samples
    std::memcpy(copy.data(), data, size);
    image.height = uint32_t(size / rowbytes);
    image.data = copy.data();
    image.stride = ptrdiff_t(rowbytes);
    pm420_layout l{};
    l.size = sizeof l;
    pm420_layout_of(&f, image.width, image.height, &l);
    std::vector<uint16_t> whole(l.frame_bytes / 2 + 1), pairs(l.frame_bytes / 2 + 1);
    pm420_planes p;
    pm420_planes_tight(&l, whole.data(), &p);
    if (pm420_convert(ctx, &image, &p) != PM420_OK)
        fail(pm420_errmsg(ctx));
    pm420_planes_tight(&l, pairs.data(), &p);
    for (uint32_t pair = 0; pair < image.height / uint32_t(lumarows(f)); ++pair)
        if (pm420_convert_rowpair(ctx, &image, pair, &p) != PM420_OK)
            fail(pm420_errmsg(ctx));
    if (whole != pairs)
        fail("a frame converted whole differs from its row pairs");

    // A stride that no buffer's rows are apart, for the image or the luma
    // plane, is refused wherever a second row is reached, and harmless
    // where none is (even, for the alignment of 16-bit samples).
    static const ptrdiff_t wild[] = {PTRDIFF_MAX - 1, PTRDIFF_MIN, ptrdiff_t{1} << 62, -(ptrdiff_t{1} << 62),
                                     ptrdiff_t{1} << 48};
    const ptrdiff_t stride = wild[data[1] % 5];
    pm420_planes_tight(&l, pairs.data(), &p);
    pm420_image far = image;
    pm420_planes farplanes = p;
    const bool ofimage = data[1] / 5 % 2;
    (ofimage ? far.stride : farplanes.stride[0]) = stride;
    const bool reached = l.frame_bytes > 0 && (ofimage ? image.height : l.height[0]) >= 2;
    const int status = pm420_convert(ctx, &far, &farplanes);
    if (status != (reached ? PM420_ERR_ARGUMENT : PM420_OK))
        fail(reached ? "rows beyond any buffer are taken" : "a stride that reaches no second row is refused");
    if (!reached && pairs != whole)
        fail("a frame of one row differs with another stride");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pm420_ctx* ctx = pm420_create();
    if (!ctx)
        fail("no context");
    // Limits that keep a frame within what the fuzzer's memory allows.
    pm420_limits limits;
    pm420_limits_init(&limits);
    limits.max_bytes = 1 << 24;
    const pm420_format format = formatfor(size);
    if (pm420_set_format(ctx, &format) != PM420_OK)
        fail(pm420_errmsg(ctx));
    if (pm420_open_memory(ctx, data, size, &limits) != PM420_OK)
        fail(pm420_errmsg(ctx));
    const Run memory = readall(ctx, format, false);
    Feed f = {data, size, 0};
    if (pm420_open_callback(ctx, feed, &f, &limits) != PM420_OK)
        fail(pm420_errmsg(ctx));
    const Run callback = readall(ctx, format, true);
    if (memory.frames != callback.frames || memory.status != callback.status || memory.message != callback.message) {
        std::fprintf(stderr, "memory: %d %s\ncallback: %d %s\n", memory.status, memory.message.c_str(),
                     callback.status, callback.message.c_str());
        fail("memory and the callback disagree");
    }
    convertbytes(ctx, format, data, size);
    pm420_destroy(ctx);
    return 0;
}

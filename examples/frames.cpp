// frames INPUT OUTPUT, in C++: the file read whole into memory and its
// images converted from there; the same bytes as the C example's.
#include <pm420.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Converts every image of the input through one context into one reused frame buffer, appending
// each frame to the output. The first image fixes the size and the buffer; a later image of
// another size ends the program with an error. A single status runs through opening, header and
// frame calls, and only PM420_END counts as success. The unique_ptr with this deleter frees the
// context on every return.
struct destroy {
    void operator()(pm420_ctx* ctx) const { pm420_destroy(ctx); }
};

int failed(const char* what, const char* message)
{
    std::fprintf(stderr, "%s: %s\n", what, message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        return failed(argv[1], "cannot be opened");
    const std::vector<char> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return failed(argv[1], "cannot be read");
    std::ofstream out(argv[2], std::ios::binary);
    if (!out)
        return failed(argv[2], "cannot be created");

    // Declared after input, so it is destroyed first and never outlives the bytes it reads.
    std::unique_ptr<pm420_ctx, destroy> ctx(pm420_create());
    if (!ctx)
        return failed(argv[0], "out of memory");
    pm420_format format;
    pm420_format_init(&format);
    pm420_header header{};
    header.size = sizeof header;
    pm420_layout layout{};
    layout.size = sizeof layout;
    pm420_planes planes;
    std::vector<unsigned char> frame;
    uint32_t width = 0, height = 0;
    int status = pm420_open_memory(ctx.get(), input.data(), input.size(), nullptr);
    // A failed open or frame read stops the loop before the next header is asked for, leaving its
    // status for the check below.
    for (long images = 0; status == PM420_OK && (status = pm420_next_image(ctx.get(), &header)) == PM420_OK;) {
        if (images++ == 0) {
            width = header.width;
            height = header.height;
            status = pm420_layout_of(&format, width, height, &layout);
            if (status != PM420_OK)
                break;
            // Sized once only: a later resize could move the buffer and leave planes pointing at
            // freed memory.
            frame.resize(layout.frame_bytes + 1);  // one byte at least: an empty frame has planes too
            pm420_planes_tight(&layout, frame.data(), &planes);
        } else if (header.width != width || header.height != height) {
            std::fprintf(stderr, "%s: image %ld is %ux%u, not %ux%u\n", argv[1], images, unsigned{header.width},
                         unsigned{header.height}, unsigned{width}, unsigned{height});
            return 1;
        }
        status = pm420_read_frame(ctx.get(), &planes);
        // Writes frame_bytes, not frame.size(), which is one more.
        if (status == PM420_OK &&
            !out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(layout.frame_bytes)))
            return failed(argv[2], "cannot be written");
    }
    if (status != PM420_END)
        return failed(argv[1], *pm420_errmsg(ctx.get()) ? pm420_errmsg(ctx.get()) : pm420_strstatus(status));
    // Closing flushes what is still buffered, so a full disk may show only here.
    out.close();
    if (!out)
        return failed(argv[2], "cannot be written");
    return 0;
}

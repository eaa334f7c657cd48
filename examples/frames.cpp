// frames [OPTION VALUE]... INPUT OUTPUT, in C++: the options and the bytes
// of the C example's, from the file read whole into memory, each image
// converted a row pair at a time (a row at a time for 4:2:2, 4:4:4 and
// mono) into a buffer of that size, whose rows are written to their places
// in OUTPUT: a frame of any size takes the memory of two rows. OUTPUT must
// therefore be a file, whose planes are filled side by side. On a failure
// it is cut back to the frames completed before it, as pm420y4m leaves its
// output.
#include <pm420.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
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

// The values each option takes, and the member of the format each sets.
struct choice {
    const char* option;
    const char* value;
    int pm420_format::*member;
    int number;
};
const choice choices[] = {
    {"--matrix", "601", &pm420_format::matrix, PM420_MATRIX_BT601},
    {"--matrix", "709", &pm420_format::matrix, PM420_MATRIX_BT709},
    {"--matrix", "2020", &pm420_format::matrix, PM420_MATRIX_BT2020},
    {"--range", "limited", &pm420_format::range, PM420_RANGE_LIMITED},
    {"--range", "full", &pm420_format::range, PM420_RANGE_FULL},
    {"--rounding", "floor", &pm420_format::rounding, PM420_ROUND_FLOOR},
    {"--rounding", "nearest", &pm420_format::rounding, PM420_ROUND_NEAREST},
    {"--depth", "8", &pm420_format::depth, 8},
    {"--depth", "10", &pm420_format::depth, 10},
    {"--depth", "12", &pm420_format::depth, 12},
    {"--depth", "16", &pm420_format::depth, 16},
    {"--chroma", "420", &pm420_format::chroma, PM420_CHROMA_420},
    {"--chroma", "422", &pm420_format::chroma, PM420_CHROMA_422},
    {"--chroma", "444", &pm420_format::chroma, PM420_CHROMA_444},
    {"--chroma", "mono", &pm420_format::chroma, PM420_CHROMA_MONO},
    {"--siting", "center", &pm420_format::siting, PM420_SITING_CENTER},
    {"--siting", "left", &pm420_format::siting, PM420_SITING_LEFT},
    {"--siting", "topleft", &pm420_format::siting, PM420_SITING_TOPLEFT},
};

bool choose(pm420_format& format, const char* option, const char* value)
{
    for (const choice& c : choices)
        if (std::strcmp(option, c.option) == 0 && std::strcmp(value, c.value) == 0) {
            format.*c.member = c.number;
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    pm420_format format;
    pm420_format_init(&format);
    int arg = 1;
    for (; argc - arg > 2 && std::strncmp(argv[arg], "--", 2) == 0; arg += 2)
        if (!choose(format, argv[arg], argv[arg + 1])) {
            std::fprintf(stderr, "%s: %s %s is not an option it takes\n", argv[0], argv[arg], argv[arg + 1]);
            return 1;
        }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: %s [OPTION VALUE]... INPUT OUTPUT\n", argv[0]);
        return 1;
    }
    const char* const name = argv[arg];
    const char* const output = argv[arg + 1];
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return failed(name, "cannot be opened");
    const std::vector<char> input{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return failed(name, "cannot be read");
    std::ofstream out(output, std::ios::binary);
    if (!out)
        return failed(output, "cannot be created");

    std::unique_ptr<pm420_ctx, destroy> ctx(pm420_create());
    if (!ctx)
        return failed(argv[0], "out of memory");
    // The format of every frame the context converts, refused here if it
    // makes no sense (left siting with 4:4:4 or mono).
    if (pm420_set_format(ctx.get(), &format) != PM420_OK)
        return failed(argv[0], pm420_errmsg(ctx.get()));
    pm420_header header{};
    header.size = sizeof header;
    // The frame's layout places the rows in OUTPUT; the unit's, two rows
    // for 4:2:0 and one for the others, is the buffer's.
    pm420_layout frame{}, unit{};
    frame.size = unit.size = sizeof frame;
    pm420_planes planes;
    std::vector<unsigned char> rows;
    uint32_t width = 0, height = 0;
    long images = 0, complete = 0;
    int status = pm420_open_memory(ctx.get(), input.data(), input.size(), nullptr);
    while (status == PM420_OK && (status = pm420_next_image(ctx.get(), &header)) == PM420_OK) {
        if (images++ == 0) {
            width = header.width;
            height = header.height;
            status = pm420_layout_of(&format, width, height, &frame);
            if (status == PM420_OK)
                status = pm420_layout_of(&format, width, format.chroma == PM420_CHROMA_420 ? 2 : 1, &unit);
            if (status != PM420_OK)
                break;
            rows.resize(unit.frame_bytes + 1);  // one byte at least: an empty unit has planes too
            pm420_planes_tight(&unit, rows.data(), &planes);
        } else if (header.width != width || header.height != height) {
            std::fprintf(stderr, "%s: image %ld is %ux%u, not %ux%u\n", name, images, unsigned{header.width},
                         unsigned{header.height}, unsigned{width}, unsigned{height});
            return 1;
        }
        // Unit k's rows of each plane follow those of the units before it.
        const auto start = static_cast<std::streamoff>(complete) * static_cast<std::streamoff>(frame.frame_bytes);
        for (std::streamoff k = 0; (status = pm420_read_rowpair(ctx.get(), &planes)) == PM420_OK; ++k) {
            std::streamoff plane = start;
            for (int p = 0; p < 3; ++p) {
                const auto bytes = static_cast<std::streamoff>(unit.plane_bytes[p]);
                if (bytes > 0 && !(out.seekp(plane + k * bytes) && out.write(static_cast<const char*>(planes.data[p]), bytes)))
                    return failed(output, "cannot be written");
                plane += static_cast<std::streamoff>(frame.plane_bytes[p]);
            }
        }
        if (status == PM420_END) {
            status = PM420_OK;
            ++complete;
        }
    }
    out.close();
    if (!out)
        return failed(output, "cannot be written");
    if (status != PM420_END) {
        std::error_code ignored;
        std::filesystem::resize_file(output, static_cast<std::uintmax_t>(complete) * frame.frame_bytes, ignored);
        return failed(name, *pm420_errmsg(ctx.get()) ? pm420_errmsg(ctx.get()) : pm420_strstatus(status));
    }
    return 0;
}

/* frames [OPTION VALUE]... INPUT OUTPUT: every image of the portable-map
 * file INPUT as raw frames in OUTPUT, the bytes of pm420y4m --raw with the
 * same options:
 *   --matrix 601|709|2020  --range limited|full  --rounding floor|nearest
 *   --depth 8|10|12|16     --chroma 420|422|444|mono
 *   --siting center|left|topleft
 * With none, BT.601, limited range, 8-bit 4:2:0 centre-sited: I420 frames.
 * Above 8 bits each sample is a 16-bit word in the machine's byte order,
 * which is pm420y4m's little-endian one on x86 and ARM. Like pm420y4m, it
 * takes only images of the first image's size.
 *
 * Each frame is converted into planes whose rows are padded to a multiple
 * of 64 bytes, as encoders and vector code like to have them, and written
 * out without the padding. */
#include <pm420.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The values each option takes, and the member of the format each sets. */
static const struct {
    const char *option, *value;
    size_t member; /* offsetof(pm420_format, ...) */
    int number;
} choices[] = {
    {"--matrix", "601", offsetof(pm420_format, matrix), PM420_MATRIX_BT601},
    {"--matrix", "709", offsetof(pm420_format, matrix), PM420_MATRIX_BT709},
    {"--matrix", "2020", offsetof(pm420_format, matrix), PM420_MATRIX_BT2020},
    {"--range", "limited", offsetof(pm420_format, range), PM420_RANGE_LIMITED},
    {"--range", "full", offsetof(pm420_format, range), PM420_RANGE_FULL},
    {"--rounding", "floor", offsetof(pm420_format, rounding), PM420_ROUND_FLOOR},
    {"--rounding", "nearest", offsetof(pm420_format, rounding), PM420_ROUND_NEAREST},
    {"--depth", "8", offsetof(pm420_format, depth), 8},
    {"--depth", "10", offsetof(pm420_format, depth), 10},
    {"--depth", "12", offsetof(pm420_format, depth), 12},
    {"--depth", "16", offsetof(pm420_format, depth), 16},
    {"--chroma", "420", offsetof(pm420_format, chroma), PM420_CHROMA_420},
    {"--chroma", "422", offsetof(pm420_format, chroma), PM420_CHROMA_422},
    {"--chroma", "444", offsetof(pm420_format, chroma), PM420_CHROMA_444},
    {"--chroma", "mono", offsetof(pm420_format, chroma), PM420_CHROMA_MONO},
    {"--siting", "center", offsetof(pm420_format, siting), PM420_SITING_CENTER},
    {"--siting", "left", offsetof(pm420_format, siting), PM420_SITING_LEFT},
    {"--siting", "topleft", offsetof(pm420_format, siting), PM420_SITING_TOPLEFT},
};

static int choose(pm420_format* format, const char* option, const char* value)
{
    size_t i;
    for (i = 0; i < sizeof choices / sizeof choices[0]; ++i)
        if (strcmp(option, choices[i].option) == 0 && strcmp(value, choices[i].value) == 0) {
            *(int*)((char*)format + choices[i].member) = choices[i].number;
            return 1;
        }
    return 0;
}

/* The reader pulls the file through this callback as it needs it. */
static ptrdiff_t readfile(void* user, void* buffer, size_t count)
{
    FILE* in = user;
    size_t n = fread(buffer, 1, count, in);
    return n == 0 && ferror(in) ? -1 : (ptrdiff_t)n;
}

/* Points planes into one new block for a frame of layout, each row padded
 * to a multiple of 64 bytes; null when memory is short. Mono has no colour
 * planes. */
static unsigned char* padded(const pm420_layout* layout, pm420_planes* planes)
{
    size_t offset[3], bytes = 0;
    int k;
    for (k = 0; k < 3; ++k) {
        size_t row = (size_t)layout->width[k] * layout->sample_bytes;
        planes->stride[k] = (ptrdiff_t)((row + 63) / 64 * 64);
        offset[k] = bytes;
        bytes += (size_t)planes->stride[k] * layout->height[k];
    }
    /* One byte at least, so that an empty frame has planes too. */
    unsigned char* block = malloc(bytes + 1);
    for (k = 0; block && k < 3; ++k)
        planes->data[k] = k > 0 && layout->height[k] == 0 ? NULL : block + offset[k];
    return block;
}

/* The frame's rows without their padding: Y, then Cb and Cr. */
static int writeframe(const pm420_layout* layout, const pm420_planes* planes, FILE* out)
{
    int k;
    uint32_t y;
    for (k = 0; k < 3; ++k)
        for (y = 0; y < layout->height[k]; ++y) {
            const unsigned char* row = (const unsigned char*)planes->data[k] + (ptrdiff_t)y * planes->stride[k];
            if (fwrite(row, layout->sample_bytes, layout->width[k], out) != layout->width[k])
                return 0;
        }
    return 1;
}

int main(int argc, char** argv)
{
    pm420_format format;
    pm420_format_init(&format); /* BT.601, limited range, 8-bit 4:2:0 */
    int arg = 1;
    for (; argc - arg > 2 && strncmp(argv[arg], "--", 2) == 0; arg += 2)
        if (!choose(&format, argv[arg], argv[arg + 1])) {
            fprintf(stderr, "%s: %s %s is not an option it takes\n", argv[0], argv[arg], argv[arg + 1]);
            return 1;
        }
    if (argc - arg != 2) {
        fprintf(stderr, "usage: %s [OPTION VALUE]... INPUT OUTPUT\n", argv[0]);
        return 1;
    }
    const char *input = argv[arg], *output = argv[arg + 1];
    FILE* in = fopen(input, "rb");
    if (!in) {
        perror(input);
        return 1;
    }
    FILE* out = fopen(output, "wb");
    if (!out) {
        perror(output);
        return 1;
    }
    pm420_ctx* ctx = pm420_create();
    if (!ctx) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }

    pm420_header header = {.size = sizeof header};
    pm420_layout layout = {.size = sizeof layout};
    pm420_planes planes;
    unsigned char* frame = NULL;
    uint32_t width = 0, height = 0;
    long images = 0;
    /* The format of every frame the context converts, refused here if it
     * makes no sense (left siting with 4:4:4 or mono). */
    int status = pm420_set_format(ctx, &format);
    if (status != PM420_OK) {
        fprintf(stderr, "%s: %s\n", argv[0], pm420_errmsg(ctx));
        return 1;
    }
    status = pm420_open_callback(ctx, readfile, in, NULL);
    while (status == PM420_OK && (status = pm420_next_image(ctx, &header)) == PM420_OK) {
        if (images++ == 0) {
            width = header.width;
            height = header.height;
            status = pm420_layout_of(&format, width, height, &layout);
            if (status == PM420_OK && !(frame = padded(&layout, &planes)))
                status = PM420_ERR_MEMORY;
            if (status != PM420_OK)
                break;
        } else if (header.width != width || header.height != height) {
            fprintf(stderr, "%s: image %ld is %ux%u, not %ux%u\n", input, images, (unsigned)header.width,
                    (unsigned)header.height, (unsigned)width, (unsigned)height);
            return 1;
        }
        status = pm420_read_frame(ctx, &planes);
        if (status == PM420_OK && !writeframe(&layout, &planes, out)) {
            perror(output);
            return 1;
        }
    }
    if (status != PM420_END) {
        const char* message = *pm420_errmsg(ctx) ? pm420_errmsg(ctx) : pm420_strstatus(status);
        fprintf(stderr, "%s: %s\n", input, message);
        return 1;
    }
    if (fclose(out) != 0) {
        perror(output);
        return 1;
    }
    free(frame);
    pm420_destroy(ctx);
    fclose(in);
    return 0;
}

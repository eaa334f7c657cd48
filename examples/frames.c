/* frames INPUT OUTPUT: every image of the portable-map file INPUT as raw
 * I420 frames in OUTPUT, the bytes of pm420y4m --raw. Like pm420y4m, it
 * takes only images of the first image's size. */
#include <pm420.h>
#include <stdio.h>
#include <stdlib.h>

/* The reader pulls the file through this callback as it needs it. */
static ptrdiff_t readfile(void* user, void* buffer, size_t count)
{
    FILE* in = user;
    size_t n = fread(buffer, 1, count, in);
    return n == 0 && ferror(in) ? -1 : (ptrdiff_t)n;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 1;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    pm420_ctx* ctx = pm420_create();
    if (!ctx) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 1;
    }

    pm420_format format;
    pm420_format_init(&format); /* BT.601, limited range, 8-bit 4:2:0 */
    pm420_header header = {.size = sizeof header};
    pm420_layout layout = {.size = sizeof layout};
    pm420_planes planes;
    unsigned char* frame = NULL;
    uint32_t width = 0, height = 0;
    long images = 0;
    int status = pm420_open_callback(ctx, readfile, in, NULL);
    while (status == PM420_OK && (status = pm420_next_image(ctx, &header)) == PM420_OK) {
        if (images++ == 0) {
            width = header.width;
            height = header.height;
            status = pm420_layout_of(&format, width, height, &layout);
            /* One byte at least, so that an empty frame has planes too. */
            if (status == PM420_OK && !(frame = malloc(layout.frame_bytes + 1)))
                status = PM420_ERR_MEMORY;
            if (status != PM420_OK)
                break;
            pm420_planes_tight(&layout, frame, &planes);
        } else if (header.width != width || header.height != height) {
            fprintf(stderr, "%s: image %ld is %ux%u, not %ux%u\n", argv[1], images, (unsigned)header.width,
                    (unsigned)header.height, (unsigned)width, (unsigned)height);
            return 1;
        }
        status = pm420_read_frame(ctx, &planes);
        if (status == PM420_OK && fwrite(frame, 1, layout.frame_bytes, out) != layout.frame_bytes) {
            perror(argv[2]);
            return 1;
        }
    }
    if (status != PM420_END) {
        const char* message = *pm420_errmsg(ctx) ? pm420_errmsg(ctx) : pm420_strstatus(status);
        fprintf(stderr, "%s: %s\n", argv[1], message);
        return 1;
    }
    if (fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    free(frame);
    pm420_destroy(ctx);
    fclose(in);
    return 0;
}

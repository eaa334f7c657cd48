/* The header as a C99 program sees it, built with -std=c99 -pedantic: a
 * caller's gray image and a graymap in memory, each through the API. */
#include <stdio.h>
#include <string.h>

#include "pm420.h"

/* Returns 0 when ok holds and 1 otherwise, the reverse of ok, so that main can OR the results
   together: one failed check makes the exit status 1 and the later checks still run. */
static int check(int ok, const char* what)
{
    if (!ok)
        fprintf(stderr, "capi_c99: %s\n", what);
    return ok ? 0 : 1;
}

int main(void)
{
    static const unsigned char white[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    static const char graymap[] = "P5\n4 2\n255\n\377\377\377\377\377\377\377\377";
    /* A 4x2 frame in 8-bit 4:2:0 takes 8 bytes of luma and 2 for each colour plane, 12 in all,
       which is the frame_bytes the layout check below expects. */
    unsigned char frame[12];
    pm420_format format;
    pm420_layout layout;
    pm420_planes planes;
    pm420_image image;
    pm420_header header;
    pm420_ctx* ctx = pm420_create();
    int failed = 0;
    int k;

    pm420_format_init(&format);
    format.rounding = PM420_ROUND_NEAREST;
    failed |= check(pm420_set_format(ctx, &format) == PM420_OK, "format");
    layout.size = sizeof layout;
    failed |= check(pm420_layout_of(&format, 4, 2, &layout) == PM420_OK && layout.frame_bytes == 12, "layout");
    pm420_planes_tight(&layout, frame, &planes);

    pm420_image_init(&image);
    image.width = 4;
    image.height = 2;
    image.layout = PM420_GRAY;
    image.data = white;
    image.stride = 4;
    memset(frame, 0, sizeof frame);
    failed |= check(pm420_convert(ctx, &image, &planes) == PM420_OK, pm420_errmsg(ctx));
    /* White is 235 in limited range rounded to nearest, with no colour
     * difference. */
    for (k = 0; k < 12; ++k)
        failed |= check(frame[k] == (k < 8 ? 235 : 128), "converted frame");

    /* Without clearing the frame again, the values left by pm420_convert would satisfy the second
       loop even if pm420_read_frame wrote nothing. */
    memset(frame, 0, sizeof frame);
    header.size = sizeof header;
    /* sizeof also counts the null that ends the string literal, which is no part of the graymap,
       so one is taken off. */
    failed |= check(pm420_open_memory(ctx, graymap, sizeof graymap - 1, NULL) == PM420_OK, "open");
    failed |= check(pm420_next_image(ctx, &header) == PM420_OK && header.width == 4 && header.format == 5, "header");
    failed |= check(pm420_read_frame(ctx, &planes) == PM420_OK, pm420_errmsg(ctx));
    for (k = 0; k < 12; ++k)
        failed |= check(frame[k] == (k < 8 ? 235 : 128), "read frame");
    failed |= check(pm420_next_image(ctx, &header) == PM420_END, "end");
    pm420_destroy(ctx);
    return failed;
}

/* A peer for the benchmark: one raw pixmap (P6, maxval 255) converted by
 * libyuv's RAWToI420 (bytes in R, G, B order) into BASE.Y, BASE.U and BASE.V,
 * as pm420 writes them. Speed only: libyuv rounds its own way.
 *   libyuv-peer BASE INPUT */
#include <libyuv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int number(FILE* in)
{
    int c, value = 0;
    while ((c = getc(in)) == ' ' || c == '\t' || c == '\n' || c == '\r')
        ;
    for (; c >= '0' && c <= '9'; c = getc(in))
        value = value * 10 + (c - '0');
    return value;
}

static int writeplane(const char* base, const char* suffix, const unsigned char* bytes, size_t count)
{
    char name[4096];
    snprintf(name, sizeof name, "%s%s", base, suffix);
    FILE* out = fopen(name, "wb");
    return out && fwrite(bytes, 1, count, out) == count && fclose(out) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* in = fopen(argv[2], "rb");
    if (!in || getc(in) != 'P' || getc(in) != '6')
        return 1;
    const int w = number(in), h = number(in);
    if (number(in) != 255)
        return 1;
    const int w2 = w & ~1, h2 = h & ~1;
    const size_t pixels = (size_t)w * (size_t)h, luma = (size_t)w2 * (size_t)h2;
    unsigned char* rgb = malloc(3 * pixels);
    unsigned char* yuv = malloc(luma + luma / 2);
    if (!rgb || !yuv || fread(rgb, 3, pixels, in) != pixels)
        return 1;
    unsigned char *y = yuv, *u = yuv + luma, *v = u + luma / 4;
    RAWToI420(rgb, 3 * w, y, w2, u, w2 / 2, v, w2 / 2, w2, h2);
    return writeplane(argv[1], ".Y", y, luma) && writeplane(argv[1], ".U", u, luma / 4) &&
                   writeplane(argv[1], ".V", v, luma / 4)
               ? 0
               : 1;
}

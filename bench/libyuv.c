/* A peer for the benchmarks: a raw pixmap (P6, maxval 255) converted by
 * libyuv in bands of ROWS rows (default 64), as a program that streams an
 * image through it would: read a band, convert it into band buffers, write
 * the band's rows of each plane, and go on. Speed only: libyuv rounds its
 * own way.
 *   libyuv-peer OUTPUT INPUT [FORMAT [LAYOUT [ROWS]]]
 *   libyuv-peer --cpu
 * FORMAT is 420 (default; RAWToI420, bytes in R, G, B order), or 422, 444,
 * mono: libyuv has no direct RAW function for those, so each band goes
 * through ARGB (RAWToARGB, then ARGBToI422, ARGBToI444 or ARGBToI400, the
 * limited-range ones). LAYOUT is planes (default: OUTPUT.Y, OUTPUT.U and
 * OUTPUT.V, as pm420 writes them) or raw (one file OUTPUT, the planes one
 * after the other, as pm420y4m --raw writes a frame). As there, 4:2:0 drops
 * an odd last column and row, 4:2:2 an odd last column. PM420_CPU=c or avx2 holds libyuv to the same sets as the
 * converters; --cpu prints the sets libyuv then runs. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libyuv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void limitcpu(void)
{
    const char* cpu = getenv("PM420_CPU");
    if (cpu && strcmp(cpu, "c") == 0)
        MaskCpuFlags(kCpuInitialized);
    else if (cpu && strcmp(cpu, "avx2") == 0)
        MaskCpuFlags(~(kCpuHasAVX512BW | kCpuHasAVX512VL | kCpuHasAVX512VNNI | kCpuHasAVX512VBMI |
                       kCpuHasAVX512VBMI2 | kCpuHasAVX512VBITALG | kCpuHasAVX512VPOPCNTDQ));
}

static int printcpu(void)
{
    static const struct {
        int flag;
        const char* name;
    } sets[] = {{kCpuHasSSE2, "sse2"}, {kCpuHasSSSE3, "ssse3"}, {kCpuHasAVX2, "avx2"}, {kCpuHasAVX512BW, "avx512bw"}, {kCpuHasAVX512VL, "avx512vl"}, {kCpuHasAVX512VBMI, "avx512vbmi"}};
    int any = 0;
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i)
        if (TestCpuFlag(sets[i].flag)) {
            printf("%s%s", any ? " " : "", sets[i].name);
            any = 1;
        }
    printf("%s\n", any ? "" : "c");
    return 0;
}

static int number(FILE* in)
{
    int c, value = 0;
    while ((c = getc(in)) == ' ' || c == '\t' || c == '\n' || c == '\r')
        ;
    for (; c >= '0' && c <= '9'; c = getc(in))
        value = value * 10 + (c - '0');
    return value;
}

/* One output plane: where its bytes go and how its rows follow. */
struct plane {
    int fd;
    off_t base;
    size_t width;
    unsigned char* band;
};

static int put(const struct plane* p, size_t row, size_t rows)
{
    const size_t count = rows * p->width;
    const off_t at = p->base + (off_t)(row * p->width);
    for (size_t done = 0; done < count;) {
        const ssize_t n = pwrite(p->fd, p->band + done, count - done, at + (off_t)done);
        if (n <= 0)
            return 0;
        done += (size_t)n;
    }
    return 1;
}

static int create(const char* base, const char* suffix)
{
    char name[4096];
    snprintf(name, sizeof name, "%s%s", base, suffix);
    return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

int main(int argc, char** argv)
{
    limitcpu();
    if (argc == 2 && strcmp(argv[1], "--cpu") == 0)
        return printcpu();
    if (argc < 3 || argc > 6)
        return 2;
    const char* format = argc > 3 ? argv[3] : "420";
    const int raw = argc > 4 && strcmp(argv[4], "raw") == 0;
    const int rows = argc > 5 ? atoi(argv[5]) : 64;
    const int f420 = !strcmp(format, "420"), f422 = !strcmp(format, "422"), f444 = !strcmp(format, "444"),
              mono = !strcmp(format, "mono");
    if (!(f420 || f422 || f444 || mono) || rows < 2 || rows % 2 != 0)
        return 2;
    FILE* in = fopen(argv[2], "rb");
    if (!in || getc(in) != 'P' || getc(in) != '6')
        return 1;
    const int w = number(in), h = number(in);
    if (number(in) != 255)
        return 1;
    const int w2 = f420 || f422 ? w & ~1 : w, h2 = f420 ? h & ~1 : h;
    const int cw = f444 ? w2 : w2 / 2;
    const size_t luma = (size_t)w2 * (size_t)h2, chroma = (size_t)cw * (size_t)(f420 ? h2 / 2 : h2);
    const int planes = mono ? 1 : 3;
    struct plane p[3] = {{-1, 0, (size_t)w2, NULL}, {-1, 0, (size_t)cw, NULL}, {-1, 0, (size_t)cw, NULL}};
    const char* suffix[3] = {".Y", ".U", ".V"};
    for (int i = 0; i < planes; ++i) {
        p[i].fd = raw ? (i ? p[0].fd : create(argv[1], "")) : create(argv[1], suffix[i]);
        p[i].base = raw ? (off_t)(i == 0 ? 0 : luma + (size_t)(i - 1) * chroma) : 0;
        p[i].band = malloc(p[i].width * (size_t)rows);
        if (p[i].fd < 0 || !p[i].band)
            return 1;
    }
    unsigned char* rgb = malloc((size_t)w * 3 * (size_t)rows);
    unsigned char* argb = f420 ? NULL : malloc((size_t)w2 * 4 * (size_t)rows);
    if (!rgb || (!f420 && !argb))
        return 1;
    for (int y = 0; y < h2; y += rows) {
        const int n = h2 - y < rows ? h2 - y : rows;
        if (fread(rgb, (size_t)w * 3, (size_t)n, in) != (size_t)n)
            return 1;
        if (f420) {
            RAWToI420(rgb, 3 * w, p[0].band, w2, p[1].band, cw, p[2].band, cw, w2, n);
        } else {
            RAWToARGB(rgb, 3 * w, argb, 4 * w2, w2, n);
            if (f422)
                ARGBToI422(argb, 4 * w2, p[0].band, w2, p[1].band, cw, p[2].band, cw, w2, n);
            else if (f444)
                ARGBToI444(argb, 4 * w2, p[0].band, w2, p[1].band, cw, p[2].band, cw, w2, n);
            else
                ARGBToI400(argb, 4 * w2, p[0].band, w2, w2, n);
        }
        if (!put(&p[0], (size_t)y, (size_t)n))
            return 1;
        for (int i = 1; i < planes; ++i)
            if (!put(&p[i], (size_t)(f420 ? y / 2 : y), (size_t)(f420 ? n / 2 : n)))
                return 1;
    }
    for (int i = 0; i < planes; ++i)
        if ((raw ? i == 0 : 1) && close(p[i].fd) != 0)
            return 1;
    return 0;
}

/* A peer for the benchmarks: a raw pixmap (P6, maxval 255, or 65535 with
 * big-endian samples) converted by libzimg to limited-range YUV, written as
 * pm420y4m --raw writes a frame: one file OUTPUT, the planes one after the
 * other, samples above 8 bits as little-endian 16-bit words. The pixmap is
 * mapped and flows into zimg's filter graph as its API means packed input
 * to: through a ring of the input rows the graph asks for, which the input
 * callback fills, spreading each row's samples into planes. zimg converts
 * the image in strips of columns, each from the top row to the bottom, so
 * its output is a whole frame, written then in pieces of 1 MiB. Chroma is
 * centre-sited through zimg's default (bilinear) chroma filter. Speed
 * only: zimg rounds and filters its own way. 4:2:0 and 4:2:2 drop an odd
 * last column, 4:2:0 an odd last row, as pm420y4m does.
 *   zimg-peer OUTPUT INPUT CHROMA DEPTH MATRIX
 *   zimg-peer --cpu
 * CHROMA is 420, 422, 444 or mono (the luma alone), DEPTH 8, 10, 12 or 16, MATRIX 601, 709 or
 * 2020 (non-constant luminance). PM420_CPU=c or avx2 holds zimg to the
 * same sets as the converters (ZIMG_CPU_NONE, ZIMG_CPU_X86_AVX2); otherwise
 * it may use 512-bit vectors (ZIMG_CPU_AUTO_64B). --cpu prints which. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zimg.h>

static zimg_cpu_type_e cputype(const char** name)
{
    const char* cpu = getenv("PM420_CPU");
    if (cpu && strcmp(cpu, "c") == 0) {
        *name = "ZIMG_CPU_NONE";
        return ZIMG_CPU_NONE;
    }
    if (cpu && strcmp(cpu, "avx2") == 0) {
        *name = "ZIMG_CPU_X86_AVX2";
        return ZIMG_CPU_X86_AVX2;
    }
    *name = "ZIMG_CPU_AUTO_64B";
    return ZIMG_CPU_AUTO_64B;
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

static size_t align(size_t n)
{
    return (n + 63) & ~(size_t)63;
}

struct job {
    const unsigned char* raster; /* the input's raster, mapped */
    size_t rowbytes;             /* input bytes a row */
    unsigned sample;             /* input bytes a sample: 1 or 2 */
    zimg_image_buffer_const src;
};

/* Spreads columns [left, right) of input row i into zimg's ring of planes. */
static int unpack(void* user, unsigned i, unsigned left, unsigned right)
{
    const struct job* job = user;
    const unsigned char* row = job->raster + (size_t)i * job->rowbytes;
    if (job->sample == 1) {
        uint8_t* plane[3];
        for (int p = 0; p < 3; ++p)
            plane[p] = (uint8_t*)job->src.plane[p].data + (ptrdiff_t)(i & job->src.plane[p].mask) * job->src.plane[p].stride;
        for (unsigned x = left; x < right; ++x)
            for (int p = 0; p < 3; ++p)
                plane[p][x] = row[3 * x + (unsigned)p];
    } else {
        uint16_t* plane[3];
        for (int p = 0; p < 3; ++p)
            plane[p] =
                (uint16_t*)((uint8_t*)job->src.plane[p].data + (ptrdiff_t)(i & job->src.plane[p].mask) * job->src.plane[p].stride);
        for (unsigned x = left; x < right; ++x)
            for (int p = 0; p < 3; ++p)
                plane[p][x] = (uint16_t)(row[6 * x + 2 * (unsigned)p] << 8 | row[6 * x + 2 * (unsigned)p + 1]);
    }
    return 0;
}

static int fail(const char* what)
{
    char message[1024];
    zimg_get_last_error(message, sizeof message);
    fprintf(stderr, "zimg: %s: %s\n", what, message);
    return 1;
}

int main(int argc, char** argv)
{
    const char* cpuname;
    const zimg_cpu_type_e cpu = cputype(&cpuname);
    if (argc == 2 && strcmp(argv[1], "--cpu") == 0) {
        printf("%s\n", cpuname);
        return 0;
    }
    if (argc != 6)
        return 2;
    const int mono = strcmp(argv[3], "mono") == 0;
    const int chroma = mono ? 444 : atoi(argv[3]), depth = atoi(argv[4]), matrix = atoi(argv[5]);
    if ((chroma != 420 && chroma != 422 && chroma != 444) || (depth != 8 && depth != 10 && depth != 12 && depth != 16) ||
        (matrix != 601 && matrix != 709 && matrix != 2020))
        return 2;
    FILE* header = fopen(argv[2], "rb");
    if (!header || getc(header) != 'P' || getc(header) != '6')
        return 1;
    const unsigned width = (unsigned)number(header), height = (unsigned)number(header);
    const int maxval = number(header);
    const long raster = ftell(header);
    fclose(header);
    if (maxval != 255 && maxval != 65535)
        return 1;
    struct job job;
    memset(&job, 0, sizeof job);
    job.sample = maxval == 255 ? 1 : 2;
    job.rowbytes = (size_t)width * 3 * job.sample;
    const unsigned subw = chroma == 444 ? 0 : 1, subh = chroma == 420 ? 1 : 0;
    const unsigned w = subw ? width & ~1u : width, h = subh ? height & ~1u : height;

    zimg_image_format in, out;
    zimg_image_format_default(&in, ZIMG_API_VERSION);
    zimg_image_format_default(&out, ZIMG_API_VERSION);
    in.width = out.width = w;
    in.height = out.height = h;
    in.pixel_type = job.sample == 1 ? ZIMG_PIXEL_BYTE : ZIMG_PIXEL_WORD;
    in.depth = 8 * job.sample;
    in.color_family = ZIMG_COLOR_RGB;
    in.matrix_coefficients = ZIMG_MATRIX_RGB;
    in.pixel_range = ZIMG_RANGE_FULL;
    out.pixel_type = depth == 8 ? ZIMG_PIXEL_BYTE : ZIMG_PIXEL_WORD;
    out.depth = (unsigned)depth;
    out.subsample_w = subw;
    out.subsample_h = subh;
    out.color_family = mono ? ZIMG_COLOR_GREY : ZIMG_COLOR_YUV;
    out.matrix_coefficients = matrix == 601 ? ZIMG_MATRIX_BT470_BG : matrix == 709 ? ZIMG_MATRIX_BT709
                                                                                   : ZIMG_MATRIX_BT2020_NCL;
    out.pixel_range = ZIMG_RANGE_LIMITED;
    out.chroma_location = ZIMG_CHROMA_CENTER;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.cpu_type = cpu;
    zimg_filter_graph* graph = zimg_filter_graph_build(&in, &out, &params);
    if (!graph)
        return fail("graph");
    size_t tmpsize;
    unsigned inrows;
    if (zimg_filter_graph_get_tmp_size(graph, &tmpsize) || zimg_filter_graph_get_input_buffering(graph, &inrows))
        return fail("graph");

    const int input = open(argv[2], O_RDONLY);
    struct stat st;
    if (input < 0 || fstat(input, &st) != 0 || (size_t)st.st_size < (size_t)raster + job.rowbytes * h)
        return 1;
    void* map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, input, 0);
    if (map == MAP_FAILED)
        return 1;
    job.raster = (const unsigned char*)map + raster;
    job.src.version = ZIMG_API_VERSION;
    const unsigned inmask = zimg_select_buffer_mask(inrows);
    const size_t instride = align((size_t)w * job.sample);
    for (int p = 0; p < 3; ++p) {
        job.src.plane[p].data = aligned_alloc(64, instride * (inmask + 1));
        job.src.plane[p].stride = (ptrdiff_t)instride;
        job.src.plane[p].mask = inmask;
        if (!job.src.plane[p].data)
            return 1;
    }

    /* The whole frame, as zimg's strips of columns need it. (Writing it
     * through a mapping of the output file, sized first, was slower.) */
    const size_t bytes = depth == 8 ? 1 : 2, planerow[3] = {w * bytes, (w >> subw) * bytes, (w >> subw) * bytes};
    const size_t planerows[3] = {h, mono ? 0 : h >> subh, mono ? 0 : h >> subh};
    const int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    unsigned char* frame = aligned_alloc(64, align(planerow[0]) * planerows[0] + 2 * align(planerow[1]) * planerows[1]);
    if (output < 0 || !frame)
        return 1;
    zimg_image_buffer dst;
    memset(&dst, 0, sizeof dst);
    dst.version = ZIMG_API_VERSION;
    unsigned char* at = frame;
    for (int p = 0; p < 3; ++p) {
        dst.plane[p].data = at;
        dst.plane[p].stride = (ptrdiff_t)align(planerow[p]);
        dst.plane[p].mask = ZIMG_BUFFER_MAX;
        at += align(planerow[p]) * planerows[p];
    }
    void* tmp = aligned_alloc(64, align(tmpsize));
    if (!tmp)
        return 1;
    if (zimg_filter_graph_process(graph, &job.src, &dst, tmp, unpack, &job, NULL, NULL))
        return fail("process");
    zimg_filter_graph_free(graph);
    /* Each plane's rows, in pieces of 1 MiB where no padding lies between them. */
    for (int p = 0; p < 3; ++p) {
        const unsigned char* row = dst.plane[p].data;
        const size_t stride = (size_t)dst.plane[p].stride;
        const size_t size = stride == planerow[p] ? planerow[p] * planerows[p] : planerow[p];
        for (size_t r = 0; r < (stride == planerow[p] ? 1 : planerows[p]); ++r)
            for (size_t done = 0; done < size;) {
                const size_t n = size - done < (1u << 20) ? size - done : 1u << 20;
                if (write(output, row + r * stride + done, n) != (ssize_t)n)
                    return 1;
                done += n;
            }
    }
    return close(output) != 0 || close(input) != 0;
}

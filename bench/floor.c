/* The I/O floor of one pm420 run: one process that reads the input once
 * through a 256 KiB buffer and, as it goes, writes as many bytes as pm420
 * would to three new files (luma 4 parts, each colour difference 1 part),
 * through 64 KiB buffers, with no conversion at all. With FILES 1 it
 * writes the bytes to BASENAME itself, one file as pm420y4m --raw -o writes.
 *   floor INPUT OUTPUTBYTES BASENAME [FILES] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char input[1 << 18];
static char buffers[3][1 << 16];
static char zeros[1 << 16];

static void put(FILE* file, long long count)
{
    while (count > 0) {
        const size_t n = count < (long long)sizeof zeros ? (size_t)count : sizeof zeros;
        fwrite(zeros, 1, n, file);
        count -= (long long)n;
    }
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    const int files = argc == 5 ? atoi(argv[4]) : 3;
    if (files != 1 && files != 3)
        return 2;
    FILE* in = fopen(argv[1], "rb");
    if (!in)
        return 1;
    fseek(in, 0, SEEK_END);
    const long long size = ftell(in), total = atoll(argv[2]);
    rewind(in);
    FILE* out[3];
    const char* suffix[3] = {".Y", ".U", ".V"};
    for (int i = 0; i < files; ++i) {
        char name[4096];
        snprintf(name, sizeof name, "%s%s", argv[3], files == 1 ? "" : suffix[i]);
        out[i] = fopen(name, "wb");
        if (!out[i])
            return 1;
        setvbuf(out[i], buffers[i], _IOFBF, sizeof buffers[i]);
    }
    long long consumed = 0, written = 0;
    size_t n;
    while ((n = fread(input, 1, sizeof input, in)) > 0) {
        consumed += (long long)n;
        const long long due = size ? total * consumed / size : total;
        if (files == 1) {
            put(out[0], due - written);
        } else {
            put(out[0], (due - written) * 4 / 6);
            put(out[1], (due - written) / 6);
            put(out[2], (due - written) - (due - written) * 4 / 6 - (due - written) / 6);
        }
        written = due;
    }
    for (int i = 0; i < files; ++i)
        if (fclose(out[i]) != 0)
            return 1;
    return 0;
}

// Raw rasters in bulk: row sizes, rows in place in the stream's buffer, a
// regular file's raster read at offsets, and raw bitmap bytes spelled out.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pmint.h"

size_t pm_rawrowsize(int cols, int format)
{
    const size_t n = cols > 0 ? static_cast<size_t>(cols) : 0;
    switch (format) {
    case rppm_format:
        return 3 * n;
    case rpgm_format:
        return n;
    case rpbm_format:
        return (n + 7) / 8;
    default:
        return 0;
    }
}

const unsigned char* pm_readrawinplace(FILE* file, int cols, int rows, int format)
{
    if (rows <= 0)
        return nullptr;
    return pm_takeinplace(file, pm_rawrowsize(cols, format) * static_cast<size_t>(rows));
}

void pbm_makespelling(const gray value[2], pbm_spelling* spelling)
{
    for (int byte = 0; byte < 256; ++byte)
        for (int k = 0; k < 8; ++k)
            spelling->columns[byte][k] = value[(byte >> (7 - k)) & 1];
}

void pbm_spellrow(const unsigned char* packed, int cols, const pbm_spelling& spelling, gray* row)
{
    // Whole bytes as fixed eight-byte copies; the row's last byte may hold
    // fewer columns.
    const size_t n = cols > 0 ? static_cast<size_t>(cols) : 0;
    size_t k = 0;
    for (; k + 8 <= n; k += 8)
        std::memcpy(row + k, spelling.columns[packed[k / 8]], 8);
    if (k < n)
        std::memcpy(row + k, spelling.columns[packed[k / 8]], n - k);
}

bool pm_openrawfile(FILE* file, pm_rawfile* raw)
{
    const int fd = fileno(file);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const off_t start = ftello(file);
    if (start < 0)
        return false;
    *raw = {fd, start};
    return true;
}

size_t pm_readrawfile(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(raw.fd, bytes + got, count - got, raw.start + static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

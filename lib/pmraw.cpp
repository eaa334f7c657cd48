// Raw rasters in memory: row sizes, rows in place in the stream's buffer,
// the raster mapped from a regular file, and raw bitmap bytes spelled out.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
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

// A thread reading a mapping sets its own point to come back to: a file that
// shrinks under the mapping raises SIGBUS at the first page past its new end.
static thread_local sigjmp_buf* volatile guardpoint;

static void onbusfault(int)
{
    if (guardpoint)
        siglongjmp(*guardpoint, 1);
    // Not a mapping of ours: the fault takes its ordinary course when the
    // instruction runs again.
    std::signal(SIGBUS, SIG_DFL);
}

bool pm_mapraster(FILE* file, size_t bytes, pm_map* map)
{
    const int fd = fileno(file);
    struct stat st;
    if (bytes == 0 || fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const off_t start = ftello(file);
    if (start < 0)
        return false;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t lead = static_cast<size_t>(start) % page;
    void* base = mmap(nullptr, lead + bytes, PROT_READ, MAP_SHARED, fd, start - static_cast<off_t>(lead));
    if (base == MAP_FAILED)
        return false;

    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_handler = onbusfault;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
    *map = {static_cast<const unsigned char*>(base) + lead, bytes, base, lead + bytes, lead, 0, fd, start};
    return true;
}

size_t pm_mapheld(const pm_map& map)
{
    struct stat st;
    if (fstat(map.fd, &st) != 0 || st.st_size <= map.start)
        return 0;
    const size_t held = static_cast<size_t>(st.st_size - map.start);
    return held < map.size ? held : map.size;
}

void pm_mapdrop(pm_map* map, size_t upto)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t end = (map->lead + upto) / page * page;
    if (end > map->dropped) {
        madvise(static_cast<unsigned char*>(map->base) + map->dropped, end - map->dropped, MADV_DONTNEED);
        map->dropped = end;
    }
}

void pm_unmapraster(pm_map* map)
{
    munmap(map->base, map->length);
    *map = {};
}

bool pm_mapguard(void (*body)(void*), void* arg)
{
    sigjmp_buf point;
    sigjmp_buf* const outer = guardpoint;
    if (sigsetjmp(point, 1) != 0) {
        guardpoint = outer;
        return false;
    }
    guardpoint = &point;
    body(arg);
    guardpoint = outer;
    return true;
}

// Private to the library: what its units share beyond lib/pm.h. The fast
// readers peek into the stream's buffer; nothing outside lib/ may.
#pragma once

#include <cstddef>
#include <cstdio>

#include "pm.h"

// White space between numbers and bits: exactly these four; vertical tab and
// form feed are not white space.
inline bool pm_isspace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A temporary row that is freed however its reader is left, a fatal report
// that unwinds included.
struct pm_rowholder {
    void* row;
    explicit pm_rowholder(int count, int size)
        : row(pm_allocrow(count, size)) {}
    pm_rowholder(const pm_rowholder&) = delete;
    pm_rowholder& operator=(const pm_rowholder&) = delete;
    ~pm_rowholder() { pm_freerow(row); }
};

inline bool pm_isdigit(int c)
{
    return c >= '0' && c <= '9';
}

// The unread bytes in a stream's buffer. The fast readers parse in place
// there, just as getc_unlocked reads byte by byte, and pm_readto marks the
// bytes before next as read. Where the C library does not show its buffer
// the window is empty and the readers go byte by byte.
struct pm_window {
    const unsigned char* next;
    const unsigned char* end;
};

inline pm_window pm_readwindow(FILE* file)
{
#ifdef __GLIBC__
    return {reinterpret_cast<const unsigned char*>(file->_IO_read_ptr),
            reinterpret_cast<const unsigned char*>(file->_IO_read_end)};
#else
    (void)file;
    return {nullptr, nullptr};
#endif
}

inline void pm_readto(FILE* file, const unsigned char* next)
{
#ifdef __GLIBC__
    file->_IO_read_ptr = const_cast<char*>(reinterpret_cast<const char*>(next));
#else
    (void)file, (void)next;
#endif
}

// The next count bytes where they lie in the stream's buffer, marked read,
// or null with nothing read when the buffer does not hold them whole.
inline const unsigned char* pm_takeinplace(FILE* file, size_t count)
{
    const pm_window window = pm_readwindow(file);
    if (count == 0 || static_cast<size_t>(window.end - window.next) < count)
        return nullptr;
    pm_readto(file, window.next + count);
    return window.next;
}

// Width, height and maxval after the magic number, for graymaps and
// pixmaps alike; a maxval above 255 ends the run with toolarge (libpgm1.cpp).
void pm_readsizes(FILE* file, int* colsp, int* rowsp, gray* maxvalp, const char* toolarge);

// Scanners of plain rasters (pmscan.cpp), which read in place what they
// can and hand the rest to pbm_getint and pbm_getbit: the same values, the
// same bytes consumed and the same failures.
// count numbers, each stored as its low eight bits: P2 and P3 rasters.
void pm_scansamples(FILE* file, gray* samples, long count);
// cols digits 0 and 1: a P1 row.
void pm_scanbits(FILE* file, bit* bitrow, int cols);

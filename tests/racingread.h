// A read at offsets as the kernel may serve one that races a truncation of
// the input to racecut bytes: the bytes up to the cut, then zeros where the
// truncation cleared the page cache, all counted as read. The tests hook it
// in place of pm_readrawfile.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pm.h"

inline std::string racepath;
inline long racecut = -1;

inline size_t racingread(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    if (static_cast<size_t>(raw.start) + offset + count <= static_cast<size_t>(racecut))
        return pm_readrawfile(raw, offset, bytes, count);
    if (truncate(racepath.c_str(), racecut) != 0)
        std::abort();
    const size_t got = pm_readrawfile(raw, offset, bytes, count);
    std::memset(bytes + got, 0, count - got);
    return count;
}

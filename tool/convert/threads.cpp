/*
 * Parses a thread count strictly, and counts the processors in the affinity mask.
 */
#include "threads.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

int threadsasked(const char* text)
{
    if (!text || !*text)
        return 0;
    char* end;
    // strtol reports overflow through errno but never clears it.
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && n >= 1 && n <= 256 ? static_cast<int>(n) : 0;
}

int processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

#include "bandplan.h"

#include <algorithm>
#include <cstdlib>

#include "threads.h"

// Bands of about this many output bytes: large blocks for the file system,
// while the bands in flight stay within a few MiB.
static constexpr size_t bandbytes = 512 << 10;
// Below this much raster the stream's own buffer does as well.
static constexpr size_t smallest = 2 << 20;
// Below this much, starting threads and filling their bands costs about what
// they save (a 1080p pixmap, 6 MB, is no faster on four threads than on one).
static constexpr size_t threadedsmallest = 12 << 20;
// On one thread, bands pay only for the largest frames: an 8K pixmap (100
// MB) gained a fifth over the stream, a 4K one (25 MB) lost a little.
static constexpr size_t alonesmallest = 48 << 20;
// More threads than this only contend for the memory bus and the writes.
static constexpr int mostthreads = 4;

bandplan planbands(const header& image, const char* threads, int processors)
{
    const size_t pairsize = rawpairsize(image);
    const size_t w2 = static_cast<size_t>(image.cols & ~1);
    const size_t raster = pairsize * static_cast<size_t>(rowpaircount(image));
    // Rows so wide that one row pair outgrows a band are streamed: their rows
    // are allocated, and filled only as far as the input reaches.
    if (pairsize == 0 || w2 == 0 || 3 * w2 > bandbytes || raster < smallest)
        return {1, 0};
    const int perband = static_cast<int>(std::min<size_t>(bandbytes / (3 * w2), 1 << 16));
    const int bands = (rowpaircount(image) + perband - 1) / perband;
    const int asked = threadsasked(threads);
    const int n = asked ? asked : raster < threadedsmallest ? 1
                                                            : std::min(processors, mostthreads);
    if (n == 1 && raster < alonesmallest)
        return {1, 0};
    return {std::min(n, bands + 1), perband};
}

bandplan planbands(const header& image)
{
    return planbands(image, std::getenv("PM420_THREADS"), processors());
}

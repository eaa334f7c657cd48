#include "bands.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Bands of about this many output bytes: large blocks for the file system,
// while the bands in flight stay within a few MiB.
constexpr size_t bandbytes = 512 << 10;
// Below this much raster the stream's own buffer does as well.
constexpr size_t smallest = 2 << 20;
// Below this much, starting threads and filling their bands costs about what
// they save (a 1080p pixmap, 6 MB, is no faster on four threads than on one).
constexpr size_t threadedsmallest = 12 << 20;
// More threads than this only contend for the memory bus and the writes.
constexpr int mostthreads = 4;

int processors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

int threadsasked()
{
    // PM420_THREADS=N, 1 to 256; anything else is not a thread count.
    const char* text = std::getenv("PM420_THREADS");
    if (!text || !*text)
        return 0;
    char* end;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && n >= 1 && n <= 256 ? static_cast<int>(n) : 0;
}

enum : int { empty,
             full };

// A band's planes as the threads hand them on: converted by a worker, then
// written by the calling thread.
struct slot {
    std::unique_ptr<unsigned char[]> raw;  // the band as read
    std::unique_ptr<gray[]> planes;        // Y of the band, then U, then V
    std::atomic<int> state{empty};
    int converted = 0;  // row pairs read whole and converted
};

struct job {
    const rowpairs* pairs;
    pm_rawfile file;
    size_t pairsize;  // raw bytes of a row pair
    int count;        // row pairs of the image
    int perband;      // row pairs of a band
    int bands;
    std::atomic<bool> stop{false};
};

int firstpair(const job& j, int band)
{
    return band * j.perband;
}

int pairsof(const job& j, int band)
{
    return std::min(j.perband, j.count - firstpair(j, band));
}

rowpair pairin(const job& j, slot& s, int i)
{
    const size_t w2 = static_cast<size_t>(j.pairs->w2);
    gray* y = s.planes.get();
    gray* u = y + 2 * w2 * static_cast<size_t>(j.perband);
    gray* v = u + w2 / 2 * static_cast<size_t>(j.perband);
    const size_t at = static_cast<size_t>(i);
    return {{y + 2 * w2 * at, y + 2 * w2 * at + w2}, u + w2 / 2 * at, v + w2 / 2 * at};
}

// Reads a band and converts the row pairs that arrived whole: all of them
// unless the file ends, or reading fails, inside the band.
void convertband(const job& j, slot& s, int band, pixel* const scratch[2])
{
    const size_t want = static_cast<size_t>(pairsof(j, band)) * j.pairsize;
    const size_t got = pm_readrawfile(j.file, static_cast<size_t>(firstpair(j, band)) * j.pairsize, s.raw.get(), want);
    s.converted = static_cast<int>(got / j.pairsize);
    for (int i = 0; i < s.converted; ++i)
        convertrawpair(*j.pairs, s.raw.get() + static_cast<size_t>(i) * j.pairsize, pairin(j, s, i), scratch);
}

struct worker {
    slot slots[2];
    std::unique_ptr<pixel[]> scratch;  // two rows, where samples are rescaled
    std::thread thread;
};

// Worker k converts the bands k, k + n, k + 2n and so on, into its two
// slots in turn, each once the calling thread has written it.
void runworker(job* j, worker* me, int k, int n)
{
    pixel* const scratch[2] = {me->scratch.get(), me->scratch.get() + j->pairs->image.cols};
    for (int turn = 0;; ++turn) {
        const int band = k + turn * n;
        if (band >= j->bands)
            return;
        slot& s = me->slots[turn % 2];
        s.state.wait(full);
        if (j->stop.load())
            return;
        convertband(*j, s, band, scratch);
        s.state.store(full);
        s.state.notify_all();
    }
}

// Writes a band's first n row pairs; on failure the plane that failed,
// errno telling why.
int writeband(planes* out, const job& j, slot& s, int n)
{
    const rowpair first = pairin(j, s, 0);
    const size_t w2 = static_cast<size_t>(j.pairs->w2), pairs = static_cast<size_t>(n);
    if (!writeplane(out, yplane, first.y[0], 2 * w2 * pairs))
        return yplane;
    if (!writeplane(out, uplane, first.u, w2 / 2 * pairs))
        return uplane;
    if (!writeplane(out, vplane, first.v, w2 / 2 * pairs))
        return vplane;
    return -1;
}

}  // namespace

bandplan planbands(const header& image)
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
    const int asked = threadsasked();
    const int threads = asked ? asked : raster < threadedsmallest ? 1
                                                                  : std::min(processors(), mostthreads);
    return {std::min(threads, bands + 1), perband};
}

bool convertbands(rowpairs* pairs, planes* out, const bandplan& plan)
{
    const size_t pairsize = rawpairsize(pairs->image);
    const int count = rowpaircount(pairs->image);
    pm_rawfile file;
    if (plan.pairs <= 0 || pairsize == 0 || count == 0 || !pm_openrawfile(pairs->in, &file))
        return false;

    job j{pairs, file, pairsize, count, plan.pairs, (count + plan.pairs - 1) / plan.pairs};
    const size_t slotsize = 3 * static_cast<size_t>(pairs->w2) * static_cast<size_t>(plan.pairs);
    // With more than one thread, the calling thread writes while the others
    // read and convert; alone, it does all three in turn.
    int n = std::max(1, plan.threads - 1);
    bool alone = plan.threads <= 1;
    std::vector<worker> workers(static_cast<size_t>(n));
    // Alone, the calling thread needs one slot; workers fill one while the
    // other is written.
    int slots = alone ? 1 : 2;
    for (worker& w : workers) {
        for (int k = 0; k < slots; ++k) {
            w.slots[k].raw.reset(new unsigned char[pairsize * static_cast<size_t>(plan.pairs)]);
            w.slots[k].planes.reset(new gray[slotsize]);
        }
        w.scratch.reset(new pixel[2 * static_cast<size_t>(pairs->image.cols)]);
    }
    auto finish = [&] {
        j.stop.store(true);
        for (worker& w : workers)
            for (slot& s : w.slots) {
                s.state.store(empty);
                s.state.notify_all();
            }
        for (worker& w : workers)
            if (w.thread.joinable())
                w.thread.join();
    };
    if (!alone) {
        try {
            for (int k = 0; k < n; ++k)
                workers[static_cast<size_t>(k)].thread = std::thread(runworker, &j, &workers[static_cast<size_t>(k)], k, n);
        } catch (const std::system_error&) {
            // A thread that cannot be started, for want of memory for its
            // stack or of threads allowed, leaves the bands to the calling
            // thread alone: nothing has been written yet.
            finish();
            j.stop.store(false);
            n = 1, slots = 1, alone = true;
        }
    }

    for (int band = 0; band < j.bands; ++band) {
        worker& w = workers[static_cast<size_t>(band % n)];
        slot& s = w.slots[(band / n) % slots];
        if (alone) {
            pixel* const scratch[2] = {w.scratch.get(), w.scratch.get() + pairs->image.cols};
            convertband(j, s, band, scratch);
        } else {
            s.state.wait(empty);
        }
        const int whole = s.converted;
        const int failed = writeband(out, j, s, whole);
        if (failed >= 0) {
            const int error = errno;
            finish();
            errno = error;
            pm_perror(out->names[failed].c_str());
        }
        if (whole < pairsof(j, band)) {
            finish();
            pm_error(pm_eofmsg);
        }
        s.state.store(empty);
        s.state.notify_all();
    }
    finish();
    return true;
}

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
// On one thread, bands pay only for the largest frames: an 8K pixmap (100
// MB) gained a fifth over the stream, a 4K one (25 MB) lost a little.
constexpr size_t alonesmallest = 48 << 20;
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

// A band's planes as the threads hand them on: converted by a worker, then
// written, the luma by the calling thread and the colour differences by a
// thread of their own, since the three files take their writes side by side.
struct slot {
    std::unique_ptr<unsigned char[]> raw;  // the band as read
    std::unique_ptr<gray[]> planes;        // Y of the band, then U, then V
    std::atomic<int> holds{0};             // 1 + the band converted into it; 0 while free
    std::atomic<int> writing{0};           // writers still to write it
    int converted = 0;                     // row pairs read whole and converted
};

// Waits until the slot holds the band (-1: until it is free), or the work
// stops.
void waitfor(const std::atomic<bool>& stop, slot& s, int band)
{
    for (int held = s.holds.load(); held != band + 1 && !stop.load(); held = s.holds.load())
        s.holds.wait(held);
}

void release(slot& s)
{
    if (s.writing.fetch_sub(1) == 1) {
        s.holds.store(0);
        s.holds.notify_all();
    }
}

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
        waitfor(j->stop, s, -1);
        if (j->stop.load())
            return;
        convertband(*j, s, band, scratch);
        s.writing.store(2);
        s.holds.store(band + 1);
        s.holds.notify_all();
    }
}

// Writes the first n row pairs of a band's planes, from..to of yplane,
// uplane and vplane; on failure the plane that failed, errno telling why.
int writeband(planes* out, const job& j, slot& s, int n, int from, int to)
{
    const rowpair first = pairin(j, s, 0);
    const size_t w2 = static_cast<size_t>(j.pairs->w2), pairs = static_cast<size_t>(n);
    const gray* const starts[3] = {first.y[0], first.u, first.v};
    const size_t sizes[3] = {2 * w2 * pairs, w2 / 2 * pairs, w2 / 2 * pairs};
    for (int plane = from; plane <= to; ++plane)
        if (!writeplane(out, plane, starts[plane], sizes[plane]))
            return plane;
    return -1;
}

// The colour differences' writer: band after band, in order, as each is
// converted; it stops at a band cut short, or at its first failure.
struct chroma {
    std::atomic<int> done{0};     // bands written
    std::atomic<int> failed{-1};  // the plane whose write failed
    int error = 0;                // and errno then
    std::thread thread;
};

void runchroma(job* j, std::vector<worker>* workers, planes* out, chroma* c)
{
    const int n = static_cast<int>(workers->size());
    for (int band = 0; band < j->bands; ++band) {
        slot& s = (*workers)[static_cast<size_t>(band % n)].slots[(band / n) % 2];
        waitfor(j->stop, s, band);
        if (j->stop.load())
            return;
        const int failed = writeband(out, *j, s, s.converted, uplane, vplane);
        const bool cut = s.converted < pairsof(*j, band);
        if (failed >= 0) {
            c->error = errno;
            c->failed.store(failed);
        }
        release(s);
        c->done.store(band + 1);
        c->done.notify_all();
        if (failed >= 0 || cut)
            return;
    }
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
    if (threads == 1 && raster < alonesmallest)
        return {1, 0};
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
    chroma c;
    auto finish = [&] {
        j.stop.store(true);
        for (worker& w : workers)
            for (slot& s : w.slots) {
                s.holds.store(-1);
                s.holds.notify_all();
            }
        for (worker& w : workers)
            if (w.thread.joinable())
                w.thread.join();
        if (c.thread.joinable())
            c.thread.join();
    };
    if (!alone) {
        try {
            for (int k = 0; k < n; ++k)
                workers[static_cast<size_t>(k)].thread = std::thread(runworker, &j, &workers[static_cast<size_t>(k)], k, n);
            c.thread = std::thread(runchroma, &j, &workers, out, &c);
        } catch (const std::system_error&) {
            // A thread that cannot be started, for want of memory for its
            // stack or of threads allowed, leaves the bands to the calling
            // thread alone: nothing has been written yet.
            finish();
            j.stop.store(false);
            for (worker& w : workers)
                for (slot& s : w.slots)
                    s.holds.store(0);
            n = 1, slots = 1, alone = true;
        }
    }
    // Waits until the colour differences are written up to band; false when
    // their writer failed.
    auto chromaupto = [&](int band) {
        for (int done = c.done.load(); done < band && c.failed.load() < 0; done = c.done.load())
            c.done.wait(done);
        return c.failed.load() < 0;
    };
    auto fail = [&](int plane, int error) {
        finish();
        errno = error;
        pm_perror(out->names[plane].c_str());
    };

    for (int band = 0; band < j.bands; ++band) {
        worker& w = workers[static_cast<size_t>(band % n)];
        slot& s = w.slots[(band / n) % slots];
        if (alone) {
            pixel* const scratch[2] = {w.scratch.get(), w.scratch.get() + pairs->image.cols};
            convertband(j, s, band, scratch);
        } else {
            waitfor(j.stop, s, band);
        }
        const int whole = s.converted;
        const int failed = writeband(out, j, s, whole, yplane, alone ? vplane : yplane);
        if (failed >= 0)
            fail(failed, errno);
        if (!alone && c.failed.load() >= 0)
            fail(c.failed.load(), c.error);
        if (whole < pairsof(j, band)) {
            // The row pairs before the first missing byte are written, in
            // every plane, before the reader's message.
            if (!alone && !chromaupto(band + 1))
                fail(c.failed.load(), c.error);
            finish();
            pm_error(pm_eofmsg);
        }
        if (!alone)
            release(s);
    }
    if (!alone && !chromaupto(j.bands))
        fail(c.failed.load(), c.error);
    finish();
    return true;
}

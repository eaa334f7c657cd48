#include "bands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

size_t (*readband)(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count) = pm_readrawfile;

namespace {

// Band buffers come from malloc, not new, whose handler ends the process:
// buffers that cannot be had only mean fewer threads.
struct freer {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using buffer = std::unique_ptr<T[], freer>;

template <class T>
bool allocate(buffer<T>& b, size_t n)
{
    b.reset(static_cast<T*>(std::malloc(n * sizeof(T))));
    return b != nullptr;
}

// A band's planes as the threads hand them on: converted by a worker, then
// written, the luma by the calling thread and the colour differences by a
// thread of their own, since the three files take their writes side by side.
struct slot {
    buffer<unsigned char> raw;    // the band as read
    buffer<gray> planes;          // Y of the band, then U, then V
    std::atomic<int> holds{0};    // 1 + the band converted into it; 0 while free
    std::atomic<int> writing{0};  // writers still to write it
    int converted = 0;            // row pairs read whole and converted
};

// Waits until the slot holds the band (-1: until it is free), or stop is
// set.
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
    const size_t offset = static_cast<size_t>(firstpair(j, band)) * j.pairsize;
    size_t got = readband(j.file, offset, s.raw.get(), want);
    // A read racing a truncation can count bytes past the new end: zeros
    // where the truncation cleared the rest of the cached page (small or
    // large) that the end falls in, and old bytes after them. The size is set
    // before any of that is cleared, so the size after the read bounds what
    // was there; a size that cannot be had is a read that failed.
    struct stat st;
    const off_t from = j.file.start + static_cast<off_t>(offset);
    if (fstat(j.file.fd, &st) != 0)
        got = 0;
    else if (got > 0)
        got = st.st_size > from ? std::min(got, static_cast<size_t>(st.st_size - from)) : 0;
    s.converted = static_cast<int>(got / j.pairsize);
    for (int i = 0; i < s.converted; ++i)
        convertrawpair(*j.pairs, s.raw.get() + static_cast<size_t>(i) * j.pairsize, pairin(j, s, i), scratch);
}

// The rows where samples are rescaled, and a slot, for each thread that
// converts.
struct worker {
    slot slots[2];
    buffer<pixel> scratch;  // two rows of the image's width
    std::thread thread;
};

// The scratch rows and the given number of slots; false when memory runs
// out.
bool allocate(worker* w, const job& j, int slots)
{
    const size_t slotsize = 3 * static_cast<size_t>(j.pairs->w2) * static_cast<size_t>(j.perband);
    for (int k = 0; k < slots; ++k)
        if (!allocate(w->slots[k].raw, j.pairsize * static_cast<size_t>(j.perband)) ||
            !allocate(w->slots[k].planes, slotsize))
            return false;
    return allocate(w->scratch, 2 * static_cast<size_t>(j.pairs->image.cols));
}

void convertband(const job& j, worker& w, slot& s, int band)
{
    pixel* const scratch[2] = {w.scratch.get(), w.scratch.get() + j.pairs->image.cols};
    convertband(j, s, band, scratch);
}

// The threads of a threaded conversion: n workers that read and convert,
// the colour differences' writer, and the calling thread, which writes the
// luma.
struct crew {
    const job* j;
    std::vector<worker> workers;
    std::atomic<bool> stop{false};
};

// Worker k converts the bands k, k + n, k + 2n and so on, into its two
// slots in turn, each once the calling thread has written it.
void runworker(crew* c, int k)
{
    const job& j = *c->j;
    worker& me = c->workers[static_cast<size_t>(k)];
    const int n = static_cast<int>(c->workers.size());
    for (int turn = 0;; ++turn) {
        const int band = k + turn * n;
        if (band >= j.bands)
            return;
        slot& s = me.slots[turn % 2];
        waitfor(c->stop, s, -1);
        if (c->stop.load())
            return;
        convertband(j, me, s, band);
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

slot& slotof(crew* c, int band)
{
    const int n = static_cast<int>(c->workers.size());
    return c->workers[static_cast<size_t>(band % n)].slots[(band / n) % 2];
}

void runchroma(crew* w, planes* out, chroma* c)
{
    const job& j = *w->j;
    for (int band = 0; band < j.bands; ++band) {
        slot& s = slotof(w, band);
        waitfor(w->stop, s, band);
        if (w->stop.load())
            return;
        const int failed = writeband(out, j, s, s.converted, uplane, vplane);
        const bool cut = s.converted < pairsof(j, band);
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

// One thread reads, converts and writes each band in turn.
void convertalone(const job& j, planes* out)
{
    worker w;
    if (!allocate(&w, j, 1))
        pm_error("out of memory");
    slot& s = w.slots[0];
    for (int band = 0; band < j.bands; ++band) {
        convertband(j, w, s, band);
        const int failed = writeband(out, j, s, s.converted, yplane, vplane);
        if (failed >= 0)
            pm_perror(out->names[failed].c_str());
        // The row pairs before the first missing byte are written, in every
        // plane, before the reader's message.
        if (s.converted < pairsof(j, band))
            pm_error(pm_eofmsg);
    }
}

// Stops the threads and waits for each that was started.
void finish(crew* w, chroma* c)
{
    w->stop.store(true);
    for (worker& k : w->workers)
        for (slot& s : k.slots) {
            s.holds.store(-1);
            s.holds.notify_all();
        }
    for (worker& k : w->workers)
        if (k.thread.joinable())
            k.thread.join();
    if (c->thread.joinable())
        c->thread.join();
}

// A thread running f, or false where the system cannot start one, for want
// of memory for its stack or of threads allowed.
template <typename... Args>
bool start(std::thread* thread, Args... args)
{
    try {
        *thread = std::thread(args...);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// n workers, the writer of the colour differences and the calling thread.
// False, with nothing read or written, when their buffers do not fit in
// memory or a thread cannot be started.
bool convertthreaded(const job& j, planes* out, int n)
{
    crew w{&j, std::vector<worker>(static_cast<size_t>(n))};
    for (worker& k : w.workers)
        if (!allocate(&k, j, 2))
            return false;
    chroma c;
    bool started = true;
    for (int k = 0; k < n && started; ++k)
        started = start(&w.workers[static_cast<size_t>(k)].thread, runworker, &w, k);
    if (!started || !start(&c.thread, runchroma, &w, out, &c)) {
        // The workers may have converted; nothing is written before the
        // colour differences' writer runs.
        finish(&w, &c);
        return false;
    }
    // Waits until the colour differences are written up to band; false when
    // their writer failed.
    auto chromaupto = [&](int band) {
        for (int done = c.done.load(); done < band && c.failed.load() < 0; done = c.done.load())
            c.done.wait(done);
        return c.failed.load() < 0;
    };
    auto fail = [&](int plane, int error) {
        finish(&w, &c);
        errno = error;
        pm_perror(out->names[plane].c_str());
    };
    for (int band = 0; band < j.bands; ++band) {
        slot& s = slotof(&w, band);
        waitfor(w.stop, s, band);
        const int whole = s.converted;
        const int failed = writeband(out, j, s, whole, yplane, yplane);
        if (failed >= 0)
            fail(failed, errno);
        if (c.failed.load() >= 0)
            fail(c.failed.load(), c.error);
        if (whole < pairsof(j, band)) {
            // The row pairs before the first missing byte are written, in
            // every plane, before the reader's message.
            if (!chromaupto(band + 1))
                fail(c.failed.load(), c.error);
            finish(&w, &c);
            pm_error(pm_eofmsg);
        }
        release(s);
    }
    if (!chromaupto(j.bands))
        fail(c.failed.load(), c.error);
    finish(&w, &c);
    return true;
}

}  // namespace

bool convertbands(rowpairs* pairs, planes* out, const bandplan& plan)
{
    const size_t pairsize = rawpairsize(pairs->image);
    const int count = rowpaircount(pairs->image);
    pm_rawfile file;
    if (plan.pairs <= 0 || pairsize == 0 || count == 0 || !pm_openrawfile(pairs->in, &file))
        return false;
    const job j{pairs, file, pairsize, count, plan.pairs, (count + plan.pairs - 1) / plan.pairs};
    if (plan.threads <= 1 || !convertthreaded(j, out, plan.threads - 1))
        convertalone(j, out);
    return true;
}

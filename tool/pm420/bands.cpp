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

// Raw bytes are read this much at a time and converted at once, while they
// are still in the core's cache: a whole band read first would be fetched
// back from memory.
constexpr size_t chunkbytes = 192 << 10;

// A band's planes, converted and then written plane by plane.
struct slot {
    buffer<gray> planes;          // Y of the band, then U, then V
    std::atomic<int> holds{0};    // 1 + the band converted into it; 0 otherwise
    std::atomic<int> freefor{0};  // the band that may be converted into it next
    std::atomic<int> writing{0};  // planes still to write
    int converted = 0;            // row pairs read whole and converted
};

struct job {
    const rowpairs* pairs;
    pm_rawfile file;
    size_t pairsize;  // raw bytes of a row pair
    int count;        // row pairs of the image
    int perband;      // row pairs of a band
    int bands;
    int perchunk;  // row pairs read at once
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

// What a thread converts with: a chunk of raw bytes and the rows where
// samples are rescaled.
struct converting {
    buffer<unsigned char> raw;
    buffer<pixel> scratch;  // two rows of the image's width
};

bool allocate(converting* c, const job& j)
{
    return allocate(c->raw, j.pairsize * static_cast<size_t>(j.perchunk)) &&
           allocate(c->scratch, 2 * static_cast<size_t>(j.pairs->image.cols));
}

bool allocate(slot* s, const job& j)
{
    return allocate(s->planes, 3 * static_cast<size_t>(j.pairs->w2) * static_cast<size_t>(j.perband));
}

// Up to count row pairs read whole from the raster at pair first; fewer
// where the file ends, or reading fails, inside them.
int readpairs(const job& j, int first, int count, unsigned char* raw)
{
    const size_t offset = static_cast<size_t>(first) * j.pairsize;
    size_t got = readband(j.file, offset, raw, static_cast<size_t>(count) * j.pairsize);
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
    return static_cast<int>(got / j.pairsize);
}

// Reads a band chunk by chunk and converts the row pairs that arrived
// whole: all of them unless the file ends, or reading fails, inside the
// band.
void convertband(const job& j, converting& c, slot& s, int band)
{
    pixel* const scratch[2] = {c.scratch.get(), c.scratch.get() + j.pairs->image.cols};
    const int first = firstpair(j, band), n = pairsof(j, band);
    int done = 0;
    while (done < n) {
        const int want = std::min(j.perchunk, n - done);
        const int got = readpairs(j, first + done, want, c.raw.get());
        for (int i = 0; i < got; ++i)
            convertrawpair(*j.pairs, c.raw.get() + static_cast<size_t>(i) * j.pairsize, pairin(j, s, done + i), scratch);
        done += got;
        if (got < want)
            break;
    }
    s.converted = done;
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

// One thread reads, converts and writes each band in turn.
void convertalone(const job& j, planes* out)
{
    converting c;
    slot s;
    if (!allocate(&c, j) || !allocate(&s, j))
        pm_fail(pm_kind::memory, "out of memory");
    for (int band = 0; band < j.bands; ++band) {
        convertband(j, c, s, band);
        const int failed = writeband(out, j, s, s.converted, yplane, vplane);
        if (failed >= 0)
            pm_perror(out->names[failed].c_str());
        // The row pairs before the first missing byte are written, in every
        // plane, before the reader's message.
        if (s.converted < pairsof(j, band))
            pm_error(pm_eofmsg);
    }
}

// The threads of a threaded conversion, all alike: each writes whatever
// plane has its next band converted and no other thread writing it, and
// otherwise converts the next band that has a free slot. No thread waits
// for another to hand it work, so the writes of the three planes go on side
// by side while the bands after them are converted. A band's slot is free
// again once its three planes are written.
struct crew {
    const job* j;
    planes* out;
    std::vector<slot> slots;
    std::atomic<int> claimed{0};        // bands taken for conversion
    std::atomic<bool> writer[3] = {};   // a thread is writing the plane
    std::atomic<int> next[3] = {};      // the plane's next band, changed by its writer only
    std::atomic<int> planesdone{0};     // planes written to their end
    std::atomic<int> cut{1 << 30};      // the first band cut short
    std::atomic<int> failed{-1};        // the plane whose write failed
    int error = 0;                      // and errno then
    std::atomic<unsigned> progress{0};  // changed whenever work may have appeared
    std::atomic<bool> stop{false};
};

void wake(crew* c)
{
    c->progress.fetch_add(1);
    c->progress.notify_all();
}

slot& slotof(crew* c, int band)
{
    return c->slots[static_cast<size_t>(band) % c->slots.size()];
}

// Writes plane p's converted bands in order while no other thread does;
// true when it wrote any.
bool writeplanes(crew* c, int p)
{
    const job& j = *c->j;
    bool wrote = false;
    for (;;) {
        if (c->writer[p].exchange(true))
            return wrote;
        for (;;) {
            const int band = c->next[p].load();
            if (band >= j.bands || c->stop.load())
                break;
            slot& s = slotof(c, band);
            if (s.holds.load() != band + 1)
                break;
            if (writeband(c->out, j, s, s.converted, p, p) >= 0) {
                int none = -1;
                if (c->failed.compare_exchange_strong(none, p))
                    c->error = errno;
                c->stop.store(true);
                wake(c);
                break;
            }
            wrote = true;
            const bool last = band + 1 == j.bands || s.converted < pairsof(j, band);
            c->next[p].store(last ? j.bands : band + 1);
            if (s.writing.fetch_sub(1) == 1) {
                s.holds.store(0);
                s.freefor.store(band + static_cast<int>(c->slots.size()));
                wake(c);
            }
            if (last) {
                c->planesdone.fetch_add(1);
                wake(c);
            }
        }
        c->writer[p].store(false);
        // A band converted while the flag was up is seen here, or its
        // converter sees the flag down.
        const int band = c->next[p].load();
        if (band >= j.bands || c->stop.load() || slotof(c, band).holds.load() != band + 1)
            return wrote;
    }
}

// Converts the next band if its slot is free; true when it did.
bool convertnext(crew* c, converting& mine)
{
    const job& j = *c->j;
    // A band another thread takes first leaves the next one to try.
    int band = c->claimed.load();
    do {
        if (band >= j.bands || band > c->cut.load() || slotof(c, band).freefor.load() != band)
            return false;
    } while (!c->claimed.compare_exchange_weak(band, band + 1));
    slot& s = slotof(c, band);
    convertband(j, mine, s, band);
    if (s.converted < pairsof(j, band)) {
        int later = c->cut.load();
        while (band < later && !c->cut.compare_exchange_weak(later, band)) {
        }
    }
    s.writing.store(3);
    s.holds.store(band + 1);
    wake(c);
    return true;
}

void run(crew* c, converting* mine)
{
    for (;;) {
        // Read before the state it guards: a change after it ends the wait.
        const unsigned seen = c->progress.load();
        if (c->stop.load() || c->planesdone.load() == 3)
            return;
        bool worked = false;
        for (int p : {yplane, uplane, vplane})
            worked |= writeplanes(c, p);
        if (!worked)
            worked = convertnext(c, *mine);
        if (!worked)
            c->progress.wait(seen);
    }
}

// Stops the threads and waits for each that was started.
void finish(crew* c, std::vector<std::thread>& threads)
{
    c->stop.store(true);
    wake(c);
    for (std::thread& t : threads)
        if (t.joinable())
            t.join();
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

// n threads, the calling one included. False, with nothing read or written,
// when their buffers do not fit in memory or a thread cannot be started.
bool convertthreaded(const job& j, planes* out, int n)
{
    // Two slots a thread, so that the writers seldom wait for a band.
    crew c{&j, out, std::vector<slot>(2 * static_cast<size_t>(n))};
    for (size_t k = 0; k < c.slots.size(); ++k) {
        if (!allocate(&c.slots[k], j))
            return false;
        c.slots[k].freefor.store(static_cast<int>(k));
    }
    std::vector<converting> converters(static_cast<size_t>(n));
    for (converting& k : converters)
        if (!allocate(&k, j))
            return false;
    // Nothing is written until every thread has started.
    c.claimed.store(j.bands);
    std::vector<std::thread> threads(static_cast<size_t>(n - 1));
    for (int k = 1; k < n; ++k)
        if (!start(&threads[static_cast<size_t>(k - 1)], run, &c, &converters[static_cast<size_t>(k)])) {
            finish(&c, threads);
            return false;
        }
    c.claimed.store(0);
    wake(&c);
    run(&c, &converters[0]);
    finish(&c, threads);
    if (c.failed.load() >= 0) {
        errno = c.error;
        pm_perror(out->names[c.failed.load()].c_str());
    }
    // The row pairs before the first missing byte are written, in every
    // plane, before the reader's message.
    if (c.cut.load() < j.bands)
        pm_error(pm_eofmsg);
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
    const int perchunk = static_cast<int>(std::clamp<size_t>(chunkbytes / pairsize, 1, static_cast<size_t>(plan.pairs)));
    const job j{pairs, file, pairsize, count, plan.pairs, (count + plan.pairs - 1) / plan.pairs, perchunk};
    if (plan.threads <= 1 || !convertthreaded(j, out, plan.threads))
        convertalone(j, out);
    return true;
}

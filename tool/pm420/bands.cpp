#include "bands.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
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
    gray* base = nullptr;         // planes, or the slot's part of a block of them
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
    gray* y = s.base;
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

size_t slotsize(const job& j)
{
    return 3 * static_cast<size_t>(j.pairs->w2) * static_cast<size_t>(j.perband);
}

bool allocate(slot* s, const job& j)
{
    if (!allocate(s->planes, slotsize(j)))
        return false;
    s->base = s->planes.get();
    return true;
}

// The slots of a threaded conversion in one block, of whole huge pages
// where the system gives them: their pages were otherwise faulted in one
// at a time, by the threads side by side, contending for the page tables
// (8% of an 8K image's time on four threads).
bool allocate(buffer<gray>& block, std::vector<slot>& slots, const job& j)
{
    constexpr size_t huge = 2 << 20;
    const size_t bytes = (slots.size() * slotsize(j) + huge - 1) / huge * huge;
    block.reset(static_cast<gray*>(std::aligned_alloc(huge, bytes)));
    if (!block)
        return false;
    madvise(block.get(), bytes, MADV_HUGEPAGE);  // advice only: small pages otherwise, slower to fault in
    for (size_t k = 0; k < slots.size(); ++k)
        slots[k].base = block.get() + k * slotsize(j);
    return true;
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

// Bands written at once, at most: a write of about a megabyte of .Y costs
// the file system a fifth less a byte than one of a band.
constexpr int gathered = 3;

// The part of plane p that a band's converted row pairs fill.
iovec piece(const job& j, slot& s, int p)
{
    const rowpair first = pairin(j, s, 0);
    const size_t w2 = static_cast<size_t>(j.pairs->w2), pairs = static_cast<size_t>(s.converted);
    gray* const starts[3] = {first.y[0], first.u, first.v};
    const size_t sizes[3] = {2 * w2 * pairs, w2 / 2 * pairs, w2 / 2 * pairs};
    return {starts[p], sizes[p]};
}

// One thread reads and converts a few bands, then writes each plane of
// them at once, in turn.
void convertalone(const job& j, planes* out)
{
    converting c;
    slot slots[gathered];
    if (!allocate(&c, j) || !allocate(&slots[0], j))
        pm_fail(pm_kind::memory, "out of memory");
    // The others only where memory allows them.
    int held = 1;
    while (held < gathered && allocate(&slots[held], j))
        ++held;
    for (int band = 0; band < j.bands;) {
        int count = 0;
        bool cut = false;
        while (count < held && band + count < j.bands && !cut) {
            convertband(j, c, slots[count], band + count);
            cut = slots[count].converted < pairsof(j, band + count);
            ++count;
        }
        for (int plane : {yplane, uplane, vplane}) {
            iovec pieces[gathered];
            for (int k = 0; k < count; ++k)
                pieces[k] = piece(j, slots[k], plane);
            if (!writeplanev(out, plane, pieces, count))
                pm_perror(out->names[plane].c_str());
        }
        // The row pairs before the first missing byte are written, in every
        // plane, before the reader's message.
        if (cut)
            pm_error(pm_eofmsg);
        band += count;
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
            const int first = c->next[p].load();
            if (first >= j.bands || c->stop.load())
                break;
            // The bands converted from the next on, up to a plane's end, go
            // in one write.
            iovec pieces[gathered];
            int count = 0;
            bool last = false;
            while (count < gathered && !last && first + count < j.bands) {
                const int band = first + count;
                slot& s = slotof(c, band);
                if (s.holds.load() != band + 1)
                    break;
                pieces[count++] = piece(j, s, p);
                last = band + 1 == j.bands || s.converted < pairsof(j, band);
            }
            if (count == 0)
                break;
            if (!writeplanev(c->out, p, pieces, count)) {
                int none = -1;
                if (c->failed.compare_exchange_strong(none, p))
                    c->error = errno;
                c->stop.store(true);
                wake(c);
                break;
            }
            wrote = true;
            c->next[p].store(last ? j.bands : first + count);
            for (int band = first; band < first + count; ++band) {
                slot& s = slotof(c, band);
                if (s.writing.fetch_sub(1) == 1) {
                    s.holds.store(0);
                    s.freefor.store(band + static_cast<int>(c->slots.size()));
                    wake(c);
                }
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

// Where each thread starts. A new thread is queued on the processor of the
// one that made it, which goes on running while another processor the
// process may use stays idle: a thread was seen to wait 5 ms for its first
// turn, and two threads on two processors to take turns on one for a whole
// 8K image. So each is sent by its maker to a processor of its own, the
// maker's excepted, then left free to move again.
struct placing {
    cpu_set_t allowed;
    std::vector<int> others;  // the processors allowed, the maker's excepted
};

void findplaces(placing* p)
{
    if (sched_getaffinity(0, sizeof p->allowed, &p->allowed) != 0)
        return;
    const int here = sched_getcpu();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &p->allowed) && cpu != here)
            p->others.push_back(cpu);
}

// Moves the kth thread started to its processor, where it is queued at once.
void place(const placing& p, std::thread& thread, int k)
{
    if (p.others.empty())
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(p.others[static_cast<size_t>(k) % p.others.size()], &one);
    // Should the whole set not be given back, the thread stays on its one
    // processor: slower, never wrong.
    if (pthread_setaffinity_np(thread.native_handle(), sizeof one, &one) == 0)
        pthread_setaffinity_np(thread.native_handle(), sizeof p.allowed, &p.allowed);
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
    buffer<gray> block;
    if (!allocate(block, c.slots, j))
        return false;
    for (size_t k = 0; k < c.slots.size(); ++k)
        c.slots[k].freefor.store(static_cast<int>(k));
    std::vector<converting> converters(static_cast<size_t>(n));
    for (converting& k : converters)
        if (!allocate(&k, j))
            return false;
    // Nothing is written until every thread has started.
    c.claimed.store(j.bands);
    placing places;
    findplaces(&places);
    std::vector<std::thread> threads(static_cast<size_t>(n - 1));
    for (int k = 1; k < n; ++k) {
        std::thread& thread = threads[static_cast<size_t>(k - 1)];
        if (!start(&thread, run, &c, &converters[static_cast<size_t>(k)])) {
            finish(&c, threads);
            return false;
        }
        place(places, thread, k - 1);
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
    const size_t w2 = static_cast<size_t>(pairs->w2), n = static_cast<size_t>(count);
    const size_t sizes[3] = {2 * w2 * n, w2 / 2 * n, w2 / 2 * n};
    reserveplanes(out, sizes);
    if (plan.threads <= 1 || !convertthreaded(j, out, plan.threads))
        convertalone(j, out);
    return true;
}

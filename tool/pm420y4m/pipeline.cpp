#include "pipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "stops.h"

size_t (*readrasterat)(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count) = pm_readrawfile;
bool (*openrasterat)(FILE* file, pm_rawfile* raw) = pm_openrawfile;
void (*awaitingturn)() = nullptr;

namespace {

enum state { empty,
             filling,
             converted };

struct slot {
    gray* frame = nullptr;
    rowpairs pairs;       // the way of the image in the raster, its scale tables included
    memoryrows rows;      // its raw rows, as the converters take them
    bool asrows = false;  // converted as rows of memory: every format but 8-bit 4:2:0 from bytes
    state now = empty;
    int bands = 0, done = 0;               // bands read whole, bands converted
    bool whole = false;                    // handed on, every band read
    int taken = 0, count = 0, height = 0;  // of the raster: bands taken to read, its bands and rows
    size_t ready = 0;                      // its first rows converted, those of every band before the first under way
};

// The raster being read: from a pipe its bands are read in order, one
// converter at a time; from a regular file at their offsets, side by side.
struct raster {
    long long serial = 0;  // counts the rasters: a band's way of reading is its raster's
    FILE* in = nullptr;
    bool atoffsets = false;
    pm_rawfile file = {};
    int slot = 0;
    int rows = 0, bandrows = 0;  // rows to read, rows a band
    size_t rowbytes = 0;
    int next = 0, read = 0;  // the next band to read, the bands read
    int bands = 0;
    bool failed = false;  // a read came up short: no further band is read
};

struct worker {
    std::thread thread;
    unsigned char* room = nullptr;  // a band's raw rows
    pixel* scratch[2] = {};         // rows for samples rescaled
    rowpairs rows = {};             // its own tables and rows, for the rasters converted as rows of memory
    int band = -1, bandslot = 0;    // the band it has taken, of the raster in that slot; -1 for none
};

constexpr int mostconverters = 7;

// A pause in a loop that watches memory another thread writes.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

sigset_t stopsignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, number);
    return set;
}

}  // namespace

// A slot's frame and a converter's room belong to the one thread that the
// states say holds them; all else is shared under the lock. Each thread
// waits on a condition of its own, so that a change wakes only the threads
// it concerns: a wake-up costs tens of microseconds on some machines.
struct pipeline {
    frames* out;
    int roomrows = 0;    // rows a converter's room holds
    int converters = 0;  // started
    pthread_t reader;    // the calling thread
    std::thread writer;
    worker workers[mostconverters];
    worker own;  // the calling thread's room, for the bands it takes while it would wait
    std::mutex lock;
    std::atomic<bool> reading{false};    // held by the converter reading, in band order
    std::condition_variable bandready;   // the converters
    std::condition_variable frameready;  // the writer
    std::condition_variable freed;       // the calling thread: a frame free, a raster read, a write failed
    slot slots[inflight];
    raster job;
    int current = 0;  // the slot of out->buffer
    // Frame n is in slots[n % inflight].
    long long handed = 0, written = 0;
    // The rows of the frame being converted, when it is the next to be
    // written, that the writer waits for to write its next piece.
    size_t wanted = 0;
    bool stopping = false, failed = false, settled = false;
    int error = 0;  // of the failed write
};

// Wakes the threads waiting on condition for a change made under the lock.
static void tell(std::condition_variable& condition, bool all = true)
{
    if (all)
        condition.notify_all();
    else
        condition.notify_one();
}

// Waits under the lock until pred holds, asleep: watching for the change a
// while first saved little on an idle machine and cost much on a busy one,
// where the watching threads held cores that the reads and the other
// threads needed.
template <class Pred>
static void await(std::unique_lock<std::mutex>& held, std::condition_variable& condition, Pred pred)
{
    condition.wait(held, pred);
}

static void wake(int) {}

// A failed write ends the run, which on one thread it does at once: the
// write is made by the thread that reads. Here that thread, or a converter,
// may be in a read that waits on a producer that has stalled. Until the run
// settles, the reads are broken off: the inputs replaced by the empty pipe,
// as a stop replaces them, and each thread sent a signal whose handler does
// nothing, without SA_RESTART, so that a read under way returns; again every
// 10 ms, for a read begun between the two. A read so ended fails, and the
// run ends with the write's failure, as one thread's does.
static void breakreads(pipeline* p, std::unique_lock<std::mutex>& held)
{
    struct sigaction action = {};
    action.sa_handler = wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGURG, &action, nullptr);
    pthread_t threads[mostconverters + 1];
    int count = 0;
    threads[count++] = p->reader;
    for (int i = 0; i < p->converters; ++i)
        threads[count++] = p->workers[i].thread.native_handle();
    while (!p->stopping) {
        held.unlock();
        emptyreads();
        for (int i = 0; i < count; ++i)
            pthread_kill(threads[i], SIGURG);
        held.lock();
        p->frameready.wait_for(held, std::chrono::milliseconds(10), [&] { return p->stopping; });
    }
}

// Whether the writer's next frame is the one being converted, with rows
// enough for its next piece.
static bool piecetowrite(const pipeline* p, const slot& s)
{
    return p->written == p->handed && s.now == filling && s.ready >= p->wanted;
}

// The writer writes each frame once it is converted, and the frame being
// converted, when it is the next, a piece at a time, as its rows are: the
// rows still in the cache.
static void writeframes(pipeline* p)
{
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        slot& s = p->slots[p->written % inflight];
        const auto whole = [&] { return p->written < p->handed && s.now == converted; };
        await(held, p->frameready, [&] { return p->stopping || whole() || piecetowrite(p, s); });
        if (!whole()) {
            if (p->stopping)
                return;
            const size_t rows = s.ready;
            held.unlock();
            writeready(p->out, s.frame, rows);
            const size_t wanted = rowsforpiece(*p->out);
            held.lock();
            p->wanted = wanted;
            continue;
        }
        held.unlock();
        const bool ok = writebuffer(p->out, s.frame);
        const int error = errno;
        held.lock();
        if (!ok) {
            p->failed = true;
            p->error = error;
            tell(p->freed);
            breakreads(p, held);
            return;
        }
        s.now = empty;
        ++p->written;
        p->wanted = rowsforpiece(*p->out);
        tell(p->freed);
    }
}

// A frame handed on whose bands are all converted goes to the writer.
static void finish(pipeline* p, slot& s)
{
    if (s.whole && s.done == s.bands) {
        s.now = converted;
        tell(p->frameready, false);
    }
}

static bool bandtoread(const raster& job)
{
    return job.in && !job.failed && job.next < job.bands;
}

// Up to count bytes of the raster at offset, read where it lies in the
// file; fewer where the file ends, or reading fails, inside them.
static size_t readat(const pm_rawfile& file, size_t offset, unsigned char* bytes, size_t count)
{
    size_t got = readrasterat(file, offset, bytes, count);
    // A read racing a truncation can count bytes past the new end: zeros
    // where the truncation cleared the rest of the cached page the end falls
    // in, and old bytes after them. The size is set before any of that is
    // cleared, so the size after the read bounds what was there; a size that
    // cannot be had is a read that failed.
    struct stat st;
    const off_t from = file.start + static_cast<off_t>(offset);
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        got = 0;
    else if (got > 0)
        got = st.st_size > from ? std::min(got, static_cast<size_t>(st.st_size - from)) : 0;
    return got;
}

// Passes the turn to read on, waking a converter that sleeps for it.
static void giveturn(pipeline* p)
{
    p->reading.store(false, std::memory_order_release);
    p->reading.notify_one();
}

// Takes the turn to read in band order, the lock not held. The turn passes
// from one converter to the next every band: a thread put to sleep for it
// would take tens of microseconds to wake on some machines, and the reads
// are what the stream waits on. But a slow producer holds the turn for as
// long as it likes: after watching and then yielding for 2 ms, sleep until
// the turn is given.
static void taketurn(pipeline* p)
{
    std::chrono::steady_clock::time_point since{};
    for (int spins = 0; p->reading.exchange(true, std::memory_order_acquire); ++spins)
        if (spins < 4096) {
            relax();
        } else if (spins == 4096) {
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(2)) {
            sched_yield();
        } else {
            p->reading.wait(true, std::memory_order_relaxed);
        }
}

// Reads the next band of the raster into the room: from a pipe in turn,
// from a regular file at its offset while others read theirs. The stop
// signals may break off this read alone, since it is the one that may wait
// on a producer. Returns the band's slot, first row and rows, or false.
static bool readband(pipeline* p, worker& w, std::unique_lock<std::mutex>& held, int* slot, int* first, int* count)
{
    raster& job = p->job;
    const bool inturn = !job.atoffsets;
    if (inturn) {
        // While this thread waits for the turn, the reading thread may take
        // the last band itself and go on to the next raster, which may lie
        // at offsets: a band is read in turn only of the raster it was
        // decided for, and the thread decides anew for another.
        const long long serial = job.serial;
        held.unlock();
        if (awaitingturn)
            awaitingturn();
        taketurn(p);
        held.lock();
        if (job.serial != serial || !bandtoread(job)) {
            giveturn(p);
            return false;
        }
    } else if (!bandtoread(job)) {
        return false;
    }
    const int band = job.next++;
    const int row = band * job.bandrows, rows = band == job.bands - 1 ? job.rows - row : job.bandrows;
    w.band = band;
    w.bandslot = job.slot;
    ++p->slots[job.slot].taken;
    FILE* in = job.in;
    const pm_rawfile file = job.file;
    const size_t rowbytes = job.rowbytes, bytes = rowbytes * static_cast<size_t>(rows);
    *slot = job.slot;
    *first = row;
    *count = rows;
    held.unlock();
    const sigset_t stops = stopsignals();
    sigset_t old;
    pthread_sigmask(SIG_UNBLOCK, &stops, &old);
    const bool ok = inturn ? std::fread(w.room, rowbytes, static_cast<size_t>(rows), in) == static_cast<size_t>(rows)
                           : readat(file, rowbytes * static_cast<size_t>(row), w.room, bytes) == bytes;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (inturn)
        giveturn(p);
    held.lock();
    if (ok)
        ++p->slots[*slot].bands;
    else
        job.failed = true;
    // After a failed read, each read still under way ends a wait of the
    // reading thread's, whether it failed too or not.
    if (++job.read == job.bands || job.failed)
        tell(p->freed);
    return ok;
}

// The rows of a band read into the room, from row on, converted as the C
// API converts rows of memory: the way that the stream's readers take for
// the same samples. Two-byte samples are stored most significant first, and
// are taken in the machine's order.
static void convertrows(const pipeline* p, const slot& s, worker& w, int row, int rows)
{
    const memoryrows& m = s.rows;
    rowpairs& mine = w.rows;
    const size_t rowbytes = static_cast<size_t>(m.cols) * static_cast<size_t>(m.depth) * static_cast<size_t>(m.bytes);
    if (m.bytes == 2 && std::endian::native == std::endian::little) {
        uint16_t* words = reinterpret_cast<uint16_t*>(w.room);
        const size_t count = rowbytes / 2 * static_cast<size_t>(rows);
        for (size_t i = 0; i < count; ++i)
            words[i] = static_cast<uint16_t>(words[i] >> 8 | words[i] << 8);
    }
    rowpairsmemory(&mine, m, *s.pairs.conv);
    const format& f = s.pairs.conv->conv;
    const frames& out = *p->out;
    if (f.chroma == 420) {
        for (int i = 0; i < rows / 2; ++i) {
            const unsigned char* upper = w.room + static_cast<size_t>(2 * i) * rowbytes;
            const int pair = row / 2 + i;
            if (f.depth > 8) {
                const deeprowpair o = framedeeprowpair(out, s.frame, pair);
                convertmemorypair(&mine, upper, upper + rowbytes, o.y[0], o.y[1], o.u, o.v);
            } else {
                const rowpair o = framerowpair(out, s.frame, pair);
                convertmemorypair(&mine, upper, upper + rowbytes, o.y[0], o.y[1], o.u, o.v);
            }
        }
        return;
    }
    // Pixels of maxval 255 are converted where they lie, as the stream's row
    // reader leaves them unscaled.
    const bool aspixels = f.depth == 8 && m.bytes == 1 && m.depth == 3 && m.maxval == 255;
    for (int i = 0; i < rows; ++i) {
        void* place[3];
        framerow(out, s.frame, row + i, place);
        const unsigned char* raw = w.room + static_cast<size_t>(i) * rowbytes;
        if (aspixels)
            convertline(*mine.conv, mine.factors, raw, m.cols,
                        {mine.line, {mine.scratch[0], mine.scratch[1], mine.scratch[2]}}, place[0], place[1], place[2]);
        else
            convertmemoryrow(&mine, raw, place[0], place[1], place[2]);
    }
}

// Reads the next band and converts it; false where there was none to read
// or its read failed.
static bool takeband(pipeline* p, worker& w, std::unique_lock<std::mutex>& held)
{
    int at, row, rows;
    if (!readband(p, w, held, &at, &row, &rows))
        return false;
    slot& s = p->slots[at];
    held.unlock();
    if (s.asrows) {
        convertrows(p, s, w, row, rows);
    } else {
        const size_t pairsize = rawpairsize(s.pairs.image);
        for (int i = 0; i < rows / 2; ++i)
            convertrawpair(s.pairs, w.room + static_cast<size_t>(i) * pairsize,
                           framerowpair(*p->out, s.frame, row / 2 + i), w.scratch);
    }
    held.lock();
    ++s.done;
    w.band = -1;
    // The rows before the first band still under way are converted: the
    // writer may write them, where this frame is its next.
    int ready = s.taken;
    for (const worker* other = p->workers; other <= &p->own; ++other)
        if (other->band >= 0 && other->bandslot == at)
            ready = std::min(ready, other->band);
    s.ready = ready == s.count ? static_cast<size_t>(s.height) : static_cast<size_t>(ready) * static_cast<size_t>(p->job.bandrows);
    if (&s == &p->slots[p->written % inflight] && piecetowrite(p, s))
        tell(p->frameready, false);
    finish(p, s);
    return true;
}

static void convertbands(pipeline* p, worker* w)
{
    std::unique_lock<std::mutex> held(p->lock);
    for (;;) {
        await(held, p->bandready, [&] { return p->stopping || bandtoread(p->job); });
        if (p->stopping)
            return;
        takeband(p, *w, held);
    }
}

template <class... Args>
static bool start(std::thread* thread, Args... args)
{
    try {
        *thread = std::thread(args...);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

static void freeparts(pipeline* p)
{
    for (slot& s : p->slots)
        if (s.frame != p->out->buffer)
            std::free(s.frame);
    for (worker* w = p->workers; w <= &p->own; ++w) {
        std::free(w->room), std::free(w->scratch[0]), std::free(w->scratch[1]);
        rowpairsfree(&w->rows);
    }
}

static int settlewriter(void* writer)
{
    return settlepipeline(static_cast<pipeline*>(writer));
}

pipeline* startpipeline(frames* out, int threads, int cols, const converter& conv)
{
    pipeline* p = new (std::nothrow) pipeline;
    if (!p)
        return nullptr;
    p->out = out;
    p->reader = pthread_self();
    p->slots[0].frame = out->buffer;
    bool ok = true;
    for (int i = 1; ok && i < inflight; ++i) {
        gray* frame = allocframe(out->planes.framebytes);
        if ((ok = frame != nullptr))
            std::memcpy(frame, "FRAME\n", 6);
        p->slots[i].frame = frame;
    }
    // An even number of rows of a pixmap (a graymap's are smaller), and one
    // more for the odd last row.
    const size_t rowbytes = std::max<size_t>(pm_rawrowsize(cols, rppm_format), 1);
    p->roomrows = static_cast<int>(std::clamp<size_t>(bandbytes / rowbytes, 2, 1 << 16) & ~size_t{1}) + 1;
    // The stop signals are the reading thread's (and a converter's while it
    // reads): the threads started here inherit the mask.
    const sigset_t stops = stopsignals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    // Set here: the calling thread may write the stream header alone while
    // the writer starts.
    p->wanted = rowsforpiece(*out);
    ok = ok && start(&p->writer, writeframes, p);
    const size_t columns = static_cast<size_t>(std::max(cols, 1));
    // Room for rows of two-byte samples; and every row and table that
    // rowpairsmemory would allocate, made here, where a failure is only a
    // converter fewer: the converters then allocate nothing.
    auto room = [&](worker& w) {
        w.room = static_cast<unsigned char*>(std::malloc(2 * rowbytes * static_cast<size_t>(p->roomrows)));
        w.scratch[0] = static_cast<pixel*>(std::malloc(sizeof(pixel) * columns));
        w.scratch[1] = static_cast<pixel*>(std::malloc(sizeof(pixel) * columns));
        try {
            rowpairsmemory(&w.rows, {std::max(cols, 1), 3, 1, 255}, conv);
        } catch (const std::bad_alloc&) {
            return false;
        }
        w.rows.widescale = static_cast<gray*>(std::malloc(65536));
        return w.room && w.scratch[0] && w.scratch[1] && w.rows.widescale;
    };
    for (int i = 0; ok && i < std::min(threads - 1, mostconverters); ++i) {
        if (!room(p->workers[i]) || !start(&p->workers[i].thread, convertbands, p, &p->workers[i]))
            break;
        ++p->converters;
    }
    if (!room(p->own))
        std::free(p->own.room), p->own.room = nullptr;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!ok) {
        // No thread was started.
        freeparts(p);
        delete p;
        return nullptr;
    }
    out->settle = settlewriter;
    out->writer = p;
    return p;
}

bool pipelineconverts(const pipeline* line)
{
    return line && line->converters > 0;
}

// Waits for pred with the stop signals held back: they must reach a thread
// that is reading, or this one once it reads again.
template <class Pred>
static void waitfor(pipeline* p, std::unique_lock<std::mutex>& held, Pred pred)
{
    if (pred())
        return;
    const sigset_t stops = stopsignals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    await(held, p->freed, pred);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool convertraster(pipeline* p, const rowpairs& pairs, const memoryrows& raw, FILE* in)
{
    std::unique_lock<std::mutex> held(p->lock);
    slot& s = p->slots[p->current];
    s.pairs = pairs;
    s.rows = raw;
    s.asrows = pairs.conv->conv.depth != 8 || pairs.conv->conv.chroma != 420 || raw.bytes != 1;
    s.bands = s.done = 0;
    s.whole = false;
    s.taken = 0;
    s.ready = 0;
    s.now = filling;
    raster& job = p->job;
    const int rows = pairs.image.cols > 0 ? pairs.image.rows : 0;
    const long long serial = job.serial + 1;
    job = {};
    job.serial = serial;
    job.in = in;
    job.slot = p->current;
    job.rows = rows;
    job.bandrows = p->roomrows - 1;
    job.rowbytes = static_cast<size_t>(raw.cols) * static_cast<size_t>(raw.depth) * static_cast<size_t>(raw.bytes);
    // A regular file's raster lies at the stream's position, what stdio has
    // buffered of it included: its bands are read there side by side, and
    // the stream is set after it once they are.
    job.atoffsets = openrasterat(in, &job.file);
    // The odd last row goes with the last band, whose room has a row for it.
    job.bands = rows / job.bandrows;
    if (rows % job.bandrows > 1 || (rows % job.bandrows == 1 && job.bands == 0))
        ++job.bands;
    s.count = job.bands;
    s.height = rows;
    tell(p->bandready);
    // Bands the converters have not taken yet are this thread's too, with
    // the stop signals held back but for its reads, as a converter's are:
    // a signal taken while another thread reads would leave that read
    // waiting on the producer.
    const sigset_t stops = stopsignals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    while (p->own.room && takeband(p, p->own, held)) {
    }
    // Held back until the last read is over: one taken here meanwhile would
    // leave a converter's read waiting on the producer.
    waitfor(p, held, [&] { return job.read == job.bands || job.failed; });
    // A converter may still be at the read that failed.
    waitfor(p, held, [&] { return job.read == job.next; });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    job.in = nullptr;
    if (job.failed)
        return false;
    // Where the stream cannot be set (a stop has put an empty pipe in the
    // file's place), the row reader reads on and fails as it would.
    return !job.atoffsets ||
           fseeko(in, job.file.start + static_cast<off_t>(job.rowbytes * static_cast<size_t>(rows)), SEEK_SET) == 0;
}

// The next frame's slot, once the writer has written what it held.
static void hand(pipeline* p, std::unique_lock<std::mutex>& held)
{
    ++p->handed;
    tell(p->frameready, false);
    p->current = static_cast<int>(p->handed % inflight);
    slot& next = p->slots[p->current];
    waitfor(p, held, [&] { return p->failed || next.now == empty; });
    p->out->buffer = next.frame;
}

void handframe(pipeline* p)
{
    ++p->out->queued;
    std::unique_lock<std::mutex> held(p->lock);
    p->slots[p->current].now = converted;
    hand(p, held);
}

void handraster(pipeline* p)
{
    ++p->out->queued;
    std::unique_lock<std::mutex> held(p->lock);
    slot& s = p->slots[p->current];
    s.whole = true;
    finish(p, s);
    hand(p, held);
}

bool pipelinefailed(pipeline* p)
{
    const std::lock_guard<std::mutex> held(p->lock);
    return p->failed;
}

int settlepipeline(pipeline* p)
{
    if (p->settled)
        return 0;
    {
        std::unique_lock<std::mutex> held(p->lock);
        waitfor(p, held, [&] { return p->failed || p->written == p->handed; });
        p->stopping = true;
        tell(p->bandready);
        tell(p->frameready);
    }
    p->writer.join();
    for (int i = 0; i < p->converters; ++i)
        p->workers[i].thread.join();
    p->settled = true;
    if (!p->failed)
        return 0;
    errno = p->error;
    cutback(p->out);
    return p->error;
}

void freepipeline(pipeline* p)
{
    settlepipeline(p);
    frames* out = p->out;
    out->buffer = nullptr;  // one of the slots' frames
    out->settle = nullptr;
    out->writer = nullptr;
    freeparts(p);
    delete p;
}

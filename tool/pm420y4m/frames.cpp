#include "frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"

static double seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void widenpipe(int fd)
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // a smaller buffer still works
#else
    (void)fd;
#endif
}

void refuseinputasoutput(const char* path, char* const inputs[], int count)
{
    struct stat output;
    if (!path || stat(path, &output) != 0 || !S_ISREG(output.st_mode))
        return;
    // With no input named, standard input is the input.
    const char* const standard[] = {"-"};
    const char* const* names = count > 0 ? inputs : standard;
    for (int i = 0; i < (count > 0 ? count : 1); ++i) {
        struct stat input;
        const bool isstdin = std::strcmp(names[i], "-") == 0;
        if ((isstdin ? fstat(0, &input) : stat(names[i], &input)) == 0)
            refusesamefile(input, output, path);
    }
}

// Opens path as fopen's "wb" does. Where standard output was closed at the
// start, a path that leads to descriptor 1 (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1, a link to one of them) would open start-up's /dev/null:
// a pipe of our own stands in on descriptor 1 while path is opened, and a
// path that opens that pipe gives 1. Its name could not tell, and /dev/null
// named itself is a fine output.
static int openoutput(const char* path)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!(pm_closedfds & 2))
        return open(path, flags, 0666);
    int standin[2];
    const int devnull = dup(1);
    if (devnull < 0 || pipe(standin) != 0 || dup2(standin[1], 1) != 1)
        pm_perror(path);
    const int fd = open(path, flags, 0666);
    const int error = errno;
    struct stat opened, ours;
    const bool isours = fd >= 0 && fstat(fd, &opened) == 0 && fstat(standin[0], &ours) == 0 &&
                        opened.st_dev == ours.st_dev && opened.st_ino == ours.st_ino;
    dup2(devnull, 1);
    close(devnull), close(standin[0]), close(standin[1]);
    if (isours) {
        close(fd);
        return 1;
    }
    errno = error;
    return fd;
}

// A new file beside path, of the mode that opening path would give it:
// path's own where it exists, otherwise 0666 less the umask. -1, with
// errno set, where the folder takes no new file.
static int opentemporary(frames* out, const char* path, const struct stat* existing)
{
    const char* slash = std::strrchr(path, '/');
    const size_t folder = slash ? static_cast<size_t>(slash - path + 1) : 0;
    const size_t length = std::strlen(path);
    out->temp = static_cast<char*>(std::malloc(length + 9));
    if (!out->temp)
        pm_error("out of memory for the name of a file beside %s", path);
    std::memcpy(out->temp, path, folder);
    std::snprintf(out->temp + folder, length - folder + 9, ".%s.XXXXXX", path + folder);
    const int fd = mkstemp(out->temp);
    if (fd < 0) {
        std::free(out->temp);
        out->temp = nullptr;
        return -1;
    }
    mode_t mode;
    if (existing) {
        mode = existing->st_mode & 07777;
    } else {
        mode = umask(0);
        umask(mode);
        mode = 0666 & ~mode;
    }
    fchmod(fd, mode);
    out->path = path;
    return fd;
}

void openframes(frames* out, const char* path, bool raw, const int rate[2], bool progress, bool atomic)
{
    *out = {};
    out->raw = raw;
    out->rate[0] = rate[0];
    out->rate[1] = rate[1];
    out->progress = progress;
    out->started = out->shown = seconds();
    out->fd = -1;
    struct stat named = {};
    const bool found = path && lstat(path, &named) == 0, absent = path && !found && errno == ENOENT;
    // A file that may not be written is not replaced either: opening it in
    // place refuses it, as ever.
    if (path && atomic && (absent || (found && S_ISREG(named.st_mode) && access(path, W_OK) == 0))) {
        out->fd = opentemporary(out, path, absent ? nullptr : &named);
        // A folder that takes no new file (or no longer name) leaves the
        // file to be written in place, as ever, which fails as ever where
        // that cannot be done either; other failures are the run's.
        if (out->fd < 0 && errno != EACCES && errno != EPERM && errno != EROFS && errno != ENAMETOOLONG)
            pm_perror(path);
    }
    if (out->fd < 0)
        out->fd = path ? openoutput(path) : 1;
    out->name = path ? path : "standard output";
    if (out->fd < 0)
        pm_perror(path);
    if (out->fd == 1 && (pm_closedfds & 2)) {
        errno = EBADF;
        pm_perror("standard output");
    }
    // A file opened to append grows at its end, wherever its offset stands.
    struct stat st;
    const int status = fcntl(out->fd, F_GETFL);
    out->whole = -1;
    if (fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode) && status >= 0)
        out->whole = status & O_APPEND ? st.st_size : lseek(out->fd, 0, SEEK_CUR);
    widenpipe(out->fd);
}

gray* allocframe(size_t framebytes)
{
    // A fresh buffer costs the kernel a fault, and a page zeroed, for every
    // 4 KiB it holds the first time a frame is written into it: 12,000 for
    // an 8K frame, the larger part of its time where a run writes one or a
    // few frames. Aligned to huge pages and marked for them, the same
    // buffer takes a fault every 2 MiB where the system allows it.
    constexpr size_t huge = size_t{1} << 21;
    if (framebytes > SIZE_MAX - 6)
        return nullptr;
    const size_t bytes = 6 + framebytes;
    if (bytes < huge || bytes > SIZE_MAX - huge)
        return static_cast<gray*>(std::malloc(bytes));
    const size_t whole = (bytes + huge - 1) & ~(huge - 1);
    void* frame = std::aligned_alloc(huge, whole);
    if (frame)
        madvise(frame, whole, MADV_HUGEPAGE);  // only advice: without it, small pages
    return static_cast<gray*>(frame);
}

void startframes(frames* out, const format& conv, const geometry& planes)
{
    out->conv = conv;
    out->planes = planes;
    // A frame that no size_t holds is a frame no memory holds: planesof
    // counts it SIZE_MAX, so that it is never a smaller buffer.
    out->buffer = allocframe(planes.framebytes);
    if (!out->buffer)
        pm_error("out of memory allocating a frame of %ux%u", planes.width[0], planes.height[0]);
    std::memcpy(out->buffer, "FRAME\n", 6);
}

// The place of row number row of plane k of a frame at buffer.
static gray* planerow(const geometry& planes, gray* buffer, int k, size_t row)
{
    return buffer + 6 + planes.offset[k] + planes.stride[k] * row;
}

rowpair framerowpair(const frames& out, gray* buffer, int pair)
{
    const size_t row = static_cast<size_t>(pair);
    gray* y = planerow(out.planes, buffer, 0, 2 * row);
    return {{y, y + out.planes.stride[0]}, planerow(out.planes, buffer, 1, row), planerow(out.planes, buffer, 2, row)};
}

rowpair framerowpair(const frames& out, int pair)
{
    return framerowpair(out, out.buffer, pair);
}

// The words start 6 bytes into the buffer, aligned for uint16_t as malloc's
// memory is, and every plane's offset and stride are even.
deeprowpair framedeeprowpair(const frames& out, gray* buffer, int pair)
{
    const rowpair bytes = framerowpair(out, buffer, pair);
    const auto words = [](gray* at) { return reinterpret_cast<uint16_t*>(at); };
    return {{words(bytes.y[0]), words(bytes.y[1])}, words(bytes.u), words(bytes.v)};
}

deeprowpair framedeeprowpair(const frames& out, int pair)
{
    return framedeeprowpair(out, out.buffer, pair);
}

void framerow(const frames& out, gray* buffer, int row, void* place[3])
{
    const size_t at = static_cast<size_t>(row);
    const bool differences = hasdifferences(out.conv);
    place[0] = planerow(out.planes, buffer, 0, at);
    place[1] = differences ? planerow(out.planes, buffer, 1, at) : nullptr;
    place[2] = differences ? planerow(out.planes, buffer, 2, at) : nullptr;
}

void framerow(const frames& out, int row, void* place[3])
{
    framerow(out, out.buffer, row, place);
}

static void showprogress(frames* out, double now)
{
    const double elapsed = now - out->started > 1e-6 ? now - out->started : 1e-6;
    const double bytes = static_cast<double>(out->count) * static_cast<double>(out->planes.framebytes);
    // Spaces cover what a longer line before left, where an escape to clear
    // it would litter a log.
    const int length = std::fprintf(stderr, "\r%lld frame%s, %.1f frames/s, %.1f MB/s", out->count,
                                    out->count == 1 ? "" : "s", static_cast<double>(out->count) / elapsed,
                                    bytes / elapsed / 1e6);
    if (length >= 0 && length < out->shownlength)
        std::fprintf(stderr, "%*s", out->shownlength - length, "");
    out->shownlength = length;
    std::fflush(stderr);
    out->shown = now;
    out->lineopen = true;
}

int (*cutfile)(int fd, off_t length) = ftruncate;

// A regular file keeps whole frames only: it is cut back to the end of the
// last one before the report. The frames are not buffered by stdio, so
// nothing is written after the cut, at exit or elsewhere.
void cutback(frames* out)
{
    const int error = errno;
    if (out->whole >= 0) {
        int status;
        while ((status = cutfile(out->fd, out->whole)) != 0 && errno == EINTR) {
        }
        if (status != 0) {
            // A write that took nothing of the frame left nothing to cut.
            const int cuterror = errno;
            struct stat st;
            if (fstat(out->fd, &st) != 0 || st.st_size > out->whole)
                out->cuterror = cuterror;
        }
    }
    errno = error;
}

void writefailed(const frames* out, int error)
{
    if (out->cuterror == 0) {
        errno = error;
        pm_perror(out->name);
    }
    pm_error("%s - %s\n%s: %s holds part of a frame after its first %lld bytes: cutting it back failed - %s",
             out->name, std::strerror(error), progname, out->name, static_cast<long long>(out->whole),
             std::strerror(out->cuterror));
}

[[noreturn]] static void failed(frames* out)
{
    const int error = errno;
    cutback(out);
    writefailed(out, error);
}

void commitframes(frames* out)
{
    if (!out->temp)
        return;
    if (rename(out->temp, out->path) != 0) {
        const int error = errno;
        abandonframes(out);
        errno = error;
        pm_perror(out->path);
    }
    std::free(out->temp);
    out->temp = nullptr;
}

void abandonframes(frames* out)
{
    if (out->temp)
        unlink(out->temp);
    std::free(out->temp);
    out->temp = nullptr;
}

// Written in pieces that stay in the core's cache on their way to the page
// cache: one write of a whole 50 MB frame is measurably slower.
static constexpr size_t piece = 256 << 10;

// Writes count bytes; whole, the file is whole after them.
static bool put(frames* out, const gray* bytes, size_t count, bool whole = true)
{
    while (count > 0) {
        const ssize_t n = write(out->fd, bytes, std::min(count, piece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        if (out->hash)
            sha256add(out->hash, bytes, static_cast<size_t>(n));
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    if (whole && out->whole >= 0)
        out->whole = lseek(out->fd, 0, SEEK_CUR);
    return true;
}

// Whether the stream header goes before the frame being written.
static bool headerfirst(const frames* out)
{
    return out->count == 0 && !out->noheader && !out->raw;
}

static bool putheader(frames* out)
{
    char header[streamheadermax];
    return put(out, reinterpret_cast<const gray*>(header), streamheader(*out, header));
}

size_t streamheader(const frames& out, char text[streamheadermax])
{
    char tags[streamtagsmax];
    streamtags(out.conv, tags);
    const int n = std::snprintf(text, streamheadermax, "YUV4MPEG2 W%u H%u F%d:%d Ip A1:1 %s\n", out.planes.width[0],
                                out.planes.height[0], out.rate[0], out.rate[1], tags);
    return static_cast<size_t>(n);
}

void writeheader(frames* out)
{
    if (!out->raw && !putheader(out))
        failed(out);
}

// Big-endian words are swapped once the frame is whole; a pipe or a
// device that took part of a frame could not be cut back to whole.
static bool writesahead(const frames& out)
{
    return out.whole >= 0 && out.senterror == 0 && out.planes.stride[0] > 0 &&
           !(std::endian::native == std::endian::big && out.planes.samplebytes == 2);
}

size_t rowsforpiece(const frames& out)
{
    if (!writesahead(out))
        return SIZE_MAX;
    const size_t lead = out.raw ? 0 : 6, end = out.sent + piece;
    return end <= lead ? 0 : (end - lead + out.planes.stride[0] - 1) / out.planes.stride[0];
}

void writeready(frames* out, const gray* buffer, size_t rows)
{
    if (!writesahead(*out))
        return;
    const size_t lead = out->raw ? 0 : 6;
    const size_t ready = lead + std::min<size_t>(rows, out->planes.height[0]) * out->planes.stride[0];
    if (ready < out->sent + piece)
        return;
    const size_t upto = out->sent + (ready - out->sent) / piece * piece;
    if (out->sent == 0) {
        out->begun = out->whole;
        if (headerfirst(out) && !putheader(out)) {
            out->senterror = errno;
            return;
        }
    }
    if (!put(out, buffer + 6 - lead + out->sent, upto - out->sent, false)) {
        out->senterror = errno;
        return;
    }
    out->sent = upto;
}

bool writebuffer(frames* out, gray* buffer)
{
    // A write of the frame's first bytes failed: the frame's write fails.
    const size_t sent = out->sent;
    out->sent = 0;
    if (const int error = out->senterror) {
        out->senterror = 0;
        errno = error;
        return false;
    }
    if (sent == 0 && headerfirst(out) && !putheader(out))
        return false;
    if constexpr (std::endian::native == std::endian::big)
        if (out->planes.samplebytes == 2) {
            uint16_t* words = reinterpret_cast<uint16_t*>(buffer + 6);
            for (size_t i = 0; i < out->planes.framebytes / 2; ++i)
                words[i] = static_cast<uint16_t>(words[i] << 8 | words[i] >> 8);
        }
    // The rest of the frame in one go: a consumer reading as the frames come
    // gets each one whole at once.
    const size_t lead = out->raw ? 0 : 6;
    if (!put(out, buffer + 6 - lead + sent, out->planes.framebytes + lead - sent))
        return false;
    ++out->count;
    if (out->progress) {
        const double now = seconds();
        if (out->count == 1 || now - out->shown >= 0.25)
            showprogress(out, now);
    }
    return true;
}

void writeframe(frames* out)
{
    ++out->queued;
    if (!writebuffer(out, out->buffer))
        failed(out);
}

int settleframes(frames* out)
{
    const int error = out->settle ? out->settle(out->writer) : 0;
    if (out->sent > 0 || out->senterror != 0) {
        // The run ends inside a frame whose first bytes are written.
        out->sent = 0;
        out->senterror = 0;
        const off_t whole = out->whole;
        out->whole = out->begun;
        cutback(out);
        out->whole = whole;
    }
    return error;
}

void endprogressline(frames* out)
{
    if (out->lineopen)
        std::fputc('\n', stderr);
    out->lineopen = false;
    out->shownlength = 0;
}

void closeframes(frames* out)
{
    if (const int error = settleframes(out))
        writefailed(out, error);
    if (out->progress) {
        showprogress(out, seconds());
        endprogressline(out);
    }
    const int fd = out->fd;
    out->fd = -1;
    if (close(fd) != 0)
        pm_perror(out->name);
}

void freeframes(frames* out)
{
    std::free(out->buffer);
    out->buffer = nullptr;
}

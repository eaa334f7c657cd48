#include "planes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "input.h"

static char outputbuffers[3][1 << 16];

// Opening an output empties it: when it is the input itself, through a
// symlink or a hard link too, the image would be gone before it is read.
// Only a regular file is emptied so; a device, a pipe or a socket may be
// both.
static void refuseinputasplanes(FILE* in, const planes& out, const int order[3])
{
    struct stat input;
    if (fstat(fileno(in), &input) != 0 || !S_ISREG(input.st_mode))
        return;
    for (int i = 0; i < 3; ++i) {
        const std::string& name = out.names[order[i]];
        struct stat output;
        if (stat(name.c_str(), &output) == 0)
            refusesamefile(input, output, name.c_str());
    }
}

// The planes that a fatal report must finish: after the report's line, the
// row pairs still in their buffers are written out and the writing checked,
// so that a full disk is never found silently at exit.
static planes* finishing;

static void unreserve(planes* out);

static void finishplanes(pm_kind, const char* format, va_list args)
{
    pm_messageline(nullptr, format, args);
    unreserve(finishing);
    // A plane whose writing failed has been reported already; a closed one
    // has been checked.
    for (int plane : {yplane, uplane, vplane}) {
        FILE* file = finishing->files[plane];
        if (file && !std::ferror(file) && std::fflush(file) != 0)
            pm_perror(finishing->names[plane].c_str());
    }
}

// Writes count bytes to fd, going on where a signal broke a write off: the
// number written, short only when a write failed, errno telling why.
static size_t writeall(int fd, const gray* bytes, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // no progress and no reason: never loop on it
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// A plane's stream writes through writeall: the C library's own stream
// fails a write that a signal broke off, and drops what its buffer held.
// The cookie is the descriptor.
static int cookiefd(void* cookie)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

static ssize_t writecookie(void* cookie, const char* bytes, size_t count)
{
    const size_t done = writeall(cookiefd(cookie), reinterpret_cast<const gray*>(bytes), count);
    return done > 0 || count == 0 ? static_cast<ssize_t>(done) : -1;
}

static int closecookie(void* cookie)
{
    return close(cookiefd(cookie));
}

// The file name, emptied or made, as fopen's "wb" opens it.
static FILE* openplane(const std::string& name, int* fd)
{
    // A FIFO's open waits for its reader, and a signal may break it off.
    do
        *fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    while (*fd < 0 && errno == EINTR);
    if (*fd < 0)
        return nullptr;
    FILE* file = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(*fd)), "wb",
                             {nullptr, writecookie, nullptr, closecookie});
    if (!file) {
        const int error = errno;
        close(*fd);
        *fd = -1;
        errno = error;
    }
    return file;
}

void openplanes(planes* out, const char* base, FILE* in, bool fast)
{
    out->names[yplane] = std::string(base) + ".Y";
    out->names[uplane] = std::string(base) + ".U";
    out->names[vplane] = std::string(base) + ".V";
    const int order[3] = {uplane, vplane, yplane};
    refuseinputasplanes(in, *out, order);
    int openerror = 0;
    for (int plane : order) {
        out->files[plane] = openplane(out->names[plane], &out->fds[plane]);
        if (!out->files[plane])
            openerror = errno;
        else if (fast)
            std::setvbuf(out->files[plane], outputbuffers[plane], _IOFBF, sizeof outputbuffers[plane]);
    }
    if (openerror) {
        errno = openerror;
        std::perror("error opening output files");
        std::exit(1);
    }
    finishing = out;
    pm_fatalhook = finishplanes;
}

static void writerow(planes* out, int plane, const gray* row, int count)
{
    if (count > 0 && std::fwrite(row, 1, static_cast<size_t>(count), out->files[plane]) != static_cast<size_t>(count))
        pm_perror(out->names[plane].c_str());
}

void writerowpair(planes* out, const rowpair& pair, int w2)
{
    writerow(out, yplane, pair.y[0], w2);
    writerow(out, yplane, pair.y[1], w2);
    writerow(out, uplane, pair.u, w2 / 2);
    writerow(out, vplane, pair.v, w2 / 2);
}

bool writeplane(planes* out, int plane, const gray* bytes, size_t count)
{
    return writeall(out->fds[plane], bytes, count) == count;
}

// Gives back the storage set aside past each plane's bytes written so far
// (and so past its end): cutting a file to its own size frees it. The
// planes in bands have no bytes in their streams' buffers.
static void unreserve(planes* out)
{
    if (!std::exchange(out->reserved, false))
        return;
    for (int plane : {yplane, uplane, vplane}) {
        const off_t end = lseek(out->fds[plane], 0, SEEK_CUR);
        if (end >= 0 && ftruncate(out->fds[plane], end) != 0) {
            // Only storage stays set aside; the bytes are what was written.
        }
    }
}

void reserveplanes(planes* out, const size_t sizes[3])
{
    rlimit limit;
    struct stat files[3];
    struct statvfs disk;
    size_t total = 0;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || out->fds[yplane] < 0 || fstatvfs(out->fds[yplane], &disk) != 0)
        return;
    for (int plane : {yplane, uplane, vplane}) {
        if (out->fds[plane] < 0 || fstat(out->fds[plane], &files[plane]) != 0 || !S_ISREG(files[plane].st_mode) ||
            files[plane].st_size != 0 || lseek(out->fds[plane], 0, SEEK_CUR) != 0 ||
            (limit.rlim_cur != RLIM_INFINITY && sizes[plane] > limit.rlim_cur))
            return;
        for (int other = 0; other < plane; ++other)
            if (files[other].st_dev == files[plane].st_dev && files[other].st_ino == files[plane].st_ino)
                return;
        total += sizes[plane];
    }
    // A disk that will not hold the planes is left to fail where it would.
    for (int plane : {uplane, vplane})
        if (files[plane].st_dev != files[yplane].st_dev)
            return;
    if (disk.f_bavail < (total + disk.f_frsize - 1) / disk.f_frsize)
        return;
    out->reserved = true;
    for (int plane : {yplane, uplane, vplane})
        if (fallocate(out->fds[plane], FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(sizes[plane])) != 0) {
            unreserve(out);
            return;
        }
}

bool writeplanev(planes* out, int plane, iovec* pieces, int count)
{
    for (;;) {
        // Nothing left to write is no write at all.
        while (count > 0 && pieces->iov_len == 0) {
            ++pieces;
            --count;
        }
        if (count == 0)
            return true;
        const ssize_t n = writev(out->fds[plane], pieces, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
}

void closeplanes(planes* out)
{
    for (int plane : {yplane, uplane, vplane}) {
        FILE* file = std::exchange(out->files[plane], nullptr);
        out->fds[plane] = -1;
        if (std::fflush(file) != 0 || std::fclose(file) != 0)
            pm_perror(out->names[plane].c_str());
    }
}

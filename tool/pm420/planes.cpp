#include "planes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

static void finishplanes(const char* format, va_list args)
{
    pm_messageline(nullptr, format, args);
    // A plane whose writing failed has been reported already; a closed one
    // has been checked.
    for (int plane : {yplane, uplane, vplane}) {
        FILE* file = finishing->files[plane];
        if (file && !std::ferror(file) && std::fflush(file) != 0)
            pm_perror(finishing->names[plane].c_str());
    }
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
        out->files[plane] = std::fopen(out->names[plane].c_str(), "wb");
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
    const int fd = fileno(out->files[plane]);
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void closeplanes(planes* out)
{
    for (int plane : {yplane, uplane, vplane}) {
        FILE* file = std::exchange(out->files[plane], nullptr);
        if (std::fflush(file) != 0 || std::fclose(file) != 0)
            pm_perror(out->names[plane].c_str());
    }
}

#include "frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "input.h"

static double seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void widenpipe(FILE* file)
{
#ifdef F_SETPIPE_SZ
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISFIFO(st.st_mode))
        fcntl(fileno(file), F_SETPIPE_SZ, 1 << 20);  // a smaller buffer still works
#else
    (void)file;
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

void openframes(frames* out, const char* path, bool raw, const int rate[2], bool progress)
{
    *out = {};
    out->raw = raw;
    out->rate[0] = rate[0];
    out->rate[1] = rate[1];
    out->progress = progress;
    out->started = out->shown = seconds();
    out->file = path ? std::fopen(path, "wb") : stdout;
    out->name = path ? path : "standard output";
    if (!out->file)
        pm_perror(path);
    widenpipe(out->file);
}

void startframes(frames* out, int w2, int h2)
{
    out->w2 = w2;
    out->h2 = h2;
    out->planebytes = static_cast<size_t>(w2) * static_cast<size_t>(h2) / 2 * 3;
    out->buffer = static_cast<gray*>(std::malloc(6 + out->planebytes));
    if (!out->buffer)
        pm_error("out of memory allocating a frame of %dx%d", w2, h2);
    std::memcpy(out->buffer, "FRAME\n", 6);
}

rowpair framerowpair(const frames& out, int pair)
{
    const size_t w2 = static_cast<size_t>(out.w2), luma = w2 * static_cast<size_t>(out.h2);
    gray* y = out.buffer + 6 + 2 * w2 * static_cast<size_t>(pair);
    gray* u = out.buffer + 6 + luma + w2 / 2 * static_cast<size_t>(pair);
    return {{y, y + w2}, u, u + luma / 4};
}

static void showprogress(frames* out, double now)
{
    const double elapsed = now - out->started > 1e-6 ? now - out->started : 1e-6;
    const double bytes = static_cast<double>(out->count) * static_cast<double>(out->planebytes);
    std::fprintf(stderr, "\r%lld frames, %.1f frames/s, %.1f MB/s", out->count,
                 static_cast<double>(out->count) / elapsed, bytes / elapsed / 1e6);
    std::fflush(stderr);
    out->shown = now;
    out->lineopen = true;
}

static void put(frames* out, const void* bytes, size_t count)
{
    if (count > 0 && std::fwrite(bytes, 1, count, out->file) != count)
        pm_perror(out->name);
}

void writeframe(frames* out)
{
    if (out->count == 0 && !out->raw) {
        char header[128];
        const int n = std::snprintf(header, sizeof header,
                                    "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg XCOLORRANGE=%s\n", out->w2,
                                    out->h2, out->rate[0], out->rate[1], out->fullrange ? "FULL" : "LIMITED");
        put(out, header, static_cast<size_t>(n));
    }
    put(out, out->raw ? out->buffer + 6 : out->buffer, out->planebytes + (out->raw ? 0 : 6));
    // A consumer reading as the frames come gets each one whole at once.
    if (std::fflush(out->file) != 0)
        pm_perror(out->name);
    ++out->count;
    if (out->progress) {
        const double now = seconds();
        if (out->count == 1 || now - out->shown >= 0.25)
            showprogress(out, now);
    }
}

void endprogressline(frames* out)
{
    if (out->lineopen)
        std::fputc('\n', stderr);
    out->lineopen = false;
}

void flushframes(frames* out)
{
    // An output whose writing failed has been reported already.
    if (out->file && !std::ferror(out->file) && std::fflush(out->file) != 0)
        pm_perror(out->name);
}

void closeframes(frames* out)
{
    if (out->progress) {
        showprogress(out, seconds());
        endprogressline(out);
    }
    FILE* file = out->file;
    out->file = nullptr;
    if (std::fflush(file) != 0 || std::fclose(file) != 0)
        pm_perror(out->name);
}

// Program frame: start-up and global options, messages, input streams, rows.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "pm.h"

const char* progname = "";
int showmessages = 0;
int pm_closedfds = 0;

// The library build starts nothing: a process's signals, descriptors and
// new-handler are its program's to set, never a library's.
#ifndef PM420_LIBRARY
static void removearg(int* argcp, char* argv[], int i)
{
    // Moves the terminating null entry too, so the vector stays terminated.
    for (; i < *argcp; ++i)
        argv[i] = argv[i + 1];
    --*argcp;
}

// Whatever the process was started with, a report must reach standard
// error or nothing, and end with the status the program promises:
//  - descriptors 0, 1 and 2 are opened on /dev/null where they are closed,
//    so that no file the program opens later takes one of them and
//    receives the messages, and recorded in pm_closedfds;
//  - a write to a pipe whose reader has gone, or past the file-size limit,
//    fails with an error that is reported, instead of a signal ending the
//    process without a word and with buffered rows lost;
//  - memory exhausted in the standard library ends like a failed row
//    allocation: one message and status 1.
static void startsafely()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (;;) {
        // Nothing is done yet: without /dev/null (no descriptor left, the
        // system's table full) the run ends with the reason, which a closed
        // standard error takes nowhere.
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            pm_perror("/dev/null");
        if (fd > 2) {
            close(fd);
            break;
        }
        pm_closedfds |= 1 << fd;
    }
    std::set_new_handler([] { pm_fail(pm_kind::memory, "out of memory"); });
}

void pm_init(int* argcp, char* argv[])
{
    // With no argv[0] at all there is no name to take; messages then begin ": ".
    const char* name = *argcp > 0 && argv[0] ? argv[0] : "";
    const char* slash = std::strrchr(name, '/');
    progname = slash ? slash + 1 : name;
    startsafely();
    showmessages = 1;

    for (int i = 1; i < *argcp;) {
        if (pm_keymatch(argv[i], "-quiet", 6)) {
            showmessages = 0;
            removearg(argcp, argv, i);
        } else if (pm_keymatch(argv[i], "-version", 7)) {
            pm_message("Version of %s", "10dec91");
            pm_message("MSDOS defined");
            std::exit(0);
        } else {
            ++i;
        }
    }
}

void pbm_init(int* argcp, char* argv[])
{
    pm_init(argcp, argv);
}

#endif

static int lower(unsigned char c)
{
    // Only A to Z fold: the result must not depend on the locale.
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int pm_keymatch(const char* str, const char* keyword, int minchars)
{
    const size_t n = std::strlen(str);
    if (n < static_cast<size_t>(minchars < 0 ? 0 : minchars))
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (keyword[i] == '\0')
            return 0;
        if (lower(static_cast<unsigned char>(str[i])) != lower(static_cast<unsigned char>(keyword[i])))
            return 0;
    }
    return 1;
}

// The library build writes nothing: its caller takes each report as a
// status and a message of its own.
#ifndef PM420_LIBRARY
void pm_messageline(const char* context, const char* format, va_list args)
{
    std::fprintf(stderr, "%s: %s", progname, context ? context : "");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

void pm_message(const char* format, ...)
{
    if (!showmessages)
        return;
    va_list args;
    va_start(args, format);
    pm_messageline(nullptr, format, args);
    va_end(args);
}

#endif

#ifdef PM420_LIBRARY
thread_local void (*pm_fatalhook)(pm_kind kind, const char* format, va_list args) = nullptr;

// The hook takes the report, which then unwinds to the C API's boundary.
static void takereport(pm_kind kind, const char* format, va_list args)
{
    if (auto* hook = std::exchange(pm_fatalhook, nullptr))
        hook(kind, format, args);
}

[[noreturn]] static void endreport()
{
    throw pm_fatalunwind{};
}
#else
void (*pm_fatalhook)(pm_kind kind, const char* format, va_list args) = nullptr;

static void takereport(pm_kind kind, const char* format, va_list args)
{
    if (auto* hook = std::exchange(pm_fatalhook, nullptr))
        hook(kind, format, args);
    else
        pm_messageline(nullptr, format, args);
}

[[noreturn]] static void endreport()
{
    std::exit(1);
}

void pm_usage(const char* usage)
{
    std::fprintf(stderr, "usage:  %s %s\n", progname, usage);
    std::exit(1);
}
#endif

void pm_fail(pm_kind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    takereport(kind, format, args);
    va_end(args);
    endreport();
}

void pm_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    takereport(pm_kind::damaged, format, args);
    va_end(args);
    endreport();
}

void pm_eof(FILE* file, const char* message)
{
    pm_fail(std::ferror(file) ? pm_kind::io : pm_kind::truncated, "%s", message);
}

void pm_perror(const char* reason)
{
    const char* text = std::strerror(errno);
    if (reason && *reason)
        pm_fail(pm_kind::io, "%s - %s", reason, text);
    pm_fail(pm_kind::io, "%s", text);
}

#ifndef PM420_LIBRARY
FILE* pm_openr(const char* name)
{
    if (std::strcmp(name, "-") == 0)
        return stdin;
    FILE* file = std::fopen(name, "rb");
    if (!file)
        pm_perror(name);
    return file;
}

void pm_close(FILE* file)
{
    std::fflush(file);
    if (std::ferror(file))
        pm_message("a file read or write error occurred at some point");
    if (file == stdin)
        return;
    if (std::fclose(file) != 0)
        pm_perror("fclose");
}

#endif

void* pm_allocrow(int count, int size)
{
    // Readers index rows with int, so a row beyond the int range is refused
    // rather than allowed to wrap.
    const long long bytes = static_cast<long long>(count) * size;
    if (count < 0 || size < 0 || bytes > INT_MAX)
        pm_fail(pm_kind::memory, "out of memory allocating a row");
    void* row = std::malloc(bytes > 0 ? static_cast<size_t>(bytes) : 1);
    if (!row)
        pm_fail(pm_kind::memory, "out of memory allocating a row");
    return row;
}

void pm_freerow(void* row)
{
    std::free(row);
}

// The in-process fuzz target of pm420y4m's input side: a stream of images in
// memory through the program's own stream code, with the frames written to
// memory. The program reads "-" as standard input, so standard input is made
// the memory stream for the call. A fatal report jumps back here instead of
// ending the process. Each input runs through the fast paths and the plain
// ones, which must agree on the frames and the report; the output must be
// the stream header and whole frames only, and at least one frame when the
// stream completed.
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "stream.h"

// A declared size may ask for a frame of gigabytes, which the program only
// fills as far as the input reaches; the sanitizer's bookkeeping of it would
// cost seconds and gigabytes. Beyond 2 GiB an allocation fails here, which
// is the program's "out of memory" report, not a finding.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

static std::jmp_buf failed;
static char message[1024];

[[noreturn]] static void jumpback(pm_kind, const char* format, va_list args)
{
    std::vsnprintf(message, sizeof message, format, args);
    std::longjmp(failed, 1);
}

// A report that jumps back leaves the rows a reader had allocated for the
// row it was reading, which a program frees by ending; here every block an
// input leaves is freed after it, or memory would grow with each input. The
// blocks allocated on this thread while an input runs are tracked through
// the sanitizers' allocation hooks.
static const volatile void* blocks[4096];
static int live;
static thread_local bool fuzzing, tracking;  // this thread runs inputs; one runs now

static void allocated(const volatile void* block, size_t)
{
    if (!tracking || !block)
        return;
    if (live == static_cast<int>(sizeof blocks / sizeof blocks[0]))
        std::abort();  // thousands of blocks for one stream: a finding too
    blocks[live++] = block;
}

static void freed(const volatile void* block)
{
    if (!fuzzing)
        return;
    for (int i = live; i-- > 0;)
        if (blocks[i] == block) {
            blocks[i] = blocks[--live];
            return;
        }
}

static void freeleftblocks()
{
    while (live > 0)
        std::free(const_cast<void*>(blocks[--live]));
}

static void startup()
{
    static char name[] = "pm420y4m";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
    if (!__sanitizer_install_malloc_and_free_hooks(allocated, freed))
        std::abort();
}

struct outcome {
    bool completed;
    std::string report;  // the fatal report's text, without the program's context
    std::string bytes;   // what was written
    long long frames;
    size_t framebytes;  // "FRAME\n" and the three planes
};

static outcome convert(const uint8_t* data, size_t size, bool fast)
{
    // fmemopen refuses an empty buffer; /dev/null is an empty stream too.
    FILE* in = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    const int memory = memfd_create("frames", 0);
    if (!in || memory < 0)
        std::abort();
    FILE* const standardinput = stdin;
    stdin = in;

    fuzzing = tracking = true;
    static const int rate[2] = {25, 1};
    frames out;
    openframes(&out, "/dev/null", false, rate, false);
    close(out.fd);
    out.fd = memory;
    out.whole = 0;
    stream s;
    startstream(&s, &out, format{}, fast);
    pm_fatalhook = jumpback;
    message[0] = '\0';
    volatile bool completed = false;
    if (setjmp(failed) == 0) {
        convertinput(&s, "-");
        completed = true;
    }
    pm_fatalhook = nullptr;

    freestream(&s);
    freeframes(&out);
    tracking = false;

    stdin = standardinput;
    std::fclose(in);
    std::string bytes(static_cast<size_t>(lseek(memory, 0, SEEK_END)), '\0');
    if (pread(memory, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(memory);
    outcome got{completed, message, std::move(bytes), out.count, 6 + out.planes.framebytes};
    freeleftblocks();
    return got;
}

[[noreturn]] static void finding(const char* what, const outcome& got)
{
    std::fprintf(stderr, "%s: %zu bytes for %lld frames of %zu bytes (%s%s)\n", what, got.bytes.size(), got.frames,
                 got.framebytes, got.completed ? "completed" : "failed: ", got.report.c_str());
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (startup(), true);
    (void)started;

    const outcome fast = convert(data, size, true), plain = convert(data, size, false);
    if (fast.completed != plain.completed || fast.report != plain.report || fast.bytes != plain.bytes)
        finding("the fast and the plain paths disagree", fast);
    // The stream header, then whole frames only.
    const size_t headerbytes = fast.frames > 0 ? fast.bytes.find('\n') + 1 : 0;
    bool whole = fast.bytes.size() == headerbytes + static_cast<size_t>(fast.frames) * fast.framebytes &&
                 (fast.frames == 0 || fast.bytes.rfind("YUV4MPEG2 W", 0) == 0);
    for (long long i = 0; whole && i < fast.frames; ++i)
        whole = fast.bytes.compare(headerbytes + static_cast<size_t>(i) * fast.framebytes, 6, "FRAME\n") == 0;
    if (!whole || (fast.completed && fast.frames == 0))
        finding("not whole frames", fast);
    return 0;
}

// The in-process fuzz target: pm420's whole conversion on an image in
// memory, with the planes written to memory. A fatal report jumps back here
// instead of ending the process; either way the planes must hold whole row
// pairs only, and all of them when the conversion completed.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image.h"

static std::jmp_buf failed;

[[noreturn]] static void jumpback(pm_kind, const char*, va_list)
{
    std::longjmp(failed, 1);
}

static void startup()
{
    static char name[] = "pm420";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = (startup(), true);
    (void)started;

    // fmemopen refuses an empty buffer; /dev/null is an empty stream too.
    FILE* in = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    planes out{{"fuzz.Y", "fuzz.U", "fuzz.V"}, {}};
    char* bytes[3] = {};
    size_t sizes[3] = {};
    for (int plane : {yplane, uplane, vplane})
        out.files[plane] = open_memstream(&bytes[plane], &sizes[plane]);
    if (!in || !out.files[yplane] || !out.files[uplane] || !out.files[vplane])
        std::abort();

    rowpairs pairs{};
    volatile bool completed = false;
    if (setjmp(failed) == 0) {
        pm_fatalhook = jumpback;
        convertimage(in, &out, &pairs, "pm420", true);
        completed = true;
    }
    pm_fatalhook = nullptr;
    for (FILE* file : out.files)
        std::fclose(file);
    std::fclose(in);

    const size_t pairbytes = 2 * static_cast<size_t>(pairs.w2 > 0 ? pairs.w2 : 0);
    const bool whole = sizes[uplane] == sizes[vplane] && sizes[yplane] == 4 * sizes[uplane] &&
                       (pairbytes == 0 ? sizes[yplane] == 0 : sizes[yplane] % pairbytes == 0);
    const bool all = !completed || sizes[yplane] == pairbytes * static_cast<size_t>(rowpaircount(pairs.image));
    if (!whole || !all) {
        std::fprintf(stderr, "planes of %zu, %zu and %zu bytes for a %dx%d image (%s)\n", sizes[yplane],
                     sizes[uplane], sizes[vplane], pairs.image.cols, pairs.image.rows,
                     completed ? "completed" : "failed");
        std::abort();
    }
    rowpairsfree(&pairs);
    for (char* plane : bytes)
        std::free(plane);
    return 0;
}

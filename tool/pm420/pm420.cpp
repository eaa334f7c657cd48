// pm420: one portable map (P1 to P6) in, three planes of BT.601 4:2:0
// samples out: basename.Y, basename.U and basename.V.
#include "image.h"
#include "input.h"

#ifdef PM420_REFERENCE_ONLY
static constexpr bool fast = false;  // the plain readers and kernel only
#else
static constexpr bool fast = true;
#endif

// The rows are held until the process ends, which a fatal report may bring
// about from deep inside the conversion: in static storage they are freed
// at exit, after a failure as after success.
static struct held {
    rowpairs pairs{};
    ~held() { rowpairsfree(&pairs); }
} held;

int main(int argc, char* argv[])
{
    ppm_init(&argc, argv);
    static const char usage[] = "basename [ppmfile]";
    if (argc > 3 || argc < 2)
        pm_usage(usage);
    // PM420_CPU naming no instruction set is a usage error, before any
    // output is made.
    if (const char* problem = pm_cpuproblem()) {
        std::fprintf(stderr, "%s: %s\n", progname, problem);
        pm_usage(usage);
    }
    FILE* in = openinput(argc == 3 ? argv[2] : "-", fast);

    planes out;
    openplanes(&out, argv[1], in, fast);
    convertimage(in, &out, &held.pairs, argv[0], fast);

    pm_close(in);
    closeplanes(&out);
    return 0;
}

// pm420: one portable map (P1 to P6) in, three planes of BT.601 4:2:0
// samples out: basename.Y, basename.U and basename.V.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "input.h"

#ifdef PM420_REFERENCE_ONLY
static constexpr bool fast = false;  // the plain readers and kernel only
#else
static constexpr bool fast = true;
#endif

static const char words[] = "basename [ppmfile]";

static const char help[] =
    "Usage: pm420 [-quiet] [-version] BASENAME [PPMFILE]\n"
    "Convert one portable map (P1 to P6, samples of 8 bits) into three files of\n"
    "planar BT.601 4:2:0 samples: BASENAME.Y, BASENAME.U and BASENAME.V. With no\n"
    "PPMFILE, or when PPMFILE is -, read standard input, unless it is a terminal.\n"
    "\n"
    "  -quiet     silence informational messages (not the warnings)\n"
    "  -version   write the version listing to standard error and exit\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The options may stand anywhere; -quiet and -version in any letter case, and\n"
    "-version shortened to -versio. Any other word is a name, whatever it begins\n"
    "with. pm420y4m converts streams of images, 16-bit samples and PAM included.\n";

// GNU's --help and --version, the whole words only, beside the library's
// options: the first of them or of -version on the line wins, as getopt
// would have it. Nothing else changes meaning, so a name such as -help or
// --Help is still a base name or an input.
static void gnuoptions(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (pm_keymatch(argv[i], "-version", 7))
            return;  // the library's listing, at start-up
        const bool ishelp = std::strcmp(argv[i], "--help") == 0;
        if (ishelp || std::strcmp(argv[i], "--version") == 0) {
            int startargs = 1;  // start-up without its own options
            ppm_init(&startargs, argv);
            if (ishelp)
                std::fputs(help, stdout);
            else
                std::printf("pm420 %s\n", PM420_VERSION);
            std::exit(0);
        }
    }
}

// The rows are held until the process ends, which a fatal report may bring
// about from deep inside the conversion: in static storage they are freed
// at exit, after a failure as after success.
static struct held {
    rowpairs pairs{};
    ~held() { rowpairsfree(&pairs); }
} held;

int main(int argc, char* argv[])
{
    gnuoptions(argc, argv);
    ppm_init(&argc, argv);
    if (argc > 3 || argc < 2)
        pm_usage(words);
    // PM420_CPU naming no instruction set is a usage error, before any
    // output is made.
    if (const char* problem = pm_cpuproblem()) {
        std::fprintf(stderr, "%s: %s\n", progname, problem);
        pm_usage(words);
    }
    const char* name = argc == 3 ? argv[2] : "-";
    // An image from a terminal would wait for typing that no one means to
    // do, after a word taken for an option or a forgotten input: a usage
    // error, before any output exists.
    if (std::strcmp(name, "-") == 0 && isatty(0)) {
        std::fprintf(stderr, "%s: image not read from a terminal: give ppmfile, or a pipe or file as standard input\n",
                     progname);
        std::fprintf(stderr, "usage:  %s %s\n", progname, words);
        std::exit(2);
    }
    FILE* in = openinput(name, fast);

    planes out;
    openplanes(&out, argv[1], in, fast);
    convertimage(in, &out, &held.pairs, argv[0], fast);

    pm_close(in);
    closeplanes(&out);
    return 0;
}

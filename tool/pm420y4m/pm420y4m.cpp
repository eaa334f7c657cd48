// pm420y4m: portable maps (P1 to P7), one image after another, in; a
// YUV4MPEG2 stream (or raw I420 frames) of pm420's BT.601 4:2:0 planes out.
#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "stream.h"

#ifdef PM420_REFERENCE_ONLY
static constexpr bool fast = false;  // the plain readers and kernel only
#else
static constexpr bool fast = true;
#endif

static const char usage[] =
    "Usage: pm420y4m [OPTION]... [FILE]...\n"
    "Convert portable maps (P1 to P7), the images of each FILE one after another,\n"
    "into a YUV4MPEG2 stream of BT.601 4:2:0 frames. With no FILE, or when FILE\n"
    "is -, read standard input.\n"
    "\n"
    "  -o, --output=FILE  write to FILE instead of standard output\n"
    "  -r, --rate=N[:D]   frames per second in the stream header (default 25:1)\n"
    "      --matrix=601|709|2020     the colour matrix (default 601)\n"
    "      --range=limited|full      luma 16..235 or 0..255 (default limited)\n"
    "      --rounding=floor|nearest  how each division rounds (default floor)\n"
    "      --depth=8|10|12|16        bits a sample (default 8); above 8, 16-bit\n"
    "                                little-endian words\n"
    "      --chroma=420|422|444|mono the colour differences' resolution (default\n"
    "                                420); mono writes the luma only\n"
    "      --raw          raw I420 frames: no stream or frame headers\n"
    "  -q, --quiet        no warnings and no progress line\n"
    "      --progress     show the progress line even when standard error is not\n"
    "                     a terminal\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n";

[[noreturn]] static void usageerror(const char* format, const char* what)
{
    std::fprintf(stderr, "%s: ", progname);
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", progname);
    std::exit(2);
}

// A positive whole number of up to INT_MAX, all of text.
static bool positive(const char* text, size_t length, int* value)
{
    long long n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || (n = n * 10 + (text[i] - '0')) > INT_MAX)
            return false;
    }
    *value = static_cast<int>(n);
    return length > 0 && n > 0;
}

static void parserate(const char* text, int rate[2])
{
    const char* colon = std::strchr(text, ':');
    const size_t length = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    rate[1] = 1;
    if (!positive(text, length, &rate[0]) || (colon && !positive(colon + 1, std::strlen(colon + 1), &rate[1])))
        usageerror("invalid rate '%s': give N or N:D, whole numbers above 0", text);
}

struct options {
    const char* output = nullptr;
    int rate[2] = {25, 1};
    bool raw = false, quiet = false, progress = false;
    conversion conv;
};

static options readoptions(int argc, char* argv[])
{
    enum { raw = 256,
           progress,
           matrix,
           range,
           rounding,
           depth,
           chroma };
    static const option longoptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"rate", required_argument, nullptr, 'r'},
        {"raw", no_argument, nullptr, raw},
        {"quiet", no_argument, nullptr, 'q'},
        {"progress", no_argument, nullptr, progress},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"matrix", required_argument, nullptr, matrix},
        {"range", required_argument, nullptr, range},
        {"rounding", required_argument, nullptr, rounding},
        {"depth", required_argument, nullptr, depth},
        {"chroma", required_argument, nullptr, chroma},
        {nullptr, 0, nullptr, 0},
    };
    options o;
    opterr = 0;  // the messages are ours, with the program's short name
    for (int c; (c = getopt_long(argc, argv, ":o:r:qhV", longoptions, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            if (*optarg == '\0')
                usageerror("invalid output '%s': give a file name", optarg);
            o.output = optarg;
            break;
        case 'r': parserate(optarg, o.rate); break;
        case raw: o.raw = true; break;
        case 'q': o.quiet = true; break;
        case progress: o.progress = true; break;
        case matrix:
        case range:
        case rounding:
        case depth:
        case chroma: {
            static const char* const names[] = {"matrix", "range", "rounding", "depth", "chroma"};
            const char* name = names[c - matrix];
            if (!setconversion(&o.conv, name, optarg)) {
                char what[256];
                std::snprintf(what, sizeof what, "'%s' for --%s", optarg, name);
                usageerror("invalid value %s", what);
            }
            break;
        }
        case 'h': std::fputs(usage, stdout), std::exit(0);
        case 'V': std::printf("pm420y4m %s\n", PM420_VERSION), std::exit(0);
        case ':': usageerror("option %s needs a value", argv[optind - 1]);
        default: {
            // optopt is the letter of a short option; a long one is named whole.
            const char letter[3] = {'-', static_cast<char>(optopt), '\0'};
            usageerror("invalid option %s", optopt > 0 && optopt < 128 ? letter : argv[optind - 1]);
        }
        }
    }
    return o;
}

// The frame and the rows are held until the process ends, which a fatal
// report may bring about from deep inside a conversion: in static storage
// they are freed at exit, after a failure as after success.
static struct held {
    frames out{};
    stream s{};
    ~held()
    {
        freestream(&s);
        freeframes(&out);
    }
} held;

int main(int argc, char* argv[])
{
    // The library's start-up without its old-style options: GNU ones here.
    int startargs = argc > 0 ? 1 : 0;
    ppm_init(&startargs, argv);
    const options o = readoptions(argc, argv);
    showmessages = !o.quiet;

    char* const* inputs = argv + optind;
    const int count = argc - optind;
    refuseinputasoutput(o.output, inputs, count);
    frames& out = held.out;
    openframes(&out, o.output, o.raw, o.rate, !o.quiet && (o.progress || isatty(2)));
    out.fullrange = o.conv.fullrange;
    out.depth = o.conv.depth;
    out.chroma = o.conv.chroma;
    stream& s = held.s;
    startstream(&s, &out, o.conv, fast);
    if (count == 0)
        convertinput(&s, "-");
    for (int i = 0; i < count; ++i)
        convertinput(&s, inputs[i]);
    closeframes(&out);
    return 0;
}

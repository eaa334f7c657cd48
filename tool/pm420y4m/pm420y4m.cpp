// pm420y4m: portable maps (P1 to P7), one image after another, in; a
// YUV4MPEG2 stream (or raw I420 frames) of pm420's BT.601 4:2:0 planes out.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "encoderflags.h"
#include "names.h"
#include "selection.h"
#include "sha256.h"
#include "stops.h"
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
    "is -, read standard input, unless it is a terminal. Frames are not written\n"
    "to a terminal unless asked for with -o -.\n"
    "\n"
    "  -o, --output=FILE  write to FILE instead of standard output (- for it)\n"
    "  -r, --rate=RATE    frames per second in the stream header: N, N:D, N/D or a\n"
    "                     decimal, taken exactly (29.97 is 2997:100; NTSC is\n"
    "                     30000/1001), written in lowest terms (default 25:1)\n"
    "      --matrix=601|709|2020     the colour matrix (default 601; also bt601,\n"
    "                                smpte170m, bt709, bt2020, bt2020nc)\n"
    "      --matrix=identity         G, B and R planes as they come (also gbr), for\n"
    "                                4:4:4 alone; full range unless --range says\n"
    "                                otherwise\n"
    "      --range=limited|full      luma 16..235 or 0..255 (default limited; also\n"
    "                                tv, mpeg, pc, jpeg)\n"
    "      --rounding=floor|nearest  how each division rounds (default floor)\n"
    "      --depth=8|10|12|16        bits a sample (default 8); above 8, 16-bit\n"
    "                                little-endian words\n"
    "      --chroma=420|422|444|mono the colour differences' resolution (default\n"
    "                                420); mono writes the luma only\n"
    "      --siting=center|left|topleft  where the differences of 4:2:0 and 4:2:2\n"
    "                                stand: between two columns, or on the even\n"
    "                                ones, as MPEG-2 and H.264 have them, or on\n"
    "                                the even ones of the even rows, as BT.2020\n"
    "                                and BT.2100 4:2:0 (left for 4:2:2) (default\n"
    "                                center)\n"
    "      --encoder-flags=NAME      print the flags that tag the stream the other\n"
    "                                options make for encoder NAME (x264, x265,\n"
    "                                aomenc, svtav1, rav1e, ffmpeg), which its\n"
    "                                header cannot say, and exit\n"
    "      --mastering-display=G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)\n"
    "                                HDR10's mastering display for --encoder-flags,\n"
    "                                as x265 takes it: chromaticities in 0.00002,\n"
    "                                luminances in 0.0001 cd/m2\n"
    "      --max-cll=MAXCLL,MAXFALL  HDR10's light levels for --encoder-flags, cd/m2\n"
    "      --input-primaries=P       the input's primaries: bt709 (or srgb), bt2020\n"
    "                                or p3\n"
    "      --input-transfer=T        its transfer: srgb, bt709, linear, pq or hlg\n"
    "      --primaries=P, --transfer=T  the stream's, by the same names; each\n"
    "                                unstated one is the other side's, and where\n"
    "                                they differ the pixels go through linear light\n"
    "      --white-nits=N            cd/m2 of the input's white in PQ (default 203)\n"
    "      --raw          raw I420 frames: no stream or frame headers\n"
    "      --no-header    the frames, each with its FRAME line, but no stream header:\n"
    "                     a piece to follow a header made with --header-only\n"
    "      --header-only  the stream header alone, for the first image's size\n"
    "      --files-from=LIST  read the names of the inputs from LIST (- for standard\n"
    "                     input), one a line, after those on the command line\n"
    "  -0, --null         the names in LIST each end with a NUL byte, not a line end\n"
    "      --skip=N       read and check the first N images but write no frame\n"
    "                     of them (default 0)\n"
    "      --frames=N     write at most N frames, and read no further\n"
    "      --frames-set=SET  write the images of SET only, counted from 0 as --skip\n"
    "                     counts: N, A-B or A-B:STEP, comma-separated (1-3,5,7-20:2)\n"
    "      --chunk=K/N    write the K-th of N equal chunks of the images, K from 0;\n"
    "                     the inputs, regular files, are read twice: first to count\n"
    "      --no-atomic    write -o FILE in place, as the run goes, not beside it to\n"
    "                     take its name once the run has succeeded\n"
    "      --manifest=LIST  once FILE of -o is written, add its line to LIST in\n"
    "                     sha256sum's format, for sha256sum -c\n"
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

// Digits only, at least one, up to 10^18 (past which no rate fits once
// reduced either).
static bool digits(const char* text, size_t length, unsigned long long* value)
{
    unsigned long long n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9' || n > 99999999999999999ULL)
            return false;
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
    }
    *value = n;
    return length > 0;
}

static unsigned long long gcd(unsigned long long a, unsigned long long b)
{
    while (b != 0)
        a = std::exchange(b, a % b);
    return a;
}

// N, N:D, N/D or a decimal N.F, taken exactly as ffmpeg and x264 take it:
// 29.97 is 2997:100, and the NTSC rates are given as 30000/1001. The header
// holds the fraction in lowest terms, each part an int.
static void parserate(const char* text, int rate[2])
{
    const size_t length = std::strlen(text), split = std::strcspn(text, ":/."), rest = length - split - 1;
    unsigned long long n = 0, d = 1;
    bool good = digits(text, split, &n);
    if (good && split < length && text[split] == '.') {
        // Trailing zeros say nothing: 29.970 is 29.97.
        size_t places = rest;
        while (places > 0 && text[split + places] == '0')
            --places;
        unsigned long long fraction = 0;
        good = rest > 0 && digits(text + split + 1, rest, &fraction) && places <= 18;
        for (size_t i = 0; good && i < places; ++i)
            d *= 10;
        digits(text + split + 1, places, &fraction);
        if ((good = good && n <= (ULLONG_MAX - fraction) / d))
            n = n * d + fraction;
    } else if (good && split < length) {
        good = digits(text + split + 1, rest, &d);
    }
    if (!good || n == 0 || d == 0)
        usageerror("invalid rate '%s': give N, N:D, N/D or a decimal such as 29.97, above 0", text);
    const unsigned long long common = gcd(n, d);
    n /= common, d /= common;
    if (n > INT_MAX || d > INT_MAX)
        usageerror("invalid rate '%s': in lowest terms, its numerator and denominator must be at most 2147483647",
                   text);
    rate[0] = static_cast<int>(n);
    rate[1] = static_cast<int>(d);
}

// A whole number, all of text, of at least least, for --name: frame ranges
// may count past what an int holds.
static long long parsecount(const char* text, const char* name, long long least)
{
    long long n = 0;
    bool valid = *text != '\0';
    for (const char* c = text; valid && *c; ++c) {
        const int digit = *c - '0';
        valid = digit >= 0 && digit <= 9 && n <= (LLONG_MAX - digit) / 10;
        n = valid ? n * 10 + digit : n;
    }
    if (!valid || n < least) {
        char what[256];
        std::snprintf(what, sizeof what, "'%.200s' for --%s: give a whole number of %lld or more", text, name,
                      least);
        usageerror("invalid value %s", what);
    }
    return n;
}

struct options {
    const char* output = nullptr;  // null for standard output
    bool tostdout = false;         // -o - given: standard output, even a terminal
    int rate[2] = {25, 1};
    long long skip = 0, frames = -1;  // -1: every frame
    bool raw = false, quiet = false, progress = false;
    bool noheader = false, headeronly = false;
    const char* filesfrom = nullptr;   // the list of inputs' names, if one is given
    bool null = false;                 // its names end with NUL bytes
    const char* frameset = nullptr;    // --frames-set, as given
    selection set;                     // the images written
    long long chunk = -1, chunks = 0;  // --chunk K/N; -1 for none
    bool atomic = true;
    const char* manifest = nullptr;
    format conv;
    bool rangegiven = false;  // --range said, not implied by the matrix
    int encoder = -1;         // --encoder-flags: the encoder whose flags to print
    hdrlevels hdr;
};

static options readoptions(int argc, char* argv[])
{
    enum { raw = 256,
           progress,
           matrix,
           range,
           rounding,
           depth,
           chroma,
           siting,  // matrix to siting in the order of their names below
           skip,
           frames,
           noheader,
           headeronly,
           filesfrom,
           encoderflags,
           masteringdisplay,
           maxcll,
           inputprimaries,
           inputtransfer,
           primaries,
           transfer,
           whitenits,  // inputprimaries to whitenits in the order of their names below
           frameset,
           chunk,
           noatomic,
           manifest };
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
        {"skip", required_argument, nullptr, skip},
        {"frames", required_argument, nullptr, frames},
        {"depth", required_argument, nullptr, depth},
        {"chroma", required_argument, nullptr, chroma},
        {"siting", required_argument, nullptr, siting},
        {"no-header", no_argument, nullptr, noheader},
        {"header-only", no_argument, nullptr, headeronly},
        {"files-from", required_argument, nullptr, filesfrom},
        {"null", no_argument, nullptr, '0'},
        {"encoder-flags", required_argument, nullptr, encoderflags},
        {"mastering-display", required_argument, nullptr, masteringdisplay},
        {"max-cll", required_argument, nullptr, maxcll},
        {"input-primaries", required_argument, nullptr, inputprimaries},
        {"input-transfer", required_argument, nullptr, inputtransfer},
        {"primaries", required_argument, nullptr, primaries},
        {"transfer", required_argument, nullptr, transfer},
        {"white-nits", required_argument, nullptr, whitenits},
        {"frames-set", required_argument, nullptr, frameset},
        {"chunk", required_argument, nullptr, chunk},
        {"no-atomic", no_argument, nullptr, noatomic},
        {"manifest", required_argument, nullptr, manifest},
        {nullptr, 0, nullptr, 0},
    };
    options o;
    opterr = 0;  // the messages are ours, with the program's short name
    for (int c; (c = getopt_long(argc, argv, ":o:r:qhV0", longoptions, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            if (*optarg == '\0')
                usageerror("invalid output '%s': give a file name", optarg);
            o.tostdout = std::strcmp(optarg, "-") == 0;
            o.output = o.tostdout ? nullptr : optarg;
            break;
        case 'r': parserate(optarg, o.rate); break;
        case raw: o.raw = true; break;
        case 'q': o.quiet = true; break;
        case progress: o.progress = true; break;
        case skip: o.skip = parsecount(optarg, "skip", 0); break;
        case frames: o.frames = parsecount(optarg, "frames", 1); break;
        case noheader: o.noheader = true; break;
        case headeronly: o.headeronly = true; break;
        case filesfrom:
            if (*optarg == '\0')
                usageerror("invalid list '%s' for --files-from: give a file name, or - for standard input", optarg);
            o.filesfrom = optarg;
            break;
        case '0': o.null = true; break;
        case encoderflags:
            if ((o.encoder = encodernamed(optarg)) < 0) {
                char what[256];
                std::snprintf(what, sizeof what, "'%.100s' for --encoder-flags: give %s", optarg, encodernames);
                usageerror("invalid value %s", what);
            }
            break;
        case masteringdisplay:
            if (!parsemastering(optarg, &o.hdr)) {
                char what[400];
                std::snprintf(what, sizeof what,
                              "'%.100s' for --mastering-display: give G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), "
                              "chromaticities in units of 0.00002 (0 to 50000), luminances in units of 0.0001 cd/m2, "
                              "the least below the most",
                              optarg);
                usageerror("invalid value %s", what);
            }
            break;
        case maxcll:
            if (!parselight(optarg, &o.hdr)) {
                char what[256];
                std::snprintf(what, sizeof what, "'%.100s' for --max-cll: give MAXCLL,MAXFALL, each 0 to 65535 cd/m2",
                              optarg);
                usageerror("invalid value %s", what);
            }
            break;
        case frameset: {
            const std::string why = parseframeset(optarg, &o.set);
            if (!why.empty()) {
                char what[512];
                std::snprintf(what, sizeof what, "'%.200s' for --frames-set: %.250s", optarg, why.c_str());
                usageerror("invalid set %s", what);
            }
            o.frameset = optarg;
            break;
        }
        case chunk: {
            const std::string why = parsechunk(optarg, &o.chunk, &o.chunks);
            if (!why.empty()) {
                char what[512];
                std::snprintf(what, sizeof what, "'%.200s' for --chunk: %.250s", optarg, why.c_str());
                usageerror("invalid chunk %s", what);
            }
            break;
        }
        case noatomic: o.atomic = false; break;
        case manifest:
            if (*optarg == '\0')
                usageerror("invalid list '%s' for --manifest: give a file name", optarg);
            o.manifest = optarg;
            break;
        case matrix:
        case range:
        case rounding:
        case depth:
        case chroma:
        case siting:
        case inputprimaries:
        case inputtransfer:
        case primaries:
        case transfer:
        case whitenits: {
            static const char* const names[] = {"matrix", "range", "rounding", "depth", "chroma", "siting"};
            static const char* const colournames[] = {"input-primaries", "input-transfer", "primaries", "transfer",
                                                      "white-nits"};
            const char* name = c >= inputprimaries ? colournames[c - inputprimaries] : names[c - matrix];
            o.rangegiven = o.rangegiven || c == range;
            if (!setformat(&o.conv, name, optarg)) {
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
    // What the options say together.
    if (o.raw && (o.noheader || o.headeronly))
        usageerror("%s", o.noheader ? "--no-header is for a stream: raw frames have no header anyway"
                                    : "--header-only is for a stream: raw frames have no header");
    if (o.noheader && o.headeronly)
        usageerror("%s", "--no-header and --header-only exclude each other: a header and its frames are two runs");
    // The identity matrix is for lossless RGB, which needs every level.
    if (o.conv.matrix == matrixidentity && !o.rangegiven)
        o.conv.fullrange = true;
    if (const char* refusal = formatrefusal(o.conv)) {
        if (o.conv.matrix == matrixidentity && o.conv.chroma != 444)
            usageerror("--matrix identity is for 4:4:4 (--chroma 444): %s", refusal);
        usageerror(o.conv.siting == sitingtopleft ? "--siting topleft is for 4:2:0 and 4:2:2: %s"
                                                  : "--siting left is for 4:2:0 and 4:2:2: %s",
                   refusal);
    }
    if ((o.hdr.mastering || o.hdr.light) && o.encoder < 0)
        usageerror("%s", "--mastering-display and --max-cll are for --encoder-flags: a YUV4MPEG2 stream cannot carry them");
    if (const char* refusal = colourrefusal(o.conv))
        usageerror("%s: give --input-transfer or --transfer", refusal);
    if (o.null && !o.filesfrom)
        usageerror("%s", "-0 is for the names of --files-from: give the list too");
    if (o.filesfrom && std::strcmp(o.filesfrom, "-") == 0)
        for (int i = optind; i < argc; ++i)
            if (std::strcmp(argv[i], "-") == 0)
                usageerror("%s", "standard input holds the list of --files-from -, so it cannot be an input too");
    // One way of choosing the images; --skip and --frames together are one.
    const bool ranged = o.skip != 0 || o.frames >= 0;
    if (o.chunk >= 0 && (ranged || o.frameset))
        usageerror("%s", "--chunk chooses the images itself: give it without --skip, --frames and --frames-set");
    if (o.frameset && ranged)
        usageerror("%s", "--frames-set names every image written: give it without --skip and --frames");
    if (!o.frameset && o.chunk < 0)
        o.set = rangeof(o.skip, o.frames);
    if (o.chunk >= 0) {
        bool stdinput = optind == argc && !o.filesfrom;
        for (int i = optind; i < argc; ++i)
            stdinput = stdinput || std::strcmp(argv[i], "-") == 0;
        if (stdinput || (o.filesfrom && std::strcmp(o.filesfrom, "-") == 0))
            usageerror("%s", "--chunk counts the images first, reading the inputs twice: give files, not standard input");
    }
    if (o.manifest && !o.output)
        usageerror("%s", "--manifest names the file written: give -o FILE too");
    return o;
}

// The frame and the rows are held until the process ends, which a fatal
// report may bring about from deep inside a conversion: in static storage
// they are freed at exit, after a failure as after success.
static struct held {
    frames out{};
    stream s{};
    names listed{};
    sha256 hash{};
    ~held()
    {
        abandonframes(&out);
        closenames(&listed);
        freestream(&s);
        freeframes(&out);
    }
} held;

// The inputs of the command line, then the list's; with neither, standard
// input. Once the last frame wanted is written, no later input is opened,
// and no later name read. With counting, each input must be a regular
// file, to be read again. Whether the list named any input.
static bool readinputs(const options& o, char* const* inputs, int count, stream* s, names* listed, bool counting)
{
    const auto convert = [&](const char* name) {
        struct stat st;
        // One that cannot be opened fails as such, when it is opened.
        if (counting && stat(name, &st) == 0 && !S_ISREG(st.st_mode))
            pm_error("%s: --chunk counts the images first, reading each input twice: give regular files", name);
        convertinput(s, name);
    };
    if (count == 0 && !o.filesfrom)
        convertinput(s, "-");
    for (int i = 0; i < count && !streamdone(*s); ++i) {
        stopifasked(s->out);
        convert(inputs[i]);
    }
    bool anylisted = false;
    while (o.filesfrom && !streamdone(*s)) {
        stopifasked(s->out);
        const char* name = nextname(listed);
        if (!name)
            break;
        anylisted = true;
        char* const input[] = {const_cast<char*>(name)};
        refuseinputasoutput(o.output, input, 1);
        convert(name);
    }
    return anylisted;
}

// The manifest's line for the file written: the digest, two spaces and the
// name as given, in one write to the end of the list, so that lines of runs
// that share it never mix. A name holding a line end or a backslash is
// written as sha256sum writes it: the line starts with a backslash, and
// those two are \\n and \\\\.
static void addtomanifest(const char* manifest, sha256* hash, const char* name)
{
    char hex[65];
    sha256end(hash, hex);
    std::string line(hex);
    line.append("  ");
    bool escapes = false;
    for (const char* c = name; *c; ++c) {
        escapes = escapes || *c == '\n' || *c == '\\';
        if (*c == '\n')
            line.append("\\n");
        else if (*c == '\\')
            line.append("\\\\");
        else
            line.push_back(*c);
    }
    line.push_back('\n');
    if (escapes)
        line.insert(line.begin(), '\\');
    const int fd = open(manifest, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        pm_perror(manifest);
    ssize_t n;
    while ((n = write(fd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(line.size())) {
        if (n >= 0)
            errno = EIO;  // a part of the line: never a line that checks
        pm_perror(manifest);
    }
    if (close(fd) != 0)
        pm_perror(manifest);
}

int main(int argc, char* argv[])
{
    // The library's start-up without its old-style options: GNU ones here.
    int startargs = argc > 0 ? 1 : 0;
    ppm_init(&startargs, argv);
    const options o = readoptions(argc, argv);
    if (o.encoder >= 0) {
        // The words alone: no input is read and no stream written.
        std::string flags;
        if (const char* refusal = encoderflags(o.encoder, o.conv, o.hdr, &flags))
            usageerror("%s", refusal);
        std::fputs(flags.c_str(), stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            pm_perror("standard output");
        return 0;
    }
    showmessages = !o.quiet;
    if (const char* problem = pm_cpuproblem())
        usageerror("%s", problem);

    // Frames on a terminal are of no use to anyone and may upset it.
    if (!o.output && !o.tostdout && isatty(1))
        usageerror("%s", "frames not written to a terminal: give -o FILE, a pipe, or -o - to force");

    char* const* inputs = argv + optind;
    const int count = argc - optind;
    // Nor are images read from one: the run would wait for typing that no
    // one means to do.
    bool readsstdin = count == 0 && !o.filesfrom;
    for (int i = 0; i < count; ++i)
        readsstdin = readsstdin || std::strcmp(inputs[i], "-") == 0;
    if (readsstdin && isatty(0))
        usageerror("%s", "images not read from a terminal: give FILE, or a pipe or file as standard input");
    // The list is an input too: an output on it would empty it.
    char* const list[] = {const_cast<char*>(o.filesfrom)};
    refuseinputasoutput(o.output, inputs, count);
    if (o.filesfrom)
        refuseinputasoutput(o.output, list, 1);
    names& listed = held.listed;
    if (o.filesfrom)
        opennames(&listed, o.filesfrom, o.null);
    catchstops();
    frames& out = held.out;
    openframes(&out, o.output, o.raw, o.rate, !o.quiet && (o.progress || isatty(2)), o.atomic);
    out.noheader = o.noheader;
    if (o.manifest) {
        sha256start(&held.hash);
        out.hash = &held.hash;
    }
    stream& s = held.s;
    // A chunk is of the images there are: a first pass counts them, every
    // image passed over as a skipped one is, its faults found there.
    const bool counting = o.chunk >= 0 && !o.headeronly;
    startstream(&s, &out, o.conv, fast, counting ? rangeof(LLONG_MAX, -1) : o.set);
    s.headeronly = o.headeronly;
    s.threaded = true;
    bool anylisted = readinputs(o, inputs, count, &s, &listed, counting);
    if (counting) {
        restartstream(&s, chunkof(o.chunk, o.chunks, s.images));
        if (o.filesfrom) {
            closenames(&listed);
            opennames(&listed, o.filesfrom, o.null);
        }
        readinputs(o, inputs, count, &s, &listed, false);
    }
    stopifasked(&out);
    if (o.filesfrom && !anylisted && count == 0)
        pm_error("%s holds no name: no input to read", listed.name);
    if (out.queued == 0 && s.images > 0 && !o.headeronly) {
        // A range past the end, as the last jobs of a split may be given:
        // not a failure, and a stream is then its header alone (or, as a
        // piece to follow one, nothing).
        pm_message("Warning: no frame after skipping %lld image%s", s.images, s.images == 1 ? "" : "s");
        if (!o.noheader)
            writeheader(&out);
    }
    closeframes(&out);
    commitframes(&out);
    if (o.manifest)
        addtomanifest(o.manifest, &held.hash, o.output);
    return 0;
}

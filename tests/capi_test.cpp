// The C API against pm420y4m --raw, which reads the same bytes through the
// same core: frames from memory, from a callback and from caller buffers;
// every failure a status and a message with the process going on; contexts
// on several threads at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pm420.h"

// Runs the library's C calls on generated images and holds their planes, statuses and messages
// against frames that pm420y4m writes for the same input, or against values worked out by hand.
// The usual path starts with randommap or mapof, which builds a portable map; programframes runs
// the program on it, and readall or a convert call produces the library's frame for a byte
// comparison. The formats table ties each pm420_format to the program options that mean the same.
// A reading context has to be opened and then moved to an image by pm420_next_image before rows
// can be read. Structs with a size field must have it set before they are passed.
extern char** environ;

namespace {

using Bytes = std::string;

// The environment without PM420_CPU: the program then takes the widest
// instruction set the processor has, so that a run of these tests under
// PM420_CPU checks the library's other builds against it.
std::vector<char*> widestenvironment()
{
    // The entries are borrowed from environ, not copied, so the vector is good only while the
    // environment stays unchanged; the callers here spawn a process with it at once.
    std::vector<char*> env;
    // The ten characters compared take in the equals sign, so a variable whose name merely begins
    // with PM420_CPU is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PM420_CPU=", 10) != 0)
            env.push_back(*e);
    // The spawn call finds the end of the list by this null pointer. Settings added later have to
    // go in front of it, as the instruction set test does.
    env.push_back(nullptr);
    return env;
}

// pm420y4m --raw's frames for input, with the options given.
Bytes programframes(const Bytes& input, const std::vector<std::string>& options)
{
    // mkdtemp writes the directory's name over the X's in place, so this has to be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/pm420-capi-XXXXXX";
    // Failures come back as text in place of frames. The callers then see a mismatch, since such
    // text is neither the size nor the content of a frame.
    if (!mkdtemp(dir))
        return "mkdtemp failed";
    // Both files live in a directory of this call's own, so runs of these tests at the same time
    // cannot overwrite each other's input or output.
    const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // program is started and opens the file.
    std::ofstream(in, std::ios::binary) << input;
    std::vector<std::string> args = {PM420Y4M_BINARY, "--raw", "-q", "-o", out};
    // The caller's options go between the fixed ones and the input path, which stays the last
    // argument.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    std::vector<char*> argv;
#ifdef PM420_EMULATOR
    // A cross build: the program, of the target's machine, runs under the emulator.
    for (const char* word : {PM420_EMULATOR})
        argv.push_back(const_cast<char*>(word));
#endif
    // argv points into the strings of args, so args must not grow or change from here until the
    // program has been started.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // The value stays -1 when the spawn fails, so the test for 0 at the end covers a program that
    // never started as well as one that failed.
    int status = -1;
    std::vector<char*> env = widestenvironment();
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) == 0)
        waitpid(pid, &status, 0);
    // An output file that is missing or empty puts nothing into the stream, and the result is then
    // an empty string.
    std::stringstream frames;
    frames << std::ifstream(out, std::ios::binary).rdbuf();
    // The files go first, because rmdir removes only an empty directory.
    std::remove(in.c_str()), std::remove(out.c_str()), rmdir(dir);
    // A wait status of 0 means a normal exit with code 0; an exit with another code or a death by
    // signal gives a nonzero status, and the frames are dropped.
    return status == 0 ? frames.str() : "pm420y4m failed";
}

// Owns one library context for a scope. An ASSERT that returns early from a test still runs the
// destructor, so no test has to destroy its context by hand.
struct Context {
    pm420_ctx* ctx = pm420_create();
    ~Context() { pm420_destroy(ctx); }
    // Lets a Context stand wherever the C calls take a pm420_ctx*. The pointer is only lent: it
    // must not be used after the Context is gone.
    operator pm420_ctx*() const { return ctx; }
};

// Builds a format from the fields the tests vary most. The siting and the colour fields keep what
// pm420_format_init gives them; left, topleft and colour change those afterwards.
pm420_format formatof(int matrix, int range, int rounding, int depth = 8, int chroma = PM420_CHROMA_420)
{
    pm420_format f;
    // Initialised first, so that the fields not assigned below, and the size the library checks,
    // hold proper values.
    pm420_format_init(&f);
    f.matrix = matrix, f.range = range, f.rounding = rounding, f.depth = depth, f.chroma = chroma;
    return f;
}

// Takes the format by value and returns the changed copy, so that these helpers nest, as in
// colour(left(formatof(...)), ...).
pm420_format left(pm420_format f)
{
    f.siting = PM420_SITING_LEFT;
    return f;
}

pm420_format topleft(pm420_format f)
{
    f.siting = PM420_SITING_TOPLEFT;
    return f;
}

// Through linear light: the input's primaries and transfer, the stream's,
// and the white.
pm420_format colour(pm420_format f, int inprimaries, int intransfer, int primaries, int transfer, int nits)
{
    f.input_primaries = inprimaries, f.input_transfer = intransfer, f.primaries = primaries, f.transfer = transfer;
    f.white_nits = nits;
    return f;
}

// The formats beside the default, each with pm420y4m's options for it.
struct Format {
    pm420_format format;
    // The options that make pm420y4m produce this format. An empty list stands for the program's
    // own defaults, which match BT.601, limited range, range and rounding 0, 8 bits and 4:2:0.
    std::vector<std::string> options;
};

// Each entry states one format twice, as fields for the library and as options for the program.
// The two must agree, or each comparison built on the entry fails. A field equal to the program's
// default is left out of the options: formatof(601, 1, 0) needs only --range=full. A format added
// here is at once run by several tests, for streams, caller buffers, context reuse and layouts.
std::vector<Format> formats()
{
    return {
        {formatof(601, 0, 0), {}},
        {formatof(709, 1, 1), {"--matrix=709", "--range=full", "--rounding=nearest"}},
        {formatof(601, 1, 0), {"--range=full"}},
        {formatof(2020, 0, 1), {"--matrix=2020", "--rounding=nearest"}},
        {formatof(601, 0, 0, 10), {"--depth=10"}},
        {formatof(709, 1, 1, 16), {"--depth=16", "--matrix=709", "--range=full", "--rounding=nearest"}},
        {formatof(601, 0, 0, 8, PM420_CHROMA_444), {"--chroma=444"}},
        {formatof(601, 1, 1, 8, PM420_CHROMA_422), {"--chroma=422", "--range=full", "--rounding=nearest"}},
        {formatof(709, 0, 0, 8, PM420_CHROMA_MONO), {"--chroma=mono", "--matrix=709"}},
        {formatof(2020, 0, 0, 12, PM420_CHROMA_444), {"--depth=12", "--chroma=444", "--matrix=2020"}},
        {formatof(601, 0, 0, 10, PM420_CHROMA_422), {"--depth=10", "--chroma=422"}},
        {formatof(601, 1, 0, 16, PM420_CHROMA_MONO), {"--depth=16", "--chroma=mono", "--range=full"}},
        {left(formatof(601, 0, 0)), {"--siting=left"}},
        {left(formatof(709, 1, 1)), {"--siting=left", "--matrix=709", "--range=full", "--rounding=nearest"}},
        {left(formatof(601, 0, 1, 8, PM420_CHROMA_422)), {"--siting=left", "--chroma=422", "--rounding=nearest"}},
        {left(formatof(2020, 0, 0, 10)), {"--siting=left", "--depth=10", "--matrix=2020"}},
        {left(formatof(601, 1, 0, 16, PM420_CHROMA_422)), {"--siting=left", "--depth=16", "--chroma=422", "--range=full"}},
        {topleft(formatof(601, 0, 0)), {"--siting=topleft"}},
        {topleft(formatof(2020, 1, 1)), {"--siting=topleft", "--matrix=2020", "--range=full", "--rounding=nearest"}},
        {topleft(formatof(2020, 0, 0, 10)), {"--siting=topleft", "--depth=10", "--matrix=2020"}},
        {topleft(formatof(709, 0, 1, 16)), {"--siting=topleft", "--depth=16", "--matrix=709", "--rounding=nearest"}},
        {topleft(formatof(601, 0, 0, 12, PM420_CHROMA_422)), {"--siting=topleft", "--depth=12", "--chroma=422"}},
        {colour(formatof(2020, 0, 1, 10), PM420_PRIMARIES_BT709, PM420_TRANSFER_SRGB, PM420_PRIMARIES_BT2020,
                PM420_TRANSFER_PQ, 203),
         {"--matrix=2020", "--rounding=nearest", "--depth=10", "--input-primaries=srgb", "--input-transfer=srgb",
          "--primaries=bt2020", "--transfer=pq"}},
        {colour(formatof(709, 0, 0), PM420_PRIMARIES_BT2020, PM420_TRANSFER_PQ, PM420_PRIMARIES_BT709,
                PM420_TRANSFER_BT709, 400),
         {"--matrix=709", "--input-primaries=bt2020", "--input-transfer=pq", "--primaries=bt709", "--transfer=bt709",
          "--white-nits=400"}},
        {colour(left(formatof(2020, 1, 1, 16, PM420_CHROMA_422)), PM420_PRIMARIES_P3, PM420_TRANSFER_SRGB,
                PM420_PRIMARIES_BT2020, PM420_TRANSFER_HLG, 203),
         {"--siting=left", "--depth=16", "--chroma=422", "--matrix=2020", "--range=full", "--rounding=nearest",
          "--input-primaries=p3", "--input-transfer=srgb", "--primaries=bt2020", "--transfer=hlg"}},
        {colour(formatof(601, 0, 0, 8, PM420_CHROMA_444), PM420_PRIMARIES_UNSTATED, PM420_TRANSFER_SRGB,
                PM420_PRIMARIES_UNSTATED, PM420_TRANSFER_LINEAR, 203),
         {"--chroma=444", "--input-transfer=srgb", "--transfer=linear"}},
        {colour(formatof(601, 0, 0, 8, PM420_CHROMA_MONO), PM420_PRIMARIES_UNSTATED, PM420_TRANSFER_HLG,
                PM420_PRIMARIES_UNSTATED, PM420_TRANSFER_SRGB, 203),
         {"--chroma=mono", "--input-transfer=hlg", "--transfer=srgb"}},
    };
}

// A label for SCOPED_TRACE: matrix/range/rounding, depth and chroma, then the siting if it is not
// the default. The colour part appears only when one of the two transfers is stated, so primaries
// alone would not show.
std::string nameof(const pm420_format& f)
{
    return std::to_string(f.matrix) + "/" + std::to_string(f.range) + "/" + std::to_string(f.rounding) + " depth " +
           std::to_string(f.depth) + " chroma " + std::to_string(f.chroma) +
           (f.siting == PM420_SITING_TOPLEFT ? " top-left" : f.siting ? " left"
                                                                      : "") +
           (f.input_transfer || f.transfer
                ? " " + std::to_string(f.input_primaries) + "/" + std::to_string(f.input_transfer) + " to " +
                      std::to_string(f.primaries) + "/" + std::to_string(f.transfer)
                : "");
}

// pm420y4m's words above 8 bits are little-endian; the API's are native.
Bytes native(Bytes frames, const pm420_format& f)
{
    // Words of two bytes are swapped only on a big-endian machine and only above 8 bits. There the
    // program's bytes 23 01, the sample 0x0123, become 01 23. The bound i + 1 leaves a last odd
    // byte alone.
    if (std::endian::native == std::endian::big && f.depth > 8)
        for (size_t i = 0; i + 1 < frames.size(); i += 2)
            std::swap(frames[i], frames[i + 1]);
    return frames;
}

// Compares field by field, so that padding bytes inside the structs cannot make two equal layouts
// differ.
bool samelayout(const pm420_layout& a, const pm420_layout& b)
{
    for (int k = 0; k < 3; ++k)
        if (a.width[k] != b.width[k] || a.height[k] != b.height[k] || a.plane_bytes[k] != b.plane_bytes[k])
            return false;
    return a.size == b.size && a.sample_bytes == b.sample_bytes && a.frame_bytes == b.frame_bytes;
}

// Every image of an opened reader as raw frames of format f, each read
// either whole or unit by unit (row pairs of 4:2:0, rows otherwise) into
// planes with padded strides. The status that ended it is left in *status.
Bytes readall(pm420_ctx* ctx, const pm420_format& f, bool bypairs, int* status)
{
    // Gathers finished images only: rows are appended after a whole image has been read, so on a
    // failure the result holds the images before it and nothing of the broken one.
    Bytes frames;
    pm420_header h{};
    // The library refuses a header whose size is not set, as
    // CallsOutOfOrderOrWithBadArgumentsAreRefused checks with a size of 0.
    h.size = sizeof h;
    // Ends on any status but PM420_OK: PM420_END after the last image, or the failure. That status
    // is what the caller finds in *status. The values -100 and -101 below mark a layout call that
    // failed and a layout that disagreed.
    while ((*status = pm420_next_image(ctx, &h)) == PM420_OK) {
        pm420_layout l{};
        l.size = sizeof l;
        if (pm420_layout_of(&f, h.width, h.height, &l) != PM420_OK)
            return *status = -100, frames;
        // The context, whose format is f, lays its frames out the same way.
        pm420_layout own{};
        own.size = sizeof own;
        if (pm420_frame_layout(ctx, h.width, h.height, &own) != PM420_OK || !samelayout(own, l))
            return *status = -101, frames;
        // Strides wider than the planes, to catch a plane written tight;
        // words for the alignment of two-byte samples; mono's colour planes
        // null.
        const size_t bytes = l.sample_bytes;
        // Declared inside the loop, so each image gets zeroed buffers and no sample of the image
        // before can pass for one of this image.
        std::vector<uint16_t> planes[3];
        pm420_planes p;
        for (int k = 0; k < 3; ++k) {
            // Three samples of padding a row: a plane 6 wide has a stride of 9 bytes at depth 8
            // and of 18 bytes at depth 10, which keeps rows of two-byte samples on even addresses.
            p.stride[k] = ptrdiff_t((l.width[k] + 3) * bytes);
            // Counted in words and rounded up: 6 wide and 4 high at depth 8 is 9 x 6 = 54 bytes,
            // so 28 words. The two extra rows keep the pointers inside the buffer even on the last
            // call by units, which stands past the final row and only reports the end.
            planes[k].resize(size_t(p.stride[k]) * (l.height[k] + 2) / 2 + 1);
            p.data[k] = k > 0 && f.chroma == PM420_CHROMA_MONO ? nullptr : planes[k].data();
        }
        // Rows of luma that one unit covers. Only in 4:2:0 does a unit take two of them to one row
        // of each colour plane.
        const size_t lumarows = f.chroma == PM420_CHROMA_420 ? 2 : 1;
        if (!bypairs) {
            if ((*status = pm420_read_frame(ctx, &p)) != PM420_OK)
                return frames;
        } else {
            // No count is worked out here: the reader itself says when the image is over, so a
            // reader that gave too few or too many units would show in the frames or the status.
            for (uint32_t unit = 0;; ++unit) {
                // pm420_read_rowpair writes at the pointers it is given and does not move them.
                // For unit 2 of 4:2:0 the luma pointer is put at row 4 and the colour pointers at
                // row 2. Null colour planes of mono stay null.
                pm420_planes at = p;
                for (int k = 0; k < 3; ++k)
                    if (p.data[k])
                        at.data[k] = static_cast<char*>(p.data[k]) + (k == 0 ? lumarows : 1) * unit * size_t(p.stride[k]);
                const int s = pm420_read_rowpair(ctx, &at);
                // The end of the image's rows is not the end of the stream: only the inner loop
                // stops, and the image's rows are appended before the next one is asked for.
                if (s == PM420_END)
                    break;
                if (s != PM420_OK)
                    return *status = s, frames;
            }
        }
        // Drops the padding again: only width samples of each row are taken, plane after plane,
        // which is the order of the program's raw frames. Planes of no width or no height add
        // nothing.
        for (int k = 0; k < 3; ++k)
            for (uint32_t row = 0; row < l.height[k]; ++row)
                frames.append(reinterpret_cast<const char*>(planes[k].data()) + row * size_t(p.stride[k]),
                              l.width[k] * bytes);
    }
    return frames;
}

// A callback that hands out at most chunk bytes a call, from memory, and
// fails once failat bytes have been given (never when negative).
struct Feed {
    // Borrowed: the string has to outlive the reader that calls feed.
    const Bytes* bytes;
    // pos counts the bytes given so far and is moved by feed alone; chunk is the most that one
    // call gives.
    size_t pos, chunk;
    long failat;
};

// Follows the callback's convention: a positive count for bytes given, 0 once the input is used
// up, and -1 for a failure. The end comes by itself, since the bytes left are then 0.
ptrdiff_t feed(void* user, void* buffer, size_t count)
{
    Feed* f = static_cast<Feed*>(user);
    // Tested before anything is copied, so a failat of 0 fails on the first call, and once the
    // limit is reached each further call fails too.
    if (f->failat >= 0 && f->pos >= size_t(f->failat))
        return -1;
    // The smallest of what is asked for, what a call may give and what is left, so the copy stays
    // inside both the reader's buffer and the input.
    size_t n = std::min({count, f->chunk, f->bytes->size() - f->pos});
    // Cuts the last piece so that exactly failat bytes are given before the failure. With a chunk
    // of 64 and a failat of 100, and calls asking for at least 64, the calls give 64, then 36,
    // then -1.
    if (f->failat >= 0)
        n = std::min(n, size_t(f->failat) - f->pos);
    std::memcpy(buffer, f->bytes->data() + f->pos, n);
    f->pos += n;
    return ptrdiff_t(n);
}

// One sample as a raw portable map stores it, the high byte first whatever the machine: 1000,
// which is 0x3e8, becomes the bytes 03 e8. With bytes at 1, only the low byte is kept.
Bytes big(int value, int bytes)
{
    return bytes == 2 ? Bytes{char(value >> 8), char(value & 0xff)} : Bytes(1, char(value));
}

// A random image as a portable map: P1 to P7, plain or raw, of any maxval.
Bytes randommap(std::mt19937& rng, const std::string& magic, int w, int h, int maxval, int depth = 0,
                const std::string& type = "")
{
    // The samples run over the full range from 0 to maxval, both included, so the darkest and the
    // lightest value can occur.
    std::uniform_int_distribution<int> sample(0, maxval);
    // P7 states its size in named header lines; the other kinds have width and height on the
    // second line. P1 and P4 carry no maxval line, as their samples are single bits.
    Bytes text = magic + "\n" + (magic == "P7" ? "" : std::to_string(w) + " " + std::to_string(h) + "\n");
    if (magic == "P7")
        text += "WIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " + std::to_string(depth) +
                "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type + "\nENDHDR\n";
    else if (magic != "P1" && magic != "P4")
        text += std::to_string(maxval) + "\n";
    // Portable maps store a raw sample in two bytes as soon as maxval is above 255.
    const int bytes = maxval > 255 ? 2 : 1;
    // Samples to a pixel: three for the colour kinds, the stated depth for P7, one for the rest.
    // The depth and type arguments matter for P7 alone.
    const int samples = magic == "P3" || magic == "P6" ? 3 : magic == "P7" ? depth
                                                                           : 1;
    // Bitmaps are packed eight pixels to a byte and each row starts on a new byte: a row of 21
    // pixels takes 3 bytes. The 3 bits left over are random as well, so a reader that took them
    // for pixels would give other frames.
    if (magic == "P4") {
        for (int r = 0; r < h; ++r)
            for (int b = 0; b < (w + 7) / 8; ++b)
                text += char(rng());
        return text;
    }
    // Plain samples are separated by spaces, with a line break after every seventh number of P2
    // and P3. Breaks therefore fall in the middle of rows and even of pixels, where a reader must
    // take them like any other white space.
    for (int i = 0; i < w * h * samples; ++i) {
        if (magic == "P1")
            text += rng() % 2 ? "1 " : "0 ";
        else if (magic == "P2" || magic == "P3")
            text += std::to_string(sample(rng)) + (i % 7 == 6 ? "\n" : " ");
        else
            text += big(sample(rng), bytes);
    }
    return text;
}

// Streams of every encoding, odd sizes and several images.
std::vector<Bytes> streams()
{
    // Seeded afresh on every call, so that each format is tested on the same streams.
    std::mt19937 rng(19);
    // Streams of two images change something between them: the maxval, the sample size with it, or
    // the kind of map. One pair has a newline between the images and the others follow directly,
    // so both ways for an image to start are met.
    std::vector<Bytes> s = {
        randommap(rng, "P1", 7, 5, 1),
        randommap(rng, "P2", 6, 4, 200),
        randommap(rng, "P3", 5, 3, 255),
        randommap(rng, "P4", 21, 6, 1),
        randommap(rng, "P5", 33, 9, 255) + "\n" + randommap(rng, "P5", 33, 9, 77),
        randommap(rng, "P6", 70, 10, 255) + randommap(rng, "P6", 70, 10, 1000),
        randommap(rng, "P6", 64, 4, 4095),
        randommap(rng, "P5", 9, 8, 65535),
        randommap(rng, "P3", 4, 4, 60000),
        randommap(rng, "P7", 12, 6, 255, 4, "RGB_ALPHA"),
        randommap(rng, "P7", 11, 7, 1023, 2, "GRAYSCALE_ALPHA"),
        randommap(rng, "P7", 8, 2, 1, 1, "BLACKANDWHITE") + randommap(rng, "P6", 8, 2, 9),
        randommap(rng, "P6", 1, 1, 255),
        // One column: pairs read, none converted, and planes of nothing.
        randommap(rng, "P4", 1, 20, 1) + randommap(rng, "P6", 1, 20, 255),
        // Wide enough that a row pair straddles the reader's buffer.
        randommap(rng, "P6", 3001, 30, 255) + randommap(rng, "P6", 3001, 30, 254),
    };
    return s;
}

// Every format and every stream is read in three ways: whole frames from memory, whole frames from
// a callback of 7 bytes a call, and unit by unit from a callback of up to 100000. All three must
// give the program's bytes.
TEST(CApi, StreamsGiveTheProgramsFrames)
{
    for (const Format& fmt : formats()) {
        for (const Bytes& input : streams()) {
            // The program writes the frames of all images of the stream one after the other, which
            // is also how readall joins them.
            const Bytes expected = native(programframes(input, fmt.options), fmt.format);
            // Stops at a program that failed, rather than reporting the same trouble as a wrong
            // frame for each of the three ways.
            ASSERT_NE(expected, "pm420y4m failed");
            const pm420_format& f = fmt.format;
            for (int way = 0; way < 3; ++way) {
                SCOPED_TRACE("way " + std::to_string(way) + ", " + input.substr(0, 2) + ", " + nameof(f));
                // A new context for each way, so nothing read before can help or hinder.
                Context ctx;
                ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
                // Seven bytes a call splits headers, numbers and pixels between calls; no sample
                // may depend on where a piece ends.
                Feed fd = {&input, 0, way == 1 ? 7u : 100000u, -1};
                if (way == 0)
                    ASSERT_EQ(pm420_open_memory(ctx, input.data(), input.size(), nullptr), PM420_OK);
                else
                    ASSERT_EQ(pm420_open_callback(ctx, feed, &fd, nullptr), PM420_OK);
                int status;
                const Bytes frames = readall(ctx, f, way == 2, &status);
                EXPECT_EQ(status, PM420_END) << pm420_errmsg(ctx);
                // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the
                // frames themselves, which are large for the stream 3001 pixels wide.
                EXPECT_TRUE(frames == expected) << frames.size() << " bytes against " << expected.size();
            }
        }
    }
}

// The header of one image of each sort, field by field. For kinds other than P7 the tuple type is
// not in the input: the library names it, as GRAYSCALE for P2.
TEST(CApi, HeaderTellsTheImage)
{
    std::mt19937 rng(3);
    const struct {
        Bytes input;
        // What the header should say. Its first field, the struct's size, is 0 here and is not
        // compared.
        pm420_header want;
    } cases[] = {
        {randommap(rng, "P4", 9, 3, 1), {0, 4, 9, 3, 1, 1, 1, "BLACKANDWHITE", PM420_NOTE_ODD_WIDTH | PM420_NOTE_ODD_HEIGHT}},
        {randommap(rng, "P2", 4, 2, 999), {0, 2, 4, 2, 999, 1, 1, "GRAYSCALE", 0}},
        {randommap(rng, "P6", 2, 5, 255), {0, 6, 2, 5, 255, 3, 3, "RGB", PM420_NOTE_ODD_HEIGHT}},
        {randommap(rng, "P7", 2, 2, 1, 2, "BLACKANDWHITE_ALPHA"), {0, 7, 2, 2, 1, 2, 1, "BLACKANDWHITE_ALPHA", PM420_NOTE_ALPHA}},
        {randommap(rng, "P7", 2, 2, 65535, 4, "RGB_ALPHA"), {0, 7, 2, 2, 65535, 4, 3, "RGB_ALPHA", PM420_NOTE_ALPHA}},
    };
    for (const auto& c : cases) {
        Context ctx;
        ASSERT_EQ(pm420_open_memory(ctx, c.input.data(), c.input.size(), nullptr), PM420_OK);
        pm420_header h{};
        // The same header serves the three calls below; its size stays set from one to the next.
        h.size = sizeof h;
        ASSERT_EQ(pm420_next_image(ctx, &h), PM420_OK) << pm420_errmsg(ctx);
        EXPECT_EQ(h.format, c.want.format);
        EXPECT_EQ(h.width, c.want.width);
        EXPECT_EQ(h.height, c.want.height);
        EXPECT_EQ(h.maxval, c.want.maxval);
        EXPECT_EQ(h.depth, c.want.depth);
        // Channels leave alpha out: RGB_ALPHA has a depth of 4 and 3 channels, BLACKANDWHITE_ALPHA
        // a depth of 2 and 1 channel. The alpha is told by PM420_NOTE_ALPHA instead.
        EXPECT_EQ(h.channels, c.want.channels);
        EXPECT_STREQ(h.tuple_type, c.want.tuple_type);
        EXPECT_EQ(h.notes, c.want.notes);
        // The image need not be read: the next call skips it.
        EXPECT_EQ(pm420_next_image(ctx, &h), PM420_END);
        // Asking again after the end gives the end again and not an error.
        EXPECT_EQ(pm420_next_image(ctx, &h), PM420_END);
    }
}

// A caller's image as the portable map that holds the same samples.
Bytes mapof(const std::vector<uint16_t>& samples, int w, int h, int layout, unsigned maxval)
{
    // Indexed by the layout, whose number is also the samples to a pixel: PM420_GRAY is 1 and
    // PM420_RGBA is 4. This is why the layout can be written as the DEPTH below. Entry 0 is never
    // used.
    static const char* const types[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    Bytes text = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                 std::to_string(layout) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + types[layout] +
                 "\nENDHDR\n";
    // The samples are written high byte first, while the caller's image in memory holds native
    // words, so the two forms carry the same values and not always the same bytes.
    for (uint16_t s : samples)
        text += big(s, maxval > 255 ? 2 : 1);
    return text;
}

// The same samples go to the library as a caller's image and to the program as a P7 map. Each
// format is converted twice, once by one call and once unit by unit on three threads, and both
// results must be the program's frame.
TEST(CApi, CallerBuffersGiveTheProgramsFrames)
{
    std::mt19937 rng(7);
    // The cases cover each layout at both sample sizes, maxvals below the full range, odd sizes,
    // padded rows and rows stored bottom-up. The pads of the 16-bit cases are even, which keeps
    // their rows aligned.
    const struct {
        int layout, bits;
        unsigned maxval;
        int w, h;
        ptrdiff_t pad;  // bytes after each row
        bool bottomup;
    } cases[] = {
        {PM420_RGB, 8, 255, 66, 8, 0, false},
        {PM420_RGB, 8, 255, 37, 7, 3, true},
        {PM420_RGB, 8, 100, 18, 4, 0, false},
        {PM420_RGBA, 8, 255, 34, 6, 4, false},
        {PM420_GRAY, 8, 255, 67, 5, 1, false},
        {PM420_GRAY, 8, 31, 16, 4, 0, true},
        {PM420_GRAY_ALPHA, 8, 255, 10, 4, 0, false},
        {PM420_RGB, 16, 65535, 40, 6, 2, false},
        {PM420_RGBA, 16, 1023, 9, 5, 0, true},
        {PM420_GRAY, 16, 4095, 12, 2, 6, false},
        {PM420_GRAY_ALPHA, 16, 300, 8, 8, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + ", " + std::to_string(c.bits) + " bits, maxval " +
                     std::to_string(c.maxval));
        std::uniform_int_distribution<unsigned> sample(0, c.maxval);
        // The samples in reading order without padding: the one source for both the buffer built
        // below and the map for the program.
        std::vector<uint16_t> samples(size_t(c.w * c.h * c.layout));
        for (uint16_t& s : samples)
            s = uint16_t(sample(rng));
        // The image in memory, rows padded, top row last when bottom-up.
        const size_t bytes = size_t(c.bits / 8), rowbytes = size_t(c.w * c.layout) * bytes + size_t(c.pad);
        // Held as words so that the address suits 16-bit samples; halving the byte count and
        // adding one rounds it up.
        std::vector<uint16_t> storage(rowbytes * size_t(c.h) / 2 + 1);
        unsigned char* base = reinterpret_cast<unsigned char*>(storage.data());
        for (int r = 0; r < c.h; ++r) {
            // In a bottom-up image row 0 lies last: with 7 rows it is at 6 x rowbytes from the
            // start and row 6 at the start.
            unsigned char* row = base + rowbytes * size_t(c.bottomup ? c.h - 1 - r : r);
            for (int i = 0; i < c.w * c.layout; ++i) {
                const uint16_t s = samples[size_t(r * c.w * c.layout + i)];
                if (c.bits == 8)
                    row[i] = uint8_t(s);
                else
                    std::memcpy(row + 2 * i, &s, 2);
            }
        }
        pm420_image image;
        pm420_image_init(&image);
        image.width = uint32_t(c.w), image.height = uint32_t(c.h), image.layout = c.layout, image.bits = c.bits;
        image.maxval = c.maxval;
        // A negative stride steps back through memory from row to row, so data has to point at the
        // top row, which is the last one in the buffer, and not at the buffer's start.
        image.stride = c.bottomup ? -ptrdiff_t(rowbytes) : ptrdiff_t(rowbytes);
        image.data = base + (c.bottomup ? rowbytes * size_t(c.h - 1) : 0);

        for (const Format& fmt : formats()) {
            SCOPED_TRACE(nameof(fmt.format));
            const pm420_format& f = fmt.format;
            const Bytes expected = native(programframes(mapof(samples, c.w, c.h, c.layout, c.maxval), fmt.options), f);
            pm420_layout l{};
            l.size = sizeof l;
            ASSERT_EQ(pm420_layout_of(&f, image.width, image.height, &l), PM420_OK);
            // The sizes must agree before anything is converted: the buffer is made from
            // frame_bytes and the comparison below reads that many bytes of it.
            ASSERT_EQ(l.frame_bytes, expected.size());
            // Words, for the alignment of two-byte samples.
            std::vector<uint16_t> frame(l.frame_bytes / 2 + 1);
            pm420_planes p;
            // Lays the planes one after another without gaps, the form of the program's raw frame,
            // so the buffer can be compared as a whole.
            pm420_planes_tight(&l, frame.data(), &p);
            Context ctx;
            ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
            ASSERT_EQ(pm420_convert(ctx, &image, &p), PM420_OK) << pm420_errmsg(ctx);
            EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(frame.data()), l.frame_bytes) == expected);

            // By units (row pairs of 4:2:0, rows otherwise), each band on a
            // thread of its own with its own context.
            std::vector<uint16_t> banded(l.frame_bytes / 2 + 1);
            pm420_planes_tight(&l, banded.data(), &p);
            // The odd last row belongs to no pair in 4:2:0: 7 rows make 3 units there and 7 units
            // in the other chroma formats.
            const uint32_t units = f.chroma == PM420_CHROMA_420 ? image.height / 2 : image.height;
            std::vector<std::thread> threads;
            // One element for each thread, so that no lock is needed; they are read only after the
            // joins.
            std::vector<int> statuses(3, PM420_OK);
            // Thread t takes units t, t + 3, t + 6 and so on: with 4 units the first thread
            // converts 0 and 3. Neighbouring rows thus come from different contexts, and threads
            // write into one frame but never into the same rows.
            for (uint32_t t = 0; t < 3; ++t)
                threads.emplace_back([&, t] {
                    Context own;
                    if (pm420_set_format(own, &f) != PM420_OK)
                        statuses[t] = -100;
                    // Unlike pm420_read_rowpair, this call is given the planes of the whole frame
                    // and the unit's number and finds the rows itself. A failure is noted and the
                    // thread goes on, so the last failure is the one kept.
                    for (uint32_t unit = t; unit < units; unit += 3)
                        if (const int s = pm420_convert_rowpair(own, &image, unit, &p); s != PM420_OK)
                            statuses[t] = s;
                });
            // Both statuses and the frame are looked at only when every thread has ended.
            for (std::thread& t : threads)
                t.join();
            EXPECT_EQ(statuses, std::vector<int>(3, PM420_OK));
            EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(banded.data()), l.frame_bytes) == expected);
        }
    }
}

// One context converts images of every kind in turn, and in every format
// in turn, as a fresh context converts each: what it made ready for one
// image's width, layout, sample size and maxval, or for one format, is never
// what converts the next. Neighbours differ in one of them alone, and the
// last image is of the first's kind, which the next format then converts.
TEST(CApi, OneContextConvertsImagesOfEveryKindInTurn)
{
    std::mt19937 rng(11);
    // The step from one entry to the next is what is tested: the first two differ only in the
    // sample size, the fourth and fifth only in maxval from 200 to 255, the sixth and seventh only
    // in width. Entries added in between should keep such single steps.
    const struct {
        int layout, bits;
        unsigned maxval;
        int w;
    } kinds[] = {
        {PM420_RGB, 8, 200, 12},
        {PM420_RGB, 16, 200, 12},
        {PM420_GRAY, 16, 200, 12},
        {PM420_GRAY, 8, 200, 12},
        {PM420_GRAY, 8, 255, 12},
        {PM420_RGB, 8, 255, 12},
        {PM420_RGB, 8, 255, 30},
        {PM420_RGBA, 8, 255, 30},
        {PM420_RGBA, 8, 255, 6},
        {PM420_RGBA, 16, 255, 6},
        {PM420_RGBA, 16, 900, 6},
        {PM420_RGB, 16, 900, 6},
        {PM420_RGB, 8, 200, 12},
    };
    // image.data points into words of the same element, so words must not be resized after the
    // image has been filled in.
    struct Image {
        std::vector<uint16_t> words;  // aligned for two-byte samples
        pm420_image image;
    };
    // Made at full length at once: the elements are filled in place and do not move afterwards.
    std::vector<Image> images(std::size(kinds));
    for (size_t k = 0; k < std::size(kinds); ++k) {
        const auto& c = kinds[k];
        const int h = 4;
        // One word for each sample, also for 8-bit images, whose bytes then fill only the first
        // half.
        images[k].words.resize(size_t(c.w * h * c.layout));
        std::uniform_int_distribution<unsigned> sample(0, c.maxval);
        unsigned char* bytes = reinterpret_cast<unsigned char*>(images[k].words.data());
        for (size_t i = 0; i < images[k].words.size(); ++i) {
            const uint16_t s = uint16_t(sample(rng));
            if (c.bits == 8)
                bytes[i] = uint8_t(s);
            else
                images[k].words[i] = s;
        }
        pm420_image& image = images[k].image;
        pm420_image_init(&image);
        image.width = uint32_t(c.w), image.height = uint32_t(h), image.layout = c.layout, image.bits = c.bits;
        // Rows without padding: 12 pixels of RGB at 16 bits give a stride of 12 x 3 x 16 / 8 = 72
        // bytes.
        image.maxval = c.maxval, image.data = bytes, image.stride = c.w * c.layout * c.bits / 8;
    }
    // Whole, or unit by unit: the row pairs of 4:2:0, the rows of the others.
    const auto convert = [](pm420_ctx* ctx, const pm420_image& image, uint32_t units) {
        const bool bypairs = units > 0;
        pm420_layout l{};
        l.size = sizeof l;
        // The layout is taken from the context, so the buffer fits whatever format was last set on
        // it.
        if (pm420_frame_layout(ctx, image.width, image.height, &l) != PM420_OK)
            return Bytes("no layout");
        // Starts as zeros, so that the spare bytes after the frame are equal on both sides; the
        // whole buffer is compared, spare bytes included.
        std::vector<uint16_t> frame(l.frame_bytes / 2 + 1, 0);
        pm420_planes p;
        pm420_planes_tight(&l, frame.data(), &p);
        int status = PM420_OK;
        if (!bypairs)
            status = pm420_convert(ctx, &image, &p);
        for (uint32_t unit = 0; bypairs && unit < units && status == PM420_OK; ++unit)
            status = pm420_convert_rowpair(ctx, &image, unit, &p);
        return status == PM420_OK ? Bytes(reinterpret_cast<const char*>(frame.data()), frame.size() * 2)
                                  : Bytes(pm420_errmsg(ctx));
    };
    for (const bool bypairs : {false, true}) {
        // Lives through all formats and all images of one way of converting, while the context it
        // is compared with is made new for each image.
        Context shared;
        for (const Format& fmt : formats()) {
            ASSERT_EQ(pm420_set_format(shared, &fmt.format), PM420_OK);
            for (size_t k = 0; k < images.size(); ++k) {
                SCOPED_TRACE(nameof(fmt.format) + ", image " + std::to_string(k) + (bypairs ? ", by pairs" : ""));
                Context fresh;
                ASSERT_EQ(pm420_set_format(fresh, &fmt.format), PM420_OK);
                const pm420_image& image = images[k].image;
                const uint32_t units =
                    !bypairs ? 0 : fmt.format.chroma == PM420_CHROMA_420 ? image.height / 2
                                                                         : image.height;
                // The fresh context has seen no other image or format. If the two differ,
                // something the shared context had prepared earlier was used where it no longer
                // applies.
                EXPECT_TRUE(convert(shared, image, units) == convert(fresh, image, units));
            }
        }
    }
}

// A format changed inside an image goes on from the same row: 4:4:4 rows
// then 4:2:0 pairs give the rows of each program's frame, and the next
// image is read from where it starts, the odd last row read once.
TEST(CApi, FormatChangedInsideAnImageGoesOnFromTheSameRow)
{
    // The first image is 6x5. Its 4:4:4 frame holds Y at bytes 0 to 29, Cb at 30 to 59 and Cr at
    // 60 to 89; its 4:2:0 frame holds 24 bytes of Y for four rows, then 6 of Cb and 6 of Cr. The
    // offsets in the checks below come from this.
    std::mt19937 rng(5);
    const Bytes first = randommap(rng, "P6", 6, 5, 255), second = randommap(rng, "P5", 4, 3, 255);
    const Bytes input = first + second;
    const pm420_format yuv444 = formatof(601, 0, 0, 8, PM420_CHROMA_444), yuv420 = formatof(601, 0, 0);
    const Bytes full444 = programframes(first, {"--chroma=444"}), full420 = programframes(first, {});
    const Bytes next444 = programframes(second, {"--chroma=444"});
    // Run twice: once the image ends after the last pair, with row 4 not read by any call, and
    // once the format is changed back to 4:4:4 and row 4 is read too. The second image has to come
    // out the same either way.
    for (bool endin444 : {false, true}) {
        SCOPED_TRACE(endin444 ? "the last row in 4:4:4" : "the last pair in 4:2:0");
        Context ctx;
        ASSERT_EQ(pm420_set_format(ctx, &yuv444), PM420_OK);
        ASSERT_EQ(pm420_open_memory(ctx, input.data(), input.size(), nullptr), PM420_OK);
        pm420_header h{};
        h.size = sizeof h;
        ASSERT_EQ(pm420_next_image(ctx, &h), PM420_OK);
        // Buffers for a single unit. Each read writes over the one before, so every row is checked
        // before the next is read.
        unsigned char row[3][6], pair[2][6], u[3], v[3];
        // Three planes of one row each, for 4:4:4 at 6 samples a row.
        pm420_planes rows = {{row[0], row[1], row[2]}, {6, 6, 6}};
        ASSERT_EQ(pm420_read_rowpair(ctx, &rows), PM420_OK);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(row[0]), 6), full444.substr(0, 6));
        EXPECT_EQ(pm420_set_format(ctx, &yuv420), PM420_ERR_STATE);  // after row 0: no pair begins at row 1
        // The refused format has changed nothing: this read still gives a row in 4:4:4, and it is
        // row 1.
        ASSERT_EQ(pm420_read_rowpair(ctx, &rows), PM420_OK);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(row[2]), 6), full444.substr(30 + 30 + 6, 6));  // Cr of row 1
        // Two rows have been read, so the next one, row 2, can begin a pair and the change is
        // taken.
        ASSERT_EQ(pm420_set_format(ctx, &yuv420), PM420_OK);
        pm420_planes pairs = {{pair[0], u, v}, {6, 3, 3}};
        ASSERT_EQ(pm420_read_rowpair(ctx, &pairs), PM420_OK);  // rows 2 and 3
        // Rows 2 and 3 of luma are bytes 12 to 23 of the 4:2:0 frame. They make pair 1, so its Cb
        // is the second row of that plane, at 24 + 3.
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(pair[0]), 12), full420.substr(12, 12));
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(u), 3), full420.substr(24 + 3, 3));
        // One row is left, but no pair: in 4:2:0 the image is at its end, though its last row can
        // still be had in another format.
        EXPECT_EQ(pm420_read_rowpair(ctx, &pairs), PM420_END);
        if (endin444) {
            ASSERT_EQ(pm420_set_format(ctx, &yuv444), PM420_OK);
            ASSERT_EQ(pm420_read_rowpair(ctx, &rows), PM420_OK);  // row 4
            // Row 4 of luma starts at 4 x 6 = 24. Reading in pairs had not used it up.
            EXPECT_EQ(Bytes(reinterpret_cast<char*>(row[0]), 6), full444.substr(24, 6));
            EXPECT_EQ(pm420_read_rowpair(ctx, &rows), PM420_END);
            ASSERT_EQ(pm420_set_format(ctx, &yuv420), PM420_OK);  // the image is read: its last row too
        }
        // In the run that ended in 4:2:0 the last row is still unread here, and the next call has
        // to pass over it to find the second header.
        ASSERT_EQ(pm420_set_format(ctx, &yuv444), PM420_OK);
        ASSERT_EQ(pm420_next_image(ctx, &h), PM420_OK) << pm420_errmsg(ctx);
        EXPECT_EQ(h.width, 4u);
        // A 4x3 image in 4:4:4: three planes of 12 bytes each.
        std::vector<char> frame(36);
        pm420_planes tight = {{frame.data(), frame.data() + 12, frame.data() + 24}, {4, 4, 4}};
        ASSERT_EQ(pm420_read_frame(ctx, &tight), PM420_OK) << pm420_errmsg(ctx);
        EXPECT_EQ(Bytes(frame.data(), frame.size()), next444);
        EXPECT_EQ(pm420_next_image(ctx, &h), PM420_END);
    }
}

// Samples above maxval count as maxval, as scalesample takes them.
TEST(CApi, SamplesAboveMaxvalAreWhite)
{
    // With a maxval of 90, the first image has samples up to 255 and the second has the same ones
    // cut to 90. The two frames must be equal.
    const unsigned char above[12] = {255, 200, 100, 90, 90, 90, 10, 20, 30, 255, 255, 255};
    unsigned char clamped[12];
    for (int i = 0; i < 12; ++i)
        clamped[i] = std::min<unsigned char>(above[i], 90);
    Bytes frames[2];
    for (int k = 0; k < 2; ++k) {
        // Layout and sample size stay as pm420_image_init sets them, here three samples of one
        // byte to a pixel, so 2 pixels make a stride of 6.
        pm420_image image;
        pm420_image_init(&image);
        image.width = 2, image.height = 2, image.maxval = 90, image.stride = 6;
        image.data = k ? clamped : above;
        pm420_format f;
        pm420_format_init(&f);
        pm420_layout l{};
        l.size = sizeof l;
        pm420_layout_of(&f, 2, 2, &l);
        frames[k].assign(l.frame_bytes, '\0');
        pm420_planes p;
        pm420_planes_tight(&l, frames[k].data(), &p);
        // No format is set: the conversion relies on a new context having the format that
        // pm420_format_init gives, from which the buffer's size was taken.
        Context ctx;
        ASSERT_EQ(pm420_convert(ctx, &image, &p), PM420_OK);
    }
    EXPECT_EQ(frames[0], frames[1]);
}

// One broken input and what must come of it. The message is only a part to be found, so that
// wording around it can change.
struct Failure {
    const char* what;
    Bytes input;
    // Also decides how the input is opened: -1 opens it from memory, any other value through feed.
    long failat;  // the callback fails after these bytes; -1 never
    pm420_limits limits;
    int status;
    const char* message;  // a part of the message
    // Each such frame is 36 bytes, since the images that can be read are 6x4 in 8-bit 4:2:0.
    int framesbefore;     // the frames read before it
};

// A 0 keeps the library's own limit for that value, so limits(0, 0, 0) gives the defaults, and
// each case sets only the limit it is about.
pm420_limits limits(uint32_t w, uint32_t h, uint64_t bytes)
{
    pm420_limits l;
    pm420_limits_init(&l);
    if (w)
        l.max_width = w;
    if (h)
        l.max_height = h;
    if (bytes)
        l.max_bytes = bytes;
    return l;
}

// A callback that fails as a read(2) broken off by a signal fails with
// errno EINTR: a failure all the same, never taken for a read to go on with
// (that spun for ever). The alarm ends a spinning test.
TEST(CApi, ACallbackFailingWithEintrIsAFailure)
{
    // The header promises 16 bytes of samples and 5 follow. The callback gives all 16 bytes of
    // input, header included, and fails when the reader asks for more.
    const Bytes input = "P5\n4 4\n255\n" + Bytes(5, 'a');
    for (const bool bypairs : {false, true}) {
        Context ctx;
        // Captures nothing, so that it converts to the plain function pointer that the C API
        // takes. It sets errno last, just before it returns the failure.
        auto failing = [](void* user, void* buffer, size_t count) -> ptrdiff_t {
            const ptrdiff_t n = feed(user, buffer, count);
            if (n < 0)
                errno = EINTR;
            return n;
        };
        Feed fd = {&input, 0, 64, long(input.size())};
        ASSERT_EQ(pm420_open_callback(ctx, failing, &fd, nullptr), PM420_OK);
        // SIGALRM ends the process unless it is handled, which turns an endless loop into a failed
        // run after 20 seconds.
        alarm(20);
        int status;
        readall(ctx, formatof(601, 0, 0), bypairs, &status);
        // Called off at once, or the alarm would strike in one of the tests that follow.
        alarm(0);
        EXPECT_EQ(status, PM420_ERR_READ) << pm420_errmsg(ctx);
        EXPECT_NE(std::strstr(pm420_errmsg(ctx), "EOF / read error"), nullptr) << pm420_errmsg(ctx);
    }
}

TEST(CApi, ReaderFailuresAreStatusesWithMessages)
{
    std::mt19937 rng(5);
    // A 6x4 colour image whose 4:2:0 frame is 24 + 6 + 6 = 36 bytes, the size the check on the
    // frames below counts in.
    const Bytes good = randommap(rng, "P6", 6, 4, 255);
    const Bytes none = {};
    const Bytes plain = randommap(rng, "P3", 6, 4, 255), bits = randommap(rng, "P4", 21, 6, 1),
                wide = randommap(rng, "P6", 6, 4, 1000);
    // Takes n bytes off the end, so the cut falls in the raster whatever the length of the header.
    const auto cut = [](const Bytes& b, size_t n) { return b.substr(0, b.size() - n); };
    // Three groups: inputs that end early, inputs that are malformed and inputs beyond a limit,
    // followed by callbacks that fail at a chosen byte. An input that ends is PM420_ERR_TRUNCATED
    // and a callback's -1 is PM420_ERR_READ, though the message is the same. For the limit of 143,
    // a 6x4 image of three two-byte samples takes 144 bytes, one too many. Messages that name an
    // image count from 1.
    const Failure cases[] = {
        {"empty", "", -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "EOF / read error", 0},
        {"raster cut", good.substr(0, good.size() - 5), -1, limits(0, 0, 0), PM420_ERR_TRUNCATED,
         "image 1: EOF / read error", 0},
        {"header cut", "P6\n6 4", -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "EOF / read error", 0},
        {"second cut", good + good.substr(0, 20), -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "image 2: EOF", 1},
        {"bad magic", "Q6\n1 1\n255\nabc", -1, limits(0, 0, 0), PM420_ERR_DAMAGED, "bad magic number", 0},
        {"junk integer", "P2\n2 2\n255\n1 x 3 4\n", -1, limits(0, 0, 0), PM420_ERR_DAMAGED, "junk in file", 0},
        {"maxval 0", "P5\n2 2\n0\nabcd", -1, limits(0, 0, 0), PM420_ERR_DAMAGED, "maxval is 0", 0},
        {"maxval too large", "P5\n2 2\n65536\nabcd", -1, limits(0, 0, 0), PM420_ERR_DAMAGED, "maxval is too large",
         0},
        {"PAM without depth", "P7\nWIDTH 2\nHEIGHT 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", -1, limits(0, 0, 0),
         PM420_ERR_DAMAGED, "PAM header without DEPTH", 0},
        {"junk after the last", good + "junk", -1, limits(0, 0, 0), PM420_ERR_DAMAGED, "image 2: bad magic", 1},
        {"too wide", good, -1, limits(5, 0, 0), PM420_ERR_LIMIT, "limits", 0},
        {"too high", good + randommap(rng, "P6", 6, 40, 255), -1, limits(0, 39, 0), PM420_ERR_LIMIT,
         "image 2: 6x40", 1},
        {"too many bytes", "P5\n40000 40000\n255\n", -1, limits(0, 0, 0), PM420_ERR_LIMIT, "40000x40000", 0},
        {"16-bit bytes", randommap(rng, "P6", 6, 4, 1000), -1, limits(0, 0, 143), PM420_ERR_LIMIT, "144 bytes", 0},
        // 2147455269 x 1431674685 x 6 is 2^64 + 1073439974 bytes.
        {"bytes past 64 bits", "P6\n2147455269 1431674685\n65535\n", -1, limits(UINT32_MAX, UINT32_MAX, 0),
         PM420_ERR_LIMIT, "2147455269x1431674685 of more than 18446744073709551615 bytes", 0},
        {"bytes past 64 bits, bytes unbounded", "P6\n2147455269 1431674685\n65535\n", -1,
         limits(UINT32_MAX, UINT32_MAX, UINT64_MAX), PM420_ERR_LIMIT, "of more than 18446744073709551615 bytes", 0},
        {"callback fails at once", good, 0, limits(0, 0, 0), PM420_ERR_READ, "EOF / read error", 0},
        {"callback fails in the raster", good + good, long(good.size()) + 30, limits(0, 0, 0), PM420_ERR_READ,
         "image 2: EOF / read error", 1},
        {"callback fails at the end", good, long(good.size()), limits(0, 0, 0), PM420_ERR_READ, "EOF / read error",
         1},
        // Each reader that can meet the input's end: its status comes from
        // where it met it, a failed callback's or a short input's.
        {"plain raster cut", cut(plain, 4), -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "image 1: EOF / read error", 0},
        {"bitmap raster cut", cut(bits, 2), -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "image 1: EOF / read error", 0},
        {"16-bit raster cut", cut(wide, 3), -1, limits(0, 0, 0), PM420_ERR_TRUNCATED, "image 1: EOF / read error", 0},
        {"callback fails in the magic", good, 1, limits(0, 0, 0), PM420_ERR_READ,
         "EOF / read error reading magic number", 0},
        {"callback fails in the header", good, 5, limits(0, 0, 0), PM420_ERR_READ, "image 1: EOF / read error", 0},
        {"callback fails in a plain raster", plain, long(plain.size()) - 4, limits(0, 0, 0), PM420_ERR_READ,
         "image 1: EOF / read error", 0},
        {"callback fails in a bitmap raster", bits, long(bits.size()) - 2, limits(0, 0, 0), PM420_ERR_READ,
         "image 1: EOF / read error", 0},
        {"callback fails in a 16-bit raster", wide, long(wide.size()) - 3, limits(0, 0, 0), PM420_ERR_READ,
         "image 1: EOF / read error", 0},
        // Three bytes a column of 800000000 are beyond the int range the
        // readers index rows with: refused as memory, before any is taken.
        {"a row beyond memory", "P5\n800000000 1\n255\n", -1, limits(UINT32_MAX, 0, UINT64_MAX), PM420_ERR_MEMORY,
         "image 1: out of memory allocating a row", 0},
    };
    for (const Failure& c : cases) {
        // Each failure is met both by whole frames and by units, since the two ways use different
        // calls to read the rows.
        for (bool bypairs : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bypairs ? ", by pairs" : ""));
            Context ctx;
            // At most 64 bytes a call, so a failure deep in the raster comes after several good
            // calls.
            Feed fd = {&c.input, 0, 64, c.failat};
            if (c.failat < 0)
                ASSERT_EQ(pm420_open_memory(ctx, c.input.data(), c.input.size(), &c.limits), PM420_OK);
            else
                ASSERT_EQ(pm420_open_callback(ctx, feed, &fd, &c.limits), PM420_OK);
            int status;
            const Bytes frames = readall(ctx, formatof(601, 0, 0), bypairs, &status);
            EXPECT_EQ(status, c.status) << pm420_strstatus(status) << ": " << pm420_errmsg(ctx);
            EXPECT_NE(std::string(pm420_errmsg(ctx)).find(c.message), std::string::npos) << pm420_errmsg(ctx);
            // Counts whole images only. By pairs some rows of the failing image may have been
            // read, but readall leaves them out, so both ways give the same number.
            EXPECT_EQ(frames.size(), size_t(c.framesbefore) * 36);
            // The reader stays failed, with its message; another opens afresh.
            pm420_header h{};
            h.size = sizeof h;
            EXPECT_EQ(pm420_next_image(ctx, &h), c.status);
            EXPECT_NE(std::string(pm420_errmsg(ctx)).find(c.message), std::string::npos);
            // On the same context as the failure: opening an input puts the reader back to work,
            // and the good image is read to its end.
            ASSERT_EQ(pm420_open_memory(ctx, good.data(), good.size(), nullptr), PM420_OK);
            EXPECT_EQ(readall(ctx, formatof(601, 0, 0), bypairs, &status).size(), 36u);
            EXPECT_EQ(status, PM420_END);
        }
    }
}

// Goes through one context from state to state. After every refusal the later calls show that the
// context can still be used, so the order of the steps matters.
TEST(CApi, CallsOutOfOrderOrWithBadArgumentsAreRefused)
{
    Context ctx;
    pm420_header h{};
    h.size = sizeof h;
    unsigned char plane[64];
    // Strides of 8 suit the colour planes of the 16 pixel wide image opened below but not its
    // luma.
    pm420_planes p = {{plane, plane, plane}, {8, 8, 8}};
    // Nothing has been opened yet, so there is no image to ask for and no row to read.
    EXPECT_EQ(pm420_next_image(ctx, &h), PM420_ERR_STATE);
    EXPECT_EQ(pm420_read_rowpair(ctx, &p), PM420_ERR_STATE);
    const Bytes input = "P5\n16 2\n255\n" + Bytes(32, 'a');
    ASSERT_EQ(pm420_open_memory(ctx, input.data(), input.size(), nullptr), PM420_OK);
    // Opening alone is not enough: a frame can be read only after pm420_next_image has gone to an
    // image.
    EXPECT_EQ(pm420_read_frame(ctx, &p), PM420_ERR_STATE);
    h.size = 0;
    EXPECT_EQ(pm420_next_image(ctx, &h), PM420_ERR_ARGUMENT);
    h.size = sizeof h;
    ASSERT_EQ(pm420_next_image(ctx, &h), PM420_OK);
    EXPECT_EQ(pm420_read_rowpair(ctx, &p), PM420_ERR_ARGUMENT);  // stride 8 for rows of 16
    EXPECT_NE(std::strstr(pm420_errmsg(ctx), "stride"), nullptr);
    // One fault is removed and another put in: the luma stride is now right, but the Cb plane is
    // null, which only mono permits.
    p.stride[0] = 16;
    p.data[1] = nullptr;
    EXPECT_EQ(pm420_read_rowpair(ctx, &p), PM420_ERR_ARGUMENT);
    // Two rows of 16 bytes of luma take bytes 0 to 31, so Cb goes to 32 and Cr to 40, 8 bytes
    // each.
    p.data[1] = plane + 32;
    p.data[2] = plane + 40;
    // The reads refused before used up no rows: the image's only pair is still there, and the call
    // after this one finds the end.
    EXPECT_EQ(pm420_read_rowpair(ctx, &p), PM420_OK);
    EXPECT_EQ(pm420_read_rowpair(ctx, &p), PM420_END);

    // Formats: values no format has, and the ones this build does not convert.
    const struct {
        // Plain numbers in place of the library's constants, so that values without a constant can
        // stand beside the valid ones.
        int matrix, range, rounding, depth, chroma, siting, status;
    } formats[] = {
        {601, 0, 0, 8, 420, 0, PM420_OK},
        {709, 1, 1, 8, 420, 0, PM420_OK},
        {2020, 0, 0, 8, 420, 0, PM420_OK},
        {601, 0, 0, 10, 420, 0, PM420_OK},
        {709, 1, 0, 12, 422, 0, PM420_OK},
        {2020, 0, 1, 16, 444, 0, PM420_OK},
        {601, 0, 0, 8, 444, 0, PM420_OK},
        {601, 0, 0, 8, 400, 0, PM420_OK},
        {601, 0, 0, 8, 420, 1, PM420_OK},
        {601, 0, 0, 10, 422, 1, PM420_OK},
        {601, 0, 0, 8, 444, 1, PM420_ERR_ARGUMENT},
        {601, 0, 0, 16, 400, 1, PM420_ERR_ARGUMENT},
        {2020, 0, 0, 8, 420, 2, PM420_OK},
        {2020, 1, 1, 16, 420, 2, PM420_OK},
        {709, 0, 0, 10, 422, 2, PM420_OK},
        {2020, 0, 0, 10, 444, 2, PM420_ERR_ARGUMENT},
        {601, 0, 0, 8, 400, 2, PM420_ERR_ARGUMENT},
        {601, 0, 0, 8, 420, 3, PM420_ERR_ARGUMENT},
        {600, 0, 0, 8, 420, 0, PM420_ERR_ARGUMENT},
        {601, 2, 0, 8, 420, 0, PM420_ERR_ARGUMENT},
        {601, 0, 0, 9, 420, 0, PM420_ERR_ARGUMENT},
        {601, 0, 0, 8, 411, 0, PM420_ERR_ARGUMENT},
    };
    for (const auto& c : formats) {
        // Filled by position, so the order of the fields matters. The zeros after the siting cover
        // the colour fields, and the accepted rows show that they are no reason for a refusal.
        pm420_format f = {sizeof f, c.matrix, c.range, c.rounding, c.depth, c.chroma, c.siting, 0, 0, 0, 0, 0};
        EXPECT_EQ(pm420_set_format(ctx, &f), c.status) << c.matrix << " " << c.depth << " " << c.chroma;
        pm420_layout l{};
        l.size = sizeof l;
        // The layout call needs no context but has to judge a format just as pm420_set_format
        // does.
        EXPECT_EQ(pm420_layout_of(&f, 4, 4, &l), c.status);
    }
    // A siting where there is nothing to place, named as it was asked.
    for (const auto& [siting, chroma, message] :
         {std::tuple{PM420_SITING_LEFT, 444, "left siting is for 4:2:0 and 4:2:2, not chroma 444"},
          {PM420_SITING_TOPLEFT, 400, "top-left siting is for 4:2:0 and 4:2:2, not chroma 400"}}) {
        pm420_format f = formatof(2020, 0, 0, 10, chroma);
        f.siting = siting;
        EXPECT_EQ(pm420_set_format(ctx, &f), PM420_ERR_ARGUMENT);
        EXPECT_STREQ(pm420_errmsg(ctx), message);
    }
    pm420_format def;
    pm420_format_init(&def);
    // Back to the default: the last format accepted from the table was 10-bit 4:2:2, for which the
    // output planes below would not do.
    ASSERT_EQ(pm420_set_format(ctx, &def), PM420_OK);

    // Caller images that cannot be read as they say.
    unsigned char pixels[48] = {};
    pm420_image image;
    pm420_image_init(&image);
    // An image of 4x2 that is in order: 4 pixels of three bytes make a stride of 12. Each case
    // below breaks one thing in a copy of it.
    image.width = 4, image.height = 2, image.data = pixels, image.stride = 12;
    const struct {
        // Changes a good image into the case's bad one. The entry about alignment also sets bits,
        // maxval and stride to values that agree, so that the odd address is all that is left to
        // refuse.
        void (*spoil)(pm420_image*);
        const char* message;
    } images[] = {
        {[](pm420_image* i) { i->stride = 11; }, "stride"},
        {[](pm420_image* i) { i->maxval = 0; }, "maxval"},
        {[](pm420_image* i) { i->maxval = 256; }, "maxval"},
        {[](pm420_image* i) { i->bits = 12; }, "bits"},
        {[](pm420_image* i) { i->layout = 5; }, "layout"},
        {[](pm420_image* i) { i->data = nullptr; }, "null"},
        {[](pm420_image* i) { i->bits = 16, i->maxval = 1000, i->stride = 24, i->data = static_cast<const unsigned char*>(i->data) + 1; }, "aligned"},
        {[](pm420_image* i) { i->size = 8; }, "size"},
    };
    // Room for a 4x2 frame in 4:2:0: 8 bytes of luma, then 2 bytes of each colour plane, placed at
    // 8 and 12.
    pm420_planes out = {{plane, plane + 8, plane + 12}, {4, 2, 2}};
    for (const auto& c : images) {
        pm420_image spoilt = image;
        c.spoil(&spoilt);
        EXPECT_EQ(pm420_convert(ctx, &spoilt, &out), PM420_ERR_ARGUMENT);
        EXPECT_NE(std::strstr(pm420_errmsg(ctx), c.message), nullptr) << pm420_errmsg(ctx);
    }
    // The image itself was never at fault: converted as it is, with the context that refused all
    // the copies, it is taken.
    EXPECT_EQ(pm420_convert(ctx, &image, &out), PM420_OK);
    // Two rows make one pair, number 0, so number 1 is the first that does not exist.
    EXPECT_EQ(pm420_convert_rowpair(ctx, &image, 1, &out), PM420_ERR_ARGUMENT);
    EXPECT_STREQ(pm420_errmsg(nullptr), "no context");
}

// No bytes at a null pointer are an empty input like any other.
TEST(CApi, ColourFieldsAreCheckedAndOlderStructsKeepTheirDefaults)
{
    // Checks two things: colour values and combinations that are refused, with the exact message,
    // and callers whose struct ends before the colour fields.
    Context ctx;
    // The first three have a value out of range, and the message then lists all the colour fields.
    // In the last one each value is valid alone, but primaries cannot be converted while neither
    // transfer is stated.
    const struct {
        pm420_format format;
        std::string message;
    } refused[] = {
        {colour(formatof(601, 0, 0), 0, 0, 0, 7, 203),
         "not a format: input primaries 0, input transfer 0, primaries 0, transfer 7, white 203 cd/m2"},
        {colour(formatof(601, 0, 0), 2, 0, 0, 0, 203),
         "not a format: input primaries 2, input transfer 0, primaries 0, transfer 0, white 203 cd/m2"},
        {colour(formatof(601, 0, 0), 0, 16, 0, 1, 10001),
         "not a format: input primaries 0, input transfer 16, primaries 0, transfer 1, white 10001 cd/m2"},
        {colour(formatof(601, 0, 0), PM420_PRIMARIES_BT709, 0, PM420_PRIMARIES_BT2020, 0, 203),
         "converting primaries needs the transfer of the input or of the stream"},
    };
    for (const auto& t : refused) {
        EXPECT_EQ(pm420_set_format(ctx, &t.format), PM420_ERR_ARGUMENT) << t.message;
        EXPECT_EQ(std::string(pm420_errmsg(ctx)), t.message);
    }
    // A struct of the size before the colour fields: whatever lies past it
    // is not read, and the old init writes nothing there.
    const size_t older = offsetof(pm420_format, input_primaries);
    // older is the offset of input_primaries, the first colour field, and so the whole size of a
    // struct that ends before it.
    pm420_format f;
    // Fills everything with a known byte, so that a write past the older size can be seen. In the
    // call that follows, the parentheses around the name keep a macro of that name from being
    // expanded, so the function itself is called.
    std::memset(&f, 0x55, sizeof f);
    (pm420_format_init)(&f);
    EXPECT_EQ(f.size, older);
    EXPECT_EQ(f.matrix, PM420_MATRIX_BT601);
    // Every byte from the colour fields on must still be the fill.
    for (size_t i = older; i < sizeof f; ++i)
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&f)[i], 0x55) << i;
    EXPECT_EQ(pm420_set_format(ctx, &f), PM420_OK) << pm420_errmsg(ctx);
    std::memset(&f, 0x55, sizeof f);
    // The size given bounds what is written: the byte at offset older keeps its fill.
    pm420_format_init_size(&f, older);
    EXPECT_EQ(f.size, older);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&f)[older], 0x55);
    // Written without parentheses, the same name initialises the struct at its full present size,
    // and the colour fields get their defaults.
    pm420_format_init(&f);
    EXPECT_EQ(f.size, sizeof f);
    EXPECT_EQ(f.input_primaries, PM420_PRIMARIES_UNSTATED);
    EXPECT_EQ(f.transfer, PM420_TRANSFER_UNSTATED);
    EXPECT_EQ(f.white_nits, 203);
}

// A null pointer is accepted with a length of 0 only. Opening then succeeds, and the lack of data
// is reported by the first request for an image.
TEST(CApi, NoBytesAtNullAreAnEmptyInput)
{
    Context ctx;
    ASSERT_EQ(pm420_open_memory(ctx, nullptr, 0, nullptr), PM420_OK);
    pm420_header h{};
    h.size = sizeof h;
    EXPECT_EQ(pm420_next_image(ctx, &h), PM420_ERR_TRUNCATED);
    EXPECT_NE(std::strstr(pm420_errmsg(ctx), "EOF / read error"), nullptr) << pm420_errmsg(ctx);
    // The failure stays: asking again gives the same status.
    EXPECT_EQ(pm420_next_image(ctx, &h), PM420_ERR_TRUNCATED);
    // One byte is claimed to be at a null pointer, so this is refused on opening and not on
    // reading.
    EXPECT_EQ(pm420_open_memory(ctx, nullptr, 1, nullptr), PM420_ERR_ARGUMENT);
}

// The layout of a context's frames is the one of the format set on it, from
// one call to the next; worked out by hand for a 6x5 image.
TEST(CApi, FrameLayoutFollowsTheContextsFormat)
{
    // In 4:2:0 the fifth row is dropped: 24 + 6 + 6 = 36 bytes. 4:4:4 keeps it: 3 x 30 samples of
    // two bytes are 180. 4:2:2 halves only the width: 30 + 15 + 15 samples of two bytes are 120.
    const struct {
        int depth, chroma;
        uint32_t width[3], height[3], sample_bytes;
        size_t frame_bytes;
    } cases[] = {
        {8, PM420_CHROMA_420, {6, 3, 3}, {4, 2, 2}, 1, 36},
        {10, PM420_CHROMA_444, {6, 6, 6}, {5, 5, 5}, 2, 180},
        {12, PM420_CHROMA_422, {6, 3, 3}, {5, 5, 5}, 2, 120},
        {16, PM420_CHROMA_MONO, {6, 0, 0}, {5, 0, 0}, 2, 60},
        {8, PM420_CHROMA_444, {6, 6, 6}, {5, 5, 5}, 1, 90},
    };
    // One context for all cases, so that a layout left over from the format before would be
    // noticed.
    Context ctx;
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " chroma " + std::to_string(c.chroma));
        const pm420_format f = formatof(601, 0, 0, c.depth, c.chroma);
        ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
        pm420_layout l{};
        l.size = sizeof l;
        ASSERT_EQ(pm420_frame_layout(ctx, 6, 5, &l), PM420_OK) << pm420_errmsg(ctx);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(l.width[k], c.width[k]);
            EXPECT_EQ(l.height[k], c.height[k]);
            // The product is taken in size_t, the type of plane_bytes.
            EXPECT_EQ(l.plane_bytes[k], size_t{c.width[k]} * c.height[k] * c.sample_bytes);
        }
        EXPECT_EQ(l.sample_bytes, c.sample_bytes);
        EXPECT_EQ(l.frame_bytes, c.frame_bytes);
        // A format refused leaves the context's, and its layout, as they were.
        pm420_format bad = f;
        // No format has a depth of 9, and everything else in it is valid, so the depth is what
        // gets it refused.
        bad.depth = 9;
        EXPECT_EQ(pm420_set_format(ctx, &bad), PM420_ERR_ARGUMENT);
        pm420_layout again{};
        again.size = sizeof again;
        ASSERT_EQ(pm420_frame_layout(ctx, 6, 5, &again), PM420_OK);
        EXPECT_TRUE(samelayout(again, l));
    }
    // Zeroed but without its size, which the call has to refuse; once the size is set, the missing
    // context is the only fault left.
    pm420_layout l{};
    EXPECT_EQ(pm420_frame_layout(ctx, 6, 5, &l), PM420_ERR_ARGUMENT);  // size not set
    EXPECT_NE(std::strstr(pm420_errmsg(ctx), "size"), nullptr);
    EXPECT_EQ(pm420_frame_layout(ctx, 6, 5, nullptr), PM420_ERR_ARGUMENT);
    l.size = sizeof l;
    EXPECT_EQ(pm420_frame_layout(nullptr, 6, 5, &l), PM420_ERR_ARGUMENT);
}

// The layout of every format at odd and even sizes is the frame pm420y4m
// writes: its bytes, and each plane where the program puts it. A red image
// gives planes each of one sample, Y, U and V each its own: a plane
// reaching into the next would hold two.
TEST(CApi, LayoutsAreTheProgramsFrames)
{
    // The smallest sizes matter most here: with a width or height of 1 some chroma formats have
    // planes of no samples at all, and the program must then write just as little.
    const uint32_t sizes[][2] = {{1, 1}, {3, 1}, {1, 3}, {2, 2}, {5, 3}, {6, 7}};
    for (const Format& format : formats())
        for (const auto& size : sizes) {
            const pm420_format& f = format.format;
            SCOPED_TRACE(nameof(f) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            pm420_layout l{};
            l.size = sizeof l;
            ASSERT_EQ(pm420_layout_of(&f, size[0], size[1], &l), PM420_OK);
            Bytes red = "P6\n" + std::to_string(size[0]) + " " + std::to_string(size[1]) + "\n255\n";
            // The length is given because the string holds zero bytes, at the first of which it
            // would otherwise end.
            for (uint32_t i = 0; i < size[0] * size[1]; ++i)
                red += Bytes("\xff\x00\x00", 3);
            // Left in the program's byte order: the checks below only ask whether samples are
            // equal to each other, which swapping bytes would not alter.
            const Bytes frame = programframes(red, format.options);
            // Shows the start of the output on a mismatch, enough to read the text that
            // programframes returns when the program fails.
            ASSERT_EQ(frame.size(), l.frame_bytes) << frame.substr(0, 40);
            Bytes samples[3];
            // The start of plane k, moved on by plane_bytes, since the program writes Y, U and V
            // without gaps.
            size_t at = 0;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(l.plane_bytes[k], size_t{l.width[k]} * l.height[k] * l.sample_bytes) << k;
                const Bytes plane = frame.substr(at, l.plane_bytes[k]);
                at += l.plane_bytes[k];
                // Mono has no colour planes and an image too small for a pair may have no samples,
                // so there is nothing to compare.
                if (plane.empty())
                    continue;
                samples[k] = plane.substr(0, l.sample_bytes);
                // A plane that began too early or ended too late would take in samples of its
                // neighbour, which have another value.
                for (size_t i = 0; i < plane.size(); i += l.sample_bytes)
                    ASSERT_EQ(plane.substr(i, l.sample_bytes), samples[k]) << "plane " << k << " at " << i;
            }
            if (l.plane_bytes[1] > 0) {
                // Without this the check above would prove nothing: had two planes the same
                // sample, a boundary in the wrong place between them would not show.
                EXPECT_TRUE(samples[0] != samples[1] && samples[1] != samples[2] && samples[0] != samples[2]);
            }
        }
}

// Sizes past what a size_t counts are a status, never a wrapped number,
// from the format's layout and from the context's.
TEST(CApi, FramesOfMoreBytesThanASizeCountsAreRefused)
{
    if (sizeof(size_t) < 8)
        GTEST_SKIP() << "the sizes here are those of a 64-bit size_t";
    constexpr uint32_t most = UINT32_MAX;
    // The sizes lie close to 2^64 on both sides. The first would wrap to just 243944 bytes if its
    // total were not checked, a number that looks harmless; the fitting ones show that the check
    // does not refuse too early.
    const struct {
        int depth, chroma;
        uint32_t w, h;
        int status;
        size_t frame_bytes;  // when it fits
    } cases[] = {
        {16, PM420_CHROMA_444, 4294806770u, 715854638u, PM420_ERR_ARGUMENT, 0},       // 6 w h = 2^64 + 243944
        {16, PM420_CHROMA_444, 1u << 31, 1u << 31, PM420_ERR_ARGUMENT, 0},            // 6 x 2^62
        {16, PM420_CHROMA_MONO, most, most, PM420_ERR_ARGUMENT, 0},                   // one plane of 2 (2^32 - 1)^2
        {8, PM420_CHROMA_444, most, most, PM420_ERR_ARGUMENT, 0},                     // three planes of (2^32 - 1)^2
        {8, PM420_CHROMA_420, most, most, PM420_ERR_ARGUMENT, 0},                     // (2^32 - 2)^2 + (2^31 - 1)^2 / 2
        {8, PM420_CHROMA_MONO, most, most, PM420_OK, 18446744065119617025u},          // (2^32 - 1)^2 = 2^64 - 2^33 + 1
        {16, PM420_CHROMA_420, 1u << 31, 1u << 31, PM420_OK, 13835058055282163712u},  // 2 x (2^62 + 2^61) = 3 x 2^62
        {16, PM420_CHROMA_422, most, 1, PM420_OK, 4 * (size_t{most} - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth) + " chroma " +
                     std::to_string(c.chroma));
        const pm420_format f = formatof(601, 0, 0, c.depth, c.chroma);
        Context ctx;
        ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
        pm420_layout of{}, own{};
        // Both structs need their size, or they would be refused for that and not for the frame's.
        of.size = own.size = sizeof of;
        // The format's layout and the context's are asked for the same frame and must agree, in
        // the status as in the numbers.
        EXPECT_EQ(pm420_layout_of(&f, c.w, c.h, &of), c.status);
        EXPECT_EQ(pm420_frame_layout(ctx, c.w, c.h, &own), c.status);
        if (c.status == PM420_OK) {
            EXPECT_EQ(of.frame_bytes, c.frame_bytes);
            EXPECT_TRUE(samelayout(of, own));
        } else {
            // Only the call with a context leaves a message, and it has to name size_t: other
            // faults give PM420_ERR_ARGUMENT too.
            EXPECT_NE(std::strstr(pm420_errmsg(ctx), "size_t"), nullptr) << pm420_errmsg(ctx);
        }
    }
}

// The calls that write planes, each run on ctx (at format f, with a reader
// at the image's header for the reading calls) over planes p of a whole
// frame: the frame whole, or for the calls by units (row pairs of 4:2:0,
// rows otherwise) its first unit alone unless whole, each unit into its own
// rows.
enum { convertcall,
       // The order counts: startcall takes all values below readframecall for calls that need no
       // reader, the tests loop from convertcall to readrowpaircall, and callnames is indexed by
       // these numbers.
       convertrowpaircall,
       readframecall,
       readrowpaircall };
const char* const callnames[] = {"pm420_convert", "pm420_convert_rowpair", "pm420_read_frame", "pm420_read_rowpair"};

// Returns nothing because the ASSERT macros require it. A failed ASSERT leaves only this function,
// so the callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void startcall(pm420_ctx* ctx, int call, const pm420_format& f, const Bytes& input)
{
    ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
    // The convert calls take the caller's image, so for them a context with its format is ready.
    if (call < readframecall)
        return;
    ASSERT_EQ(pm420_open_memory(ctx, input.data(), input.size(), nullptr), PM420_OK);
    pm420_header h{};
    h.size = sizeof h;
    // Leaves the reader at the first row of the image, where runcall expects it.
    ASSERT_EQ(pm420_next_image(ctx, &h), PM420_OK);
}

// Returns the first status that is not PM420_OK, and stops there. The image is used by the convert
// calls only and the reader's state by the read calls only.
int runcall(pm420_ctx* ctx, int call, const pm420_format& f, const pm420_image& image, const pm420_planes& p, bool whole)
{
    if (call == convertcall)
        return pm420_convert(ctx, &image, &p);
    if (call == readframecall)
        return pm420_read_frame(ctx, &p);
    const bool pairs = f.chroma == PM420_CHROMA_420;
    // Without whole, one unit is enough to see whether the arguments are refused, and no pointer
    // is moved by a stride that may be absurd.
    const uint32_t units = whole ? (pairs ? image.height / 2 : image.height) : 1;
    for (uint32_t unit = 0; unit < units; ++unit) {
        if (call == convertrowpaircall) {
            // Takes the whole frame's planes with the unit's number, so nothing is moved here.
            if (const int s = pm420_convert_rowpair(ctx, &image, unit, &p); s != PM420_OK)
                return s;
            continue;
        }
        // The reading call writes where it is told, so the planes are moved to the unit's first
        // rows: two rows of luma a unit in 4:2:0, one row a unit everywhere else.
        pm420_planes at = p;
        for (int k = 0; k < 3; ++k)
            if (p.data[k])
                at.data[k] = static_cast<char*>(p.data[k]) + (k == 0 && pairs ? 2 : 1) * unit * size_t(p.stride[k]);
        if (const int s = pm420_read_rowpair(ctx, &at); s != PM420_OK)
            return s;
    }
    return PM420_OK;
}

// Planes of two-byte samples with the stride of one-byte samples, as a
// layout of depth 8 gives them, are refused by every call, each plane
// alone; the strides of the context's own layout are taken.
TEST(CApi, DeepPlanesNeedTwoBytesASample)
{
    // Guards against a caller who computes strides in samples and not in bytes: half the stride
    // would let each row write over the next.
    std::mt19937 rng(29);
    constexpr uint32_t w = 6, h = 4;
    const Bytes input = randommap(rng, "P6", w, h, 255);
    // The raster is the last w x h x 3 bytes of the map, whatever the length of its header, so the
    // image and the stream hold the same pixels.
    const Bytes raster = input.substr(input.size() - size_t{w * h * 3});
    pm420_image image;
    pm420_image_init(&image);
    image.width = w, image.height = h, image.data = raster.data(), image.stride = w * 3;
    const Format fmts[] = {
        {formatof(601, 0, 0, 10), {"--depth=10"}},
        {formatof(601, 0, 0, 12, PM420_CHROMA_422), {"--depth=12", "--chroma=422"}},
        {formatof(601, 0, 0, 16, PM420_CHROMA_444), {"--depth=16", "--chroma=444"}},
        {formatof(601, 0, 0, 10, PM420_CHROMA_MONO), {"--depth=10", "--chroma=mono"}},
    };
    for (const Format& fmt : fmts) {
        const pm420_format& f = fmt.format;
        const Bytes expected = native(programframes(input, fmt.options), f);
        pm420_format shallow = f;
        // The same chroma format at one byte a sample, to get the strides a caller would wrongly
        // pass.
        shallow.depth = 8;
        pm420_layout l{}, l8{};
        l.size = l8.size = sizeof l;
        Context probe;
        ASSERT_EQ(pm420_set_format(probe, &f), PM420_OK);
        ASSERT_EQ(pm420_frame_layout(probe, w, h, &l), PM420_OK);
        ASSERT_EQ(pm420_layout_of(&shallow, w, h, &l8), PM420_OK);
        ASSERT_EQ(l.frame_bytes, expected.size());
        for (int call = convertcall; call <= readrowpaircall; ++call) {
            // Number -1 is the control with every stride right; the others make a single plane
            // wrong, so that a call that checks only luma would be found out.
            for (int k = -1; k < 3; ++k) {
                if (k >= 0 && l.plane_bytes[k] == 0)
                    continue;
                SCOPED_TRACE(nameof(f) + ", " + callnames[call] +
                             (k < 0 ? ", every stride right" : ", plane " + std::to_string(k) + " at depth 8's stride"));
                Context ctx;
                ASSERT_NO_FATAL_FAILURE(startcall(ctx, call, f, input));
                // Zeroed, and compared with zero below to see whether a refused call wrote
                // anything.
                std::vector<uint16_t> words(l.frame_bytes / 2 + 1);
                pm420_planes p;
                pm420_planes_tight(&l, words.data(), &p);
                if (k >= 0) {
                    pm420_planes halved = p;
                    halved.stride[k] = ptrdiff_t(size_t{l8.width[k]} * l8.sample_bytes);
                    // Confirms that the wrong stride is exactly half the right one, so the case
                    // tests what it says.
                    EXPECT_EQ(halved.stride[k] * 2, p.stride[k]);
                    EXPECT_EQ(runcall(ctx, call, f, image, halved, true), PM420_ERR_ARGUMENT);
                    // The message must name the plane at fault, not just a stride.
                    EXPECT_NE(std::strstr(pm420_errmsg(ctx), ("plane " + std::to_string(k) + "'s stride").c_str()),
                              nullptr)
                        << pm420_errmsg(ctx);
                }
                // Refused, the call wrote nothing; the planes of the right
                // strides take the program's frame.
                EXPECT_EQ(std::count(words.begin(), words.end(), 0), std::ptrdiff_t(words.size()));
                // Runs on the context that has just refused. For the reading calls this also shows
                // that no row was used up by the refusal.
                ASSERT_EQ(runcall(ctx, call, f, image, p, true), PM420_OK) << pm420_errmsg(ctx);
                EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(words.data()), l.frame_bytes) == expected);
            }
        }
    }
}

// Strides whose rows no buffer can hold, for each plane and for a caller's
// image, at depth 8 and above: every call that takes them refuses them with
// PM420_ERR_ARGUMENT before it writes a byte, and the context goes on as if
// they had not been given. Bottom-up planes and images are taken as before.
TEST(CApi, StridesBeyondAnyBufferAreRefused)
{
    std::mt19937 rng(23);
    constexpr uint32_t w = 6, h = 4;
    const Bytes input = randommap(rng, "P6", w, h, 255);
    const Bytes raster = input.substr(input.size() - size_t{w * h * 3});
    // Each stride as a function of the address of the first row and the
    // rows that the call reaches, with the first row moved to the top of
    // the address space for the last.
    constexpr uintptr_t top = UINTPTR_MAX - 63;
    // The computed strides are masked to even numbers, so that rows of two-byte samples stay
    // aligned and the distance is what is wrong. The formulas divide by rows - 1, so they must not
    // be called for a single row. For a first row at address 1000 and 4 rows, the one below
    // address 0 gives -334, which puts the last row at -2. With the first row 64 bytes under the
    // top, a stride of 64 takes the second one past it.
    const struct {
        const char* what;
        ptrdiff_t (*stride)(uintptr_t first, uint32_t rows);
        bool attop;
    } strides[] = {
        {"PTRDIFF_MAX", [](uintptr_t, uint32_t) { return PTRDIFF_MAX; }, false},
        {"PTRDIFF_MIN", [](uintptr_t, uint32_t) { return PTRDIFF_MIN; }, false},
        {"PTRDIFF_MIN + 2", [](uintptr_t, uint32_t) { return PTRDIFF_MIN + 2; }, false},
        {"2^62", [](uintptr_t, uint32_t) { return ptrdiff_t{1} << 62; }, false},
        {"-2^62", [](uintptr_t, uint32_t) { return -(ptrdiff_t{1} << 62); }, false},
        {"2^63 / 3 rounded to even", [](uintptr_t, uint32_t) { return (PTRDIFF_MAX / 3 + 1) & ~ptrdiff_t{1}; }, false},
        {"the last row 2^48 bytes on",
         [](uintptr_t, uint32_t rows) { return ptrdiff_t(((uint64_t{1} << 48) / (rows - 1) + 2) & ~uint64_t{1}); }, false},
        {"the last row below address 0",
         [](uintptr_t first, uint32_t rows) { return -ptrdiff_t((first / (rows - 1) + 2) & ~uintptr_t{1}); }, false},
        {"the last row past the top address", [](uintptr_t, uint32_t) { return ptrdiff_t{64}; }, true},
    };
    // One format of each sample size; both have three planes, so each plane number below names a
    // real plane.
    const Format fmts[] = {{formatof(601, 0, 0), {}},
                           {formatof(601, 0, 0, 10, PM420_CHROMA_444), {"--depth=10", "--chroma=444"}}};
    for (const Format& fmt : fmts) {
        const pm420_format& f = fmt.format;
        const Bytes expected = native(programframes(input, fmt.options), f);
        pm420_layout l{};
        l.size = sizeof l;
        ASSERT_EQ(pm420_layout_of(&f, w, h, &l), PM420_OK);
        ASSERT_EQ(l.frame_bytes, expected.size());
        const bool pairs = f.chroma == PM420_CHROMA_420;
        for (int call = convertcall; call <= readrowpaircall; ++call) {
            // The stride of plane -1 is the image's.
            for (int k = -1; k < 3; ++k) {
                // A unit read alone reaches two rows of luma in 4:2:0 and
                // one row of everything else, whose stride is not used.
                if ((call >= readframecall && k < 0) || (call == readrowpaircall && (!pairs || k != 0)))
                    continue;
                // How many rows the call would reach with this stride: all of the image or plane,
                // or the two luma rows of a single pair. It is at least 2 in every case that gets
                // here.
                const uint32_t rows = k < 0 ? h : (call == readrowpaircall ? 2 : l.height[k]);
                for (const auto& s : strides) {
                    SCOPED_TRACE(nameof(f) + ", " + callnames[call] +
                                 (k < 0 ? ", the image" : ", plane " + std::to_string(k)) + ", stride " + s.what);
                    // Each case has its own context and, for the reading calls, its own reader at
                    // the start of the image.
                    Context ctx;
                    ASSERT_NO_FATAL_FAILURE(startcall(ctx, call, f, input));
                    std::vector<uint16_t> words(l.frame_bytes / 2 + 1);
                    pm420_planes p;
                    pm420_planes_tight(&l, words.data(), &p);
                    pm420_image image;
                    pm420_image_init(&image);
                    image.width = w, image.height = h, image.data = raster.data(), image.stride = w * 3;
                    // Copies take the bad values, so the good image and planes are still there for
                    // the second run.
                    pm420_planes badplanes = p;
                    pm420_image badimage = image;
                    // The address from which the stride's reach is worked out: the real buffer's,
                    // or one near the top of the address space that points to no buffer and must
                    // be refused before it is followed.
                    const uintptr_t first = s.attop ? top : reinterpret_cast<uintptr_t>(k < 0 ? image.data : p.data[k]);
                    const ptrdiff_t stride = s.stride(first, rows);
                    if (k < 0)
                        badimage.data = reinterpret_cast<const void*>(first), badimage.stride = stride;
                    else
                        badplanes.data[k] = reinterpret_cast<void*>(first), badplanes.stride[k] = stride;
                    // One unit only for the calls by units: a refusal has to come with the first
                    // one.
                    EXPECT_EQ(runcall(ctx, call, f, badimage, badplanes, false), PM420_ERR_ARGUMENT);
                    EXPECT_NE(std::strstr(pm420_errmsg(ctx), "beyond any buffer"), nullptr) << pm420_errmsg(ctx);
                    // The refused call wrote to none of the planes, not even those whose strides
                    // were right.
                    EXPECT_EQ(std::count(words.begin(), words.end(), 0), std::ptrdiff_t(words.size()));
                    // The same context then converts or reads the whole frame with the good
                    // arguments.
                    ASSERT_EQ(runcall(ctx, call, f, image, p, true), PM420_OK) << pm420_errmsg(ctx);
                    EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(words.data()), l.frame_bytes) == expected);
                }
            }
        }
        // Bottom-up: each plane's first row at its end, the image's too.
        std::vector<uint16_t> words(l.frame_bytes / 2 + 1);
        pm420_planes p;
        pm420_planes_tight(&l, words.data(), &p);
        for (int k = 0; k < 3; ++k) {
            // Moves each plane's pointer to its last row and turns the stride round, so row 0 is
            // written at the end of the plane's part of the buffer.
            p.data[k] = static_cast<char*>(p.data[k]) + (l.height[k] - 1) * size_t(p.stride[k]);
            p.stride[k] = -p.stride[k];
        }
        // The caller's image is turned over as well: row r of the copy is row h - 1 - r of the
        // raster, and data points at the copy's last row, which is the image's top.
        Bytes flipped = raster;
        for (uint32_t r = 0; r < h; ++r)
            flipped.replace(r * w * 3, w * 3, raster, (h - 1 - r) * w * 3, w * 3);
        pm420_image image;
        pm420_image_init(&image);
        image.width = w, image.height = h, image.data = flipped.data() + (h - 1) * w * 3, image.stride = -ptrdiff_t{w * 3};
        Context ctx;
        ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK);
        ASSERT_EQ(pm420_convert(ctx, &image, &p), PM420_OK) << pm420_errmsg(ctx);
        Bytes want;  // the program's frame, each plane's rows the other way up
        // at is the start of plane k in the program's frame. It is moved on by the plane's bytes
        // before k goes to the next.
        for (int k = 0, at = 0; k < 3; at += int(l.plane_bytes[k++])) {
            const size_t row = l.width[k] * l.sample_bytes;
            // From the last row down to the first, since the buffer in address order now holds the
            // rows that way.
            for (uint32_t r = l.height[k]; r-- > 0;)
                want += expected.substr(size_t(at) + r * row, row);
        }
        // Shows that the checks on strides still let negative ones through when the rows stay
        // within the buffer.
        EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(words.data()), l.frame_bytes) == want);
    }
}

// PM420_CPU naming no instruction set: every call on a context that returns
// a status fails with PM420_ERR_ARGUMENT and a message naming the variable
// and its values, and nothing is converted; the process goes on. The
// library reads the variable once, as it loads: the test runs itself again
// with it set, and there checks the calls.
// Planes whose rows are further apart than their samples need, above 8
// bits and at 8, in every chroma format and both ways up: every call writes
// the program's samples into each row and not one byte of the padding
// between, before or after the rows, which holds a guard pattern.
TEST(CApi, PaddedStridesKeepTheirPadding)
{
    // Covers every format with each of the four calls, three widths of padding and both ways up.
    // For each plane it then sorts all bytes into samples, which must be the program's, and
    // padding, which must be untouched.
    std::mt19937 rng(31);
    const Format fmts[] = {
        {formatof(601, 0, 0, 10), {"--depth=10"}},
        {formatof(709, 1, 1, 12), {"--depth=12", "--matrix=709", "--range=full", "--rounding=nearest"}},
        {formatof(601, 0, 0, 16), {"--depth=16"}},
        {formatof(601, 0, 0, 10, PM420_CHROMA_422), {"--depth=10", "--chroma=422"}},
        {left(formatof(2020, 0, 1, 12, PM420_CHROMA_422)), {"--depth=12", "--chroma=422", "--siting=left", "--matrix=2020", "--rounding=nearest"}},
        {formatof(601, 1, 0, 16, PM420_CHROMA_422), {"--depth=16", "--chroma=422", "--range=full"}},
        {formatof(601, 0, 0, 10, PM420_CHROMA_444), {"--depth=10", "--chroma=444"}},
        {formatof(601, 0, 0, 12, PM420_CHROMA_444), {"--depth=12", "--chroma=444"}},
        {formatof(709, 0, 0, 16, PM420_CHROMA_444), {"--depth=16", "--chroma=444", "--matrix=709"}},
        {formatof(601, 0, 0, 10, PM420_CHROMA_MONO), {"--depth=10", "--chroma=mono"}},
        {formatof(601, 0, 0, 12, PM420_CHROMA_MONO), {"--depth=12", "--chroma=mono"}},
        {formatof(601, 1, 0, 16, PM420_CHROMA_MONO), {"--depth=16", "--chroma=mono", "--range=full"}},
        {left(formatof(601, 0, 0, 10)), {"--depth=10", "--siting=left"}},
        {topleft(formatof(2020, 0, 0, 10)), {"--depth=10", "--siting=topleft", "--matrix=2020"}},
        {formatof(601, 0, 0), {}},
        {formatof(601, 0, 0, 8, PM420_CHROMA_444), {"--chroma=444"}},
    };
    constexpr unsigned char guard = 0xa5;
    // Even, so that the first row stays aligned for two-byte samples. It catches writes before the
    // first row and after the last.
    constexpr size_t margin = 64;  // guard bytes before the first row and after the last
    // Odd and even sizes, widths narrower and wider than a few dozen samples, and a single column,
    // which has no samples in the 4:2:0 and 4:2:2 planes.
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{37, 7}, {70, 6}, {1, 3}, {130, 5}}) {
        const Bytes input = randommap(rng, "P6", int(w), int(h), 255);
        const Bytes raster = input.substr(input.size() - size_t{w * h * 3});
        pm420_image image;
        pm420_image_init(&image);
        image.width = w, image.height = h, image.data = raster.data(), image.stride = w * 3;
        for (const Format& fmt : fmts) {
            const pm420_format& f = fmt.format;
            const Bytes expected = native(programframes(input, fmt.options), f);
            pm420_layout l{};
            l.size = sizeof l;
            ASSERT_EQ(pm420_layout_of(&f, w, h, &l), PM420_OK);
            ASSERT_EQ(l.frame_bytes, expected.size());
            for (int call = convertcall; call <= readrowpaircall; ++call) {
                // All even, since the strides of two-byte samples have to keep each row on an even
                // address.
                for (const size_t pad : {size_t{2}, size_t{6}, size_t{64}}) {
                    for (const bool bottomup : {false, true}) {
                        SCOPED_TRACE(nameof(f) + ", " + std::to_string(w) + "x" + std::to_string(h) + ", " +
                                     callnames[call] + ", " + std::to_string(pad) + " bytes of padding" +
                                     (bottomup ? ", bottom-up" : ""));
                        Context ctx;
                        ASSERT_NO_FATAL_FAILURE(startcall(ctx, call, f, input));
                        std::vector<uint16_t> words[3];
                        pm420_planes p{};
                        size_t rowbytes[3], stride[3];
                        for (int k = 0; k < 3; ++k) {
                            rowbytes[k] = size_t{l.width[k]} * l.sample_bytes;
                            stride[k] = rowbytes[k] + pad;
                            // Multiplying by 0x101 puts the guard into both bytes of the word,
                            // 0xa5a5, which is the same in either byte order.
                            words[k].assign((2 * margin + stride[k] * l.height[k]) / 2, uint16_t(guard * 0x101));
                            // A plane without samples keeps its null pointer and zero stride. Its
                            // buffer of guard bytes is still checked below.
                            if (l.plane_bytes[k] == 0)
                                continue;
                            unsigned char* base = reinterpret_cast<unsigned char*>(words[k].data()) + margin;
                            // Bottom-up, the first row written is the last in memory; the margin
                            // stays in front of the lowest row either way.
                            p.data[k] = base + (bottomup ? (l.height[k] - 1) * stride[k] : 0);
                            p.stride[k] = bottomup ? -ptrdiff_t(stride[k]) : ptrdiff_t(stride[k]);
                        }
                        ASSERT_EQ(runcall(ctx, call, f, image, p, true), PM420_OK) << pm420_errmsg(ctx);
                        Bytes frame;
                        for (int k = 0; k < 3; ++k) {
                            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words[k].data());
                            const size_t total = words[k].size() * 2;
                            // Marks each byte that belongs to a row. It is needed because a sample
                            // may itself have the guard's value, so the value alone cannot tell
                            // padding from samples.
                            std::vector<bool> row(total, false);
                            for (uint32_t r = 0; r < l.height[k]; ++r) {
                                // Follows the image's rows from the top, wherever they lie in
                                // memory, so the frame is put together in the program's order.
                                const size_t at = margin + (bottomup ? l.height[k] - 1 - r : r) * stride[k];
                                frame.append(reinterpret_cast<const char*>(bytes) + at, rowbytes[k]);
                                std::fill_n(row.begin() + ptrdiff_t(at), rowbytes[k], true);
                            }
                            size_t touched = 0;
                            // Counts the changed bytes and reports them once for the plane, not
                            // once for each byte.
                            for (size_t i = 0; i < total; ++i)
                                touched += !row[i] && bytes[i] != guard;
                            EXPECT_EQ(touched, 0u) << "plane " << k << ": padding bytes written";
                        }
                        EXPECT_TRUE(frame == expected);
                    }
                }
            }
        }
    }
}

// Plays two parts. Run normally, it starts this same program again with PM420_CPU=sse9 and waits
// for it. In that second run the variable has the value looked for, and the branch below makes the
// checks.
TEST(CApi, UnknownInstructionSetFailsEveryCall)
{
    const char* cpu = std::getenv("PM420_CPU");
    if (cpu && std::strcmp(cpu, "sse9") == 0) {
        const char* message = "invalid value 'sse9' for PM420_CPU: give c, avx2 or avx512";
        Context ctx;
        // A context is made all the same, so there is something to hold the message that explains
        // the failure.
        ASSERT_NE(ctx.ctx, nullptr);
        pm420_format f;
        pm420_format_init(&f);
        unsigned char pixels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
        pm420_image image;
        pm420_image_init(&image);
        image.width = 2, image.height = 2, image.data = pixels, image.stride = 6;
        unsigned char plane[6];
        // A pattern in the output, so that the check further down can tell whether a conversion
        // wrote to it.
        std::memset(plane, 0xa5, sizeof plane);
        pm420_planes out = {{plane, plane + 4, plane + 5}, {2, 1, 1}};
        const Bytes input = "P5\n2 2\n255\n" + Bytes(4, 'a');
        pm420_header h{};
        h.size = sizeof h;
        Feed fd = {&input, 0, 333, -1};
        // A braced list is evaluated from left to right, so the calls run in the order written.
        // Image and planes are valid, so the variable is left as the reason for each refusal.
        const std::vector<std::pair<const char*, int>> statuses = {
            {"set_format", pm420_set_format(ctx, &f)},
            {"convert", pm420_convert(ctx, &image, &out)},
            {"convert_rowpair", pm420_convert_rowpair(ctx, &image, 0, &out)},
            {"open_memory", pm420_open_memory(ctx, input.data(), input.size(), nullptr)},
            {"open_callback", pm420_open_callback(ctx, feed, &fd, nullptr)},
            {"next_image", pm420_next_image(ctx, &h)},
            {"read_rowpair", pm420_read_rowpair(ctx, &out)},
            {"read_frame", pm420_read_frame(ctx, &out)},
        };
        for (const auto& [call, status] : statuses)
            EXPECT_EQ(status, PM420_ERR_ARGUMENT) << call;
        EXPECT_STREQ(pm420_errmsg(ctx), message);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(plane), sizeof plane), Bytes(sizeof plane, '\xa5'));
        // What needs no context still answers.
        pm420_layout l{};
        l.size = sizeof l;
        EXPECT_EQ(pm420_layout_of(&f, 2, 2, &l), PM420_OK);
        EXPECT_EQ(l.frame_bytes, 6u);
        // Keeps the second run from starting a third.
        return;
    }
    // readlink adds no ending zero, so one byte is kept back for it and written after the length
    // is known.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    std::vector<std::string> args;
#ifdef PM420_EMULATOR
    for (const char* word : {PM420_EMULATOR})
        args.push_back(word);
#endif
    // Only this test is run again, so the result of the second run tells about these checks and no
    // others.
    args.insert(args.end(), {self, "--gtest_filter=CApi.UnknownInstructionSetFailsEveryCall"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Any PM420_CPU already set has been left out, so the value put in front is the only one the
    // new process can find.
    std::vector<char*> env = widestenvironment();
    // env holds only a pointer to this string, which must live until the process has been started.
    std::string setting = "PM420_CPU=sse9";
    env.insert(env.begin(), setting.data());
    pid_t pid;
    int status = -1;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The second run exits with 0 only if its checks passed, so its failures show here; its own
    // output has the details.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run under PM420_CPU=sse9 failed: " << status;
}

// Eight threads each read the whole stream five times with contexts of their own, and their
// results are compared with one made beforehand on this thread alone.
TEST(CApi, ContextsConvertOnThreadsAtOnce)
{
    std::mt19937 rng(11);
    Bytes input;
    // Eight images in all, raw and plain in turn. The first raw one has a maxval of 999 and so two
    // bytes a sample.
    for (int i = 0; i < 4; ++i)
        input += randommap(rng, "P6", 130, 20, i ? 255 : 999) + randommap(rng, "P3", 130, 20, 255);
    // 100 bytes off the end fall in the raster of the last image, a plain one, so the failure
    // comes in image 8 after seven good images.
    const Bytes bad = input.substr(0, input.size() - 100);
    Bytes expected;
    {
        Context ctx;
        ASSERT_EQ(pm420_open_memory(ctx, input.data(), input.size(), nullptr), PM420_OK);
        int status;
        expected = readall(ctx, formatof(601, 0, 0), false, &status);
        ASSERT_EQ(status, PM420_END);
    }
    // Half the threads read a damaged copy: their failures must leave the
    // others' frames and messages alone.
    std::vector<std::thread> threads;
    // For each thread the rounds that went as they should, 5 at the end. Each thread adds to its
    // own element only.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                Context ctx;
                const Bytes& in = t % 2 ? bad : input;
                Feed fd = {&in, 0, 333, -1};
                // Pieces of 333 bytes make many calls of the callback, which gives the threads
                // room to run at the same time.
                pm420_open_callback(ctx, feed, &fd, nullptr);
                int status;
                // t % 2 picks the input and t % 4 the way of reading, so each input is read both
                // ways: threads 0 and 4 read the good one by units, 2 and 6 by whole frames, and
                // likewise 1 and 5 against 3 and 7 for the damaged one.
                const Bytes frames = readall(ctx, formatof(601, 0, 0), t % 4 < 2, &status);
                if (t % 2 == 0)
                    ok[size_t(t)] += frames == expected && status == PM420_END;
                else
                    ok[size_t(t)] += status == PM420_ERR_TRUNCATED && std::strstr(pm420_errmsg(ctx), "image 8: EOF");
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Checked after the joins and on the main thread, with one number for each thread, so a
    // failure shows which threads and how many rounds went wrong.
    EXPECT_EQ(ok, std::vector<int>(8, 5));
}

TEST(CApi, Version)
{
    // The number compiled into the library against the header's, which would differ if the tests
    // were built with the header of another version.
    EXPECT_EQ(pm420_version(), PM420_VERSION);
    const std::string version = std::to_string(PM420_VERSION_MAJOR) + "." + std::to_string(PM420_VERSION_MINOR);
    // The build's own version has only the major and the minor part; the patch number is added for
    // the library's string below.
    EXPECT_EQ(version, PM420_PROJECT_VERSION);
    EXPECT_EQ(pm420_version_string(), version + "." + std::to_string(PM420_VERSION_PATCH));
}

}  // namespace

namespace {

// The identity matrix is a format at 4:4:4 alone; the other chroma formats
// are refused with the reason, and the context keeps its format.
TEST(CApi, TheIdentityMatrixIsFor444Alone)
{
    for (const int chroma : {PM420_CHROMA_420, PM420_CHROMA_422, PM420_CHROMA_MONO}) {
        Context ctx;
        // Valid in everything but the chroma format, so that this must be what is refused.
        const pm420_format f = formatof(PM420_MATRIX_IDENTITY, 1, 0, 8, chroma);
        EXPECT_EQ(pm420_set_format(ctx, &f), PM420_ERR_ARGUMENT);
        EXPECT_EQ(std::string(pm420_errmsg(ctx)), "the identity matrix is for 4:4:4, not chroma " + std::to_string(chroma));
        pm420_layout l{};
        l.size = sizeof l;
        // The context was never given another format, so the layout is that of a new one: 4 pixels
        // wide gives colour planes 2 wide.
        ASSERT_EQ(pm420_frame_layout(ctx, 4, 4, &l), PM420_OK);
        EXPECT_EQ(l.width[1], 2u);  // still the default 4:2:0
    }
}

// At 4:4:4 its planes are the program's, and at full range with the
// image's maxval the depth's top, the image's G, B and R samples.
TEST(CApi, TheIdentityMatrixGivesTheProgramsFramesAndTheSamples)
{
    std::mt19937 rng(0);
    // The first and third entries ask for full range in the fields but give the program no range
    // option, so full range is its default with this matrix. The third uses gbr, the program's
    // other name for it. Limited range has to be asked for.
    const struct {
        pm420_format format;
        std::vector<std::string> options;
    } cases[] = {
        {formatof(PM420_MATRIX_IDENTITY, 1, 0, 8, PM420_CHROMA_444), {"--matrix=identity", "--chroma=444"}},
        {formatof(PM420_MATRIX_IDENTITY, 0, 1, 10, PM420_CHROMA_444),
         {"--matrix=identity", "--range=limited", "--rounding=nearest", "--depth=10", "--chroma=444"}},
        {formatof(PM420_MATRIX_IDENTITY, 1, 1, 16, PM420_CHROMA_444),
         {"--matrix=gbr", "--rounding=nearest", "--depth=16", "--chroma=444"}},
    };
    for (const auto& c : cases) {
        const pm420_format& f = c.format;
        SCOPED_TRACE(nameof(f));
        // The largest sample at this depth: 255, 1023 or 65535. With it as the image's maxval,
        // full range needs no scaling and the samples can be compared directly.
        const uint32_t w = 19, h = 5, top = (1u << f.depth) - 1;
        std::vector<uint16_t> samples(3 * w * h);
        for (uint16_t& s : samples)
            s = uint16_t(rng() % (top + 1));
        const Bytes expected = native(programframes(mapof(samples, int(w), int(h), 3, top), c.options), f);
        // A copy in single bytes, used only at depth 8, where no sample is above 255. At the
        // greater depths the image points to the words.
        std::vector<uint8_t> bytes(samples.begin(), samples.end());
        pm420_image image;
        pm420_image_init(&image);
        image.width = w, image.height = h, image.bits = f.depth > 8 ? 16 : 8, image.maxval = top;
        image.data = f.depth > 8 ? static_cast<const void*>(samples.data()) : bytes.data();
        image.stride = ptrdiff_t(3 * w) * (f.depth > 8 ? 2 : 1);
        pm420_layout l{};
        l.size = sizeof l;
        ASSERT_EQ(pm420_layout_of(&f, w, h, &l), PM420_OK);
        // Words again, so that the planes can be read as 16-bit samples below.
        std::vector<uint16_t> frame(l.frame_bytes / 2 + 1);
        pm420_planes p;
        pm420_planes_tight(&l, frame.data(), &p);
        Context ctx;
        ASSERT_EQ(pm420_set_format(ctx, &f), PM420_OK) << pm420_errmsg(ctx);
        ASSERT_EQ(pm420_convert(ctx, &image, &p), PM420_OK) << pm420_errmsg(ctx);
        EXPECT_TRUE(Bytes(reinterpret_cast<const char*>(frame.data()), l.frame_bytes) == expected);
        // In limited range the samples are scaled on the way, so only the comparison with the
        // program applies there.
        if (!f.range)
            continue;
        // Where each plane's sample lies in an RGB pixel: plane 0 takes G at 1, plane 1 takes B at
        // 2 and plane 2 takes R at 0.
        const int channel[3] = {1, 2, 0};  // G, B, R
        for (int k = 0; k < 3; ++k)
            for (uint32_t i = 0; i < w * h; ++i) {
                // The planes are tight, with no padding between rows, and 4:4:4 keeps every pixel,
                // so sample i of a plane is pixel i of the image.
                const unsigned got = f.depth > 8 ? static_cast<const uint16_t*>(p.data[k])[i]
                                                 : static_cast<const uint8_t*>(p.data[k])[i];
                ASSERT_EQ(got, samples[3 * i + size_t(channel[k])]) << "plane " << k << " at " << i;
            }
    }
}

}  // namespace

#include "stream.h"

#include "colour.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert.h"
#include "input.h"
#include "stops.h"
#include "threads.h"

// What a fatal report concerns: the input and the image number, 0 outside
// any image (opening, writing), where the library's line stands alone.
static struct {
    const char* input;
    long image;
    frames* out;
} context;

static void report(pm_kind, const char* format, va_list args)
{
    // The frames before the failure are written first; a write of one of
    // them that failed came first, and is the run's end instead.
    const int writeerror = settleframes(context.out);
    // A read broken off by a stop signal fails as a read: it is the stop.
    stopifasked(context.out);
    endprogressline(context.out);
    if (writeerror)
        writefailed(context.out, writeerror);  // the hook is cleared: the plain lines
    const std::string where =
        context.image > 0 ? std::string(context.input) + ": image " + std::to_string(context.image) + ": " : "";
    pm_messageline(where.c_str(), format, args);
}

void startstream(stream* s, frames* out, const format& conv, bool fast, long long skip, long long wanted)
{
    startstream(s, out, conv, fast, rangeof(skip, wanted));
}

void restartstream(stream* s, const selection& set)
{
    s->set = set;
    s->end = selectionend(set);
    s->images = 0;
}

void startstream(stream* s, frames* out, const format& conv, bool fast, const selection& set)
{
    *s = {};
    s->out = out;
    restartstream(s, set);
    chooseconverter(&s->conv, conv, fast);
    s->fast = fast;
    context.out = out;
    pm_fatalhook = report;
}

// Below this much a frame, handing it between threads costs about what the
// threads save.
static constexpr size_t threadedsmallest = 1 << 20;
// More threads than this wait on the one that reads.
static constexpr int mostthreads = 4;

int streamthreads(size_t framebytes, const char* threads, int processors)
{
    const int asked = threadsasked(threads);
    return asked ? asked : framebytes < threadedsmallest ? 1
                                                         : std::min(processors, mostthreads);
}

// The size of the first image is the stream's: its frames are the even part.
static void setsize(stream* s, const pam_header& image)
{
    s->cols = image.cols;
    s->rows = image.rows;
    // A frame too large to count is left for startframes to refuse.
    const format& conv = s->conv.conv;
    geometry planes;
    planesof(conv, static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), &planes);
    const uint32_t w2 = planes.width[0], h2 = planes.height[0];
    if (!s->out->raw && (w2 == 0 || h2 == 0))
        pm_error("a %dx%d image leaves no frame: a stream needs at least %dx%d", image.cols, image.rows,
                 blockwidth(conv), blockheight(conv));
    if (w2 != static_cast<uint32_t>(image.cols) || h2 != static_cast<uint32_t>(image.rows))
        pm_message("Warning: odd size %dx%d, frames are %ux%u", image.cols, image.rows, w2, h2);
    startframes(s->out, conv, planes);
    s->sized = true;
    // One thread for the plain paths, as pm420's; without the threads the
    // frames are written as they complete. One also through linear light,
    // whose rows each thread makes when it first wants them: the reading
    // thread can report that it ran out of memory, a converter may not fail.
    const int threads =
        s->threaded && s->fast && !convertscolour(conv) ? streamthreads(planes.framebytes, std::getenv("PM420_THREADS"), processors()) : 1;
    if (threads > 1)
        s->line = startpipeline(s->out, threads, image.cols, s->conv);
}

// Has the pipeline's converters read and convert the raster of a raw image
// that is to be written: a raw graymap or pixmap, or PAM of gray or RGB
// without alpha, of one or two bytes a sample, in any format; false where
// the image must be converted as it is read (plain rasters, bitmaps, alpha).
// After a read of theirs that failed, the row reader reads on, and fails
// as it would have: at the end of the input, or at the error (a stop
// signal leaves an empty pipe to read).
static bool convertbyconverters(stream* s, FILE* in, const pam_header& image, bool skipped)
{
    const bool raw = image.format == rppm_format || image.format == rpgm_format || image.format == pam_format;
    if (skipped || !pipelineconverts(s->line) || !raw || image.depth != image.channels ||
        (image.channels != 1 && image.channels != 3))
        return false;
    const memoryrows rows = {image.cols, image.channels, image.maxval > 255 ? 2 : 1,
                             static_cast<unsigned>(image.maxval)};
    if (convertraster(s->line, s->pairs, rows, in))
        return true;
    for (;;)
        rowpairsskiprow(&s->pairs);
}

// The bytes of a raw raster, where its size follows from the header: the
// raw encodings and PAM; -1 for plain ones, whose numbers must be read.
static long long rasterbytes(const pam_header& image)
{
    if (image.format != rpbm_format && image.format != rpgm_format && image.format != rppm_format &&
        image.format != pam_format)
        return -1;
    if (image.cols <= 0 || image.rows <= 0)
        return 0;
    const unsigned __int128 row = image.format == rpbm_format
                                      ? (static_cast<unsigned __int128>(image.cols) + 7) / 8
                                      : static_cast<unsigned __int128>(image.cols) * static_cast<unsigned>(image.depth) *
                                            (image.maxval > 255 ? 2u : 1u);
    const unsigned __int128 bytes = row * static_cast<unsigned>(image.rows);
    return bytes > static_cast<unsigned __int128>(LLONG_MAX) ? -1 : static_cast<long long>(bytes);
}

// Passes over the raster of an image that is not written, without reading
// it, where it lies whole in a regular file: its samples are not checked,
// so no reader is needed for it. A raster that the file ends inside is
// read instead, and fails as a written one would. The plain readers read
// every image; so do plain rasters, and every input but regular files.
static bool seekpast(stream* s, FILE* in, const pam_header& image)
{
    const long long bytes = rasterbytes(image);
    struct stat st;
    const off_t at = ftello(in);
    if (!s->fast || !s->seekable || bytes < 0 || at < 0 || fstat(fileno(in), &st) != 0 ||
        bytes > st.st_size - at)
        return false;
    return fseeko(in, at + bytes, SEEK_SET) == 0;
}

// Reads the next image into the frame, converted, or into its raster for
// the converters: true for the latter.
static bool convertnextimage(stream* s, FILE* in)
{
    pam_header image;
    pam_readinit(in, &image);
    refusemaxvalzero(image.maxval);
    if (!s->sized) {
        setsize(s, image);
        rowpairsinit(&s->pairs, image.cols, false);
    } else if (image.cols != s->cols || image.rows != s->rows) {
        pm_error("size %dx%d differs from the first image's %dx%d", image.cols, image.rows, s->cols, s->rows);
    }

    const bool skipped = !selected(s->set, s->images);
    if (skipped && seekpast(s, in, image))
        return false;
    rowpairsstart(&s->pairs, in, image, s->fast, s->conv);
    // A skipped image, or the one that gives the header alone, is no frame:
    // the pipeline's writer would write the first rows of one it converted.
    if (convertbyconverters(s, in, image, skipped || s->headeronly))
        return true;
    // A frame to be written goes out a piece at a time as its rows
    // convert, the pieces still in the cache (where a pipeline's writer
    // writes the frames, it does so); the plain paths write it whole.
    const bool writing = s->fast && !s->line && !s->headeronly && !skipped;
    if (s->conv.conv.chroma != 420) {
        for (int row = 0; row < (image.cols > 0 ? image.rows : 0); ++row) {
            void* place[3];
            framerow(*s->out, row, place);
            convertrow(&s->pairs, place[0], place[1], place[2]);
            if (writing)
                writeready(s->out, s->out->buffer, static_cast<size_t>(row) + 1);
        }
        return false;
    }
    for (int pair = 0; pair < rowpaircount(s->pairs.image); ++pair) {
        if (s->conv.conv.depth > 8)
            s->pairs.deepout = framedeeprowpair(*s->out, pair);
        else
            s->pairs.out = framerowpair(*s->out, pair);
        rowpairsnext(&s->pairs);
        if (writing)
            writeready(s->out, s->out->buffer, 2 * static_cast<size_t>(pair) + 2);
    }
    // The next image begins after the row that pm420 leaves unread.
    if (image.cols > 0 && image.rows % 2)
        rowpairsskiprow(&s->pairs);
    return false;
}

// A failed write of an earlier frame ends the run as it would have before
// this image was read.
static void checkwrites(stream* s)
{
    if (s->line && pipelinefailed(s->line)) {
        context.image = 0;
        closeframes(s->out);
    }
}

// The end of a regular file that is now smaller than the bytes read of it
// is no end: the file was cut while it was read, and the images read and
// the end found are not of one file. Only a file smaller than it was when
// opened has been cut: some regular files (in /proc, some FUSE systems)
// say a size below what they hold from the start.
static void refuseshrunk(FILE* in, off_t opened)
{
    struct stat st;
    const off_t read = ftello(in);
    if (read >= 0 && fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < read && st.st_size < opened)
        pm_error("%s: cut to %lld bytes while read, below the %lld bytes read", context.input,
                 static_cast<long long>(st.st_size), static_cast<long long>(read));
}

void convertinput(stream* s, const char* name)
{
    // Start-up has put /dev/null where standard input was closed: read, it
    // would pass for an input without an image.
    if (std::strcmp(name, "-") == 0 && (pm_closedfds & 1)) {
        errno = EBADF;
        pm_perror("standard input");
    }
    // A failed write of an earlier input's frame ends the run before this
    // input is opened, as it would on one thread.
    checkwrites(s);
    FILE* in = openinput(name, s->fast);
    struct stat st;
    const off_t opened = fstat(fileno(in), &st) == 0 ? st.st_size : 0;
    s->seekable = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
    if (s->fast)
        widenpipe(fileno(in));
    context.input = std::strcmp(name, "-") == 0 ? "standard input" : name;
    readingfrom(imagesfd, fileno(in));
    for (long image = 1;; ++image) {
        stopifasked(s->out);
        checkwrites(s);
        context.image = image;
        // A skipped image is converted too, but for a raw raster passed
        // over: the same path reads it, so it fails where and as it would
        // if it were written.
        const bool written = selected(s->set, s->images);
        const bool raster = convertnextimage(s, in);
        context.image = 0;
        if (s->headeronly) {
            // The header alone, the first image's, whatever range is asked.
            writeheader(s->out);
            s->end = 0;
            break;
        }
        ++s->images;
        if (written) {
            if (raster)
                handraster(s->line);
            else if (s->line)
                handframe(s->line);
            else
                writeframe(s->out);
        }
        stopifasked(s->out);
        checkwrites(s);
        if (streamdone(*s))
            break;
        context.image = image + 1;
        if (!pam_nextimage(in)) {
            context.image = 0;
            refuseshrunk(in, opened);
            break;
        }
    }
    context.image = 0;
    // An input cut short by the stop is no fault of its own.
    stopifasked(s->out);
    readingfrom(imagesfd, -1);
    pm_close(in);
}

void freestream(stream* s)
{
    // The converters' frames hold the rows' scale tables until they settle.
    if (s->line)
        freepipeline(s->line);
    s->line = nullptr;
    rowpairsfree(&s->pairs);
}

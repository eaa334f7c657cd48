// pm420: one portable map (P1 to P6) in, three planes of BT.601 4:2:0
// samples out: basename.Y, basename.U and basename.V.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "convert.h"

#ifdef PM420_REFERENCE_ONLY
static constexpr bool fastpaths = false;
#else
static constexpr bool fastpaths = true;
#endif

// Large stream buffers cut the system calls per frame from thousands to
// tens; the plain paths keep the library's defaults.
static char inputbuffer[1 << 18];
static char outputbuffers[3][1 << 16];

static void writerow(FILE* file, const std::string& name, const gray* row, int count)
{
    if (count > 0 && std::fwrite(row, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count))
        pm_perror(name.c_str());
}

static void closeoutput(FILE* file, const std::string& name)
{
    if (std::fflush(file) != 0 || std::fclose(file) != 0)
        pm_perror(name.c_str());
}

// Opening an output empties it: when it is the input itself, through a
// symlink or a hard link too, the image would be gone before it is read.
static void refuseinputasoutput(FILE* in, const std::string names[3])
{
    struct stat input;
    if (fstat(fileno(in), &input) != 0)
        return;
    for (int i = 0; i < 3; ++i) {
        struct stat output;
        if (stat(names[i].c_str(), &output) == 0 && output.st_dev == input.st_dev && output.st_ino == input.st_ino)
            pm_error("%s is both input and output", names[i].c_str());
    }
}

static void scalerow(pixel* row, int cols, const gray scale[256])
{
    for (int col = 0; col < cols; ++col)
        row[col] = {scale[row[col].r], scale[row[col].g], scale[row[col].b]};
}

int main(int argc, char* argv[])
{
    ppm_init(&argc, argv);
    if (argc > 3 || argc < 2)
        pm_usage("basename [ppmfile]");
    FILE* in = argc == 3 ? pm_openr(argv[2]) : stdin;
    if (fastpaths)
        std::setvbuf(in, inputbuffer, _IOFBF, sizeof inputbuffer);

    // Opened .U, .V, .Y; all three are attempted before any failure counts.
    // An output may be a pipe to an encoder: if the encoder goes away, the
    // write fails and is reported like any other, rather than a signal
    // ending the run without a word.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string base = argv[1];
    const std::string names[3] = {base + ".U", base + ".V", base + ".Y"};
    refuseinputasoutput(in, names);
    FILE* outputs[3];
    int openerror = 0;
    for (int i = 0; i < 3; ++i) {
        outputs[i] = std::fopen(names[i].c_str(), "wb");
        if (!outputs[i])
            openerror = errno;
        else if (fastpaths)
            std::setvbuf(outputs[i], outputbuffers[i], _IOFBF, sizeof outputbuffers[i]);
    }
    if (openerror) {
        errno = openerror;
        std::perror("error opening output files");
        return 1;
    }
    FILE* const uout = outputs[0];
    FILE* const vout = outputs[1];
    FILE* const yout = outputs[2];

    int cols, rows, format;
    gray maxval;
    ppm_readppminit(in, &cols, &rows, &maxval, &format);
    if (maxval == 0)
        pm_error("maxval is 0 - there is no range to scale the samples from");
    if (cols % 2)
        std::fprintf(stderr, "%s: Warning: odd columns count, exceed ignored\n", argv[0]);
    if (rows % 2)
        std::fprintf(stderr, "%s: Warning: odd rows count, exceed ignored\n", argv[0]);
    const int w2 = cols & ~1;
    const int h2 = rows & ~1;

    pixel* upper = static_cast<pixel*>(pm_allocrow(cols, 3));
    pixel* lower = static_cast<pixel*>(pm_allocrow(cols, 3));
    gray* yupper = static_cast<gray*>(pm_allocrow(cols, 1));
    gray* ylower = static_cast<gray*>(pm_allocrow(cols, 1));
    gray* u = static_cast<gray*>(pm_allocrow(cols, 1));
    gray* v = static_cast<gray*>(pm_allocrow(cols, 1));

    // Samples are rescaled to 0..255 before the conversion, so that bitmaps
    // and maxvals other than 255 keep their levels.
    gray scale[256];
    gray graylumas[256];
    makescaletable(maxval, scale);
    makegraylumatable(scale, graylumas);

    // Chosen once: graymaps and bitmaps skip the pixels altogether, since
    // each gray level has one luma and no colour difference.
    const bool graylevel = fastpaths && format != ppm_format && format != rppm_format;
    // A bitmap's bits are their own index into the table: 0 white, 1 black.
    const bool bitmap = format == pbm_format || format == rpbm_format;
    gray bitlumas[256] = {graylumas[maxval], graylumas[0]};
    const gray* const lumas = bitmap ? bitlumas : graylumas;
    auto* const readrow = fastpaths ? ppm_readppmrowfast : ppm_readppmrow;
    auto* const convert = fastpaths ? rowpairconvertfast : rowpairconvert;

    // A raw row pair that the input's buffer holds whole is converted where
    // it lies, without a copy; scaled samples need rows of their own.
    const size_t rawpair = format == rppm_format && maxval == 255 ? 6 * size_t(cols)
                           : format == rpgm_format                ? 2 * size_t(cols)
                                                                  : 0;
    // Rows of no columns read and write nothing: a height of two billion
    // would only spin.
    const int passes = cols > 0 ? h2 : 0;
    for (int row = 0; row < passes; row += 2) {
        const unsigned char* inplace = nullptr;
        if (fastpaths && rawpair > 0) {
            auto [next, end] = pm_readwindow(in);
            if (size_t(end - next) >= rawpair) {
                inplace = next;
                pm_readto(in, next + rawpair);
            }
        }
        if (graylevel) {
            // The pixel rows have room for a gray row each.
            const gray* grayupper = reinterpret_cast<gray*>(upper);
            const gray* graylower = reinterpret_cast<gray*>(lower);
            if (inplace) {
                grayupper = inplace;
                graylower = inplace + cols;
            } else {
                for (pixel* row : {upper, lower}) {
                    if (bitmap)
                        pbm_readpbmrowfast(in, reinterpret_cast<bit*>(row), cols, format);
                    else
                        pgm_readpgmrowfast(in, reinterpret_cast<gray*>(row), cols, maxval, format);
                }
            }
            grayrowpairconvert(grayupper, graylower, w2, lumas, yupper, ylower, u, v);
        } else if (inplace) {
            const pixel* pixels = reinterpret_cast<const pixel*>(inplace);
            convert(pixels, pixels + cols, w2, yupper, ylower, u, v);
        } else {
            readrow(in, upper, cols, maxval, format);
            readrow(in, lower, cols, maxval, format);
            if (maxval != 255) {
                scalerow(upper, w2, scale);
                scalerow(lower, w2, scale);
            }
            convert(upper, lower, w2, yupper, ylower, u, v);
        }
        writerow(yout, names[2], yupper, w2);
        writerow(yout, names[2], ylower, w2);
        writerow(uout, names[0], u, cols / 2);
        writerow(vout, names[1], v, cols / 2);
    }

    pm_close(in);
    closeoutput(yout, names[2]);
    closeoutput(uout, names[0]);
    closeoutput(vout, names[1]);
    return 0;
}

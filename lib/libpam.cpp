// Headers and rows of images with samples up to 65535, PAM included.
#include <algorithm>
#include <cstring>

#include "pmint.h"

static int readmaxval(FILE* file)
{
    const int maxval = pbm_getint(file);
    if (maxval > 65535)
        pm_error("maxval is too large - above 65535");
    return maxval;
}

// A keyword of a PAM header: the characters up to the next white space,
// which is consumed and returned. A longer word than the buffer holds is
// cut short, which no keyword is.
static unsigned char readword(FILE* file, char* word, size_t size)
{
    unsigned char c;
    do
        c = pbm_getc(file);
    while (pm_isspace(c));
    size_t n = 0;
    do {
        if (n + 1 < size)
            word[n++] = static_cast<char>(c);
        c = pbm_getc(file);
    } while (!pm_isspace(c));
    word[n] = '\0';
    return c;
}

// The rest of the ENDHDR line after the character that ended the word: the
// raster begins after its LF. Blanks and CR may stand before it, as on the
// other lines, so that a header written with CR LF line ends is not read
// one byte short; anything else on the line is refused, as a second word on
// a keyword's line is, rather than taken for the raster.
static void endheader(FILE* file, unsigned char c)
{
    for (; c != '\n'; c = pbm_getc(file))
        if (c != ' ' && c != '\t' && c != '\r')
            pm_error("junk after ENDHDR in PAM header");
}

// The rest of a line, without the white space around it, appended to text
// after a space when text holds something already (TUPLTYPE may be given
// on several lines).
static void readvalue(FILE* file, char* text, size_t size)
{
    size_t n = std::strlen(text);
    if (n > 0 && n + 1 < size)
        text[n++] = ' ';
    unsigned char c = pbm_getc(file);
    while (c == ' ' || c == '\t')
        c = pbm_getc(file);
    for (; c != '\n' && c != '\r'; c = pbm_getc(file))
        if (n + 1 < size)
            text[n++] = static_cast<char>(c);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    text[n] = '\0';
}

struct tupletype {
    const char* name;
    int depth, channels;
};

static constexpr tupletype tupletypes[] = {
    {"BLACKANDWHITE", 1, 1},
    {"GRAYSCALE", 1, 1},
    {"RGB", 3, 3},
    {"BLACKANDWHITE_ALPHA", 2, 1},
    {"GRAYSCALE_ALPHA", 2, 1},
    {"RGB_ALPHA", 4, 3},
};

// Lines of "KEYWORD value" up to the line ENDHDR, after which the raster
// follows.
static void readpamheader(FILE* file, pam_header* header)
{
    int width = -1, height = -1, depth = -1, maxval = -1;
    char type[80] = "";
    bool typed = false;
    for (;;) {
        char word[24];
        const unsigned char end = readword(file, word, sizeof word);
        if (std::strcmp(word, "ENDHDR") == 0) {
            endheader(file, end);
            break;
        }
        if (std::strcmp(word, "WIDTH") == 0)
            width = pbm_getint(file);
        else if (std::strcmp(word, "HEIGHT") == 0)
            height = pbm_getint(file);
        else if (std::strcmp(word, "DEPTH") == 0)
            depth = pbm_getint(file);
        else if (std::strcmp(word, "MAXVAL") == 0)
            maxval = readmaxval(file);
        else if (std::strcmp(word, "TUPLTYPE") == 0)
            readvalue(file, type, sizeof type), typed = true;
        else
            pm_error("unknown keyword in PAM header: %s", word);
    }
    const struct {
        int value;
        const char* name;
    } fields[] = {{width, "WIDTH"}, {height, "HEIGHT"}, {depth, "DEPTH"}, {maxval, "MAXVAL"}, {typed ? 0 : -1, "TUPLTYPE"}};
    for (const auto& field : fields)
        if (field.value < 0)
            pm_error("PAM header without %s", field.name);
    const tupletype* found = nullptr;
    for (const tupletype& t : tupletypes)
        if (std::strcmp(type, t.name) == 0)
            found = &t;
    if (!found)
        pm_error("PAM tuple type %s is not BLACKANDWHITE, GRAYSCALE, RGB or one of their _ALPHA forms", type);
    if (depth != found->depth)
        pm_error("PAM depth %d does not fit tuple type %s, which has %d", depth, type, found->depth);
    *header = {pam_format, width, height, depth, maxval, found->channels, found->name};
}

void pam_readinit(FILE* file, pam_header* header)
{
    const int format = pbm_readmagicnumber(file);
    switch (format) {
    case pbm_format:
    case rpbm_format:
        *header = {format, 0, 0, 1, 1, 1};
        pbm_readpbminitrest(file, &header->cols, &header->rows);
        break;
    case pgm_format:
    case rpgm_format:
    case ppm_format:
    case rppm_format: {
        const int depth = format == ppm_format || format == rppm_format ? 3 : 1;
        *header = {format, 0, 0, depth, 0, depth};
        header->cols = pbm_getint(file);
        header->rows = pbm_getint(file);
        header->maxval = readmaxval(file);
        break;
    }
    case pam_format:
        readpamheader(file, header);
        break;
    default:
        pm_error("bad magic number - not a pam, ppm, pgm, or pbm file");
    }
}

int pam_nextimage(FILE* file)
{
    int c;
    do
        c = pm_getc(file);
    while (c != EOF && pm_isspace(c));
    if (c == EOF) {
        if (std::ferror(file))
            pm_eof(file);
        return 0;
    }
    std::ungetc(c, file);
    return 1;
}

void pam_readrow(FILE* file, unsigned short* samples, const pam_header& header)
{
    const size_t count = static_cast<size_t>(header.cols > 0 ? header.cols : 0) * static_cast<size_t>(header.depth);
    switch (header.format) {
    case pgm_format:
    case ppm_format: {
        // Up to maxval 255 a sample is read as the 8-bit readers read it, so
        // that an image gives the same samples at every depth.
        const bool low8 = header.maxval <= 255;
        for (size_t i = 0; i < count; ++i) {
            const int value = pbm_getint(file);
            samples[i] = static_cast<unsigned short>(low8 ? value & 255 : std::min(value, 65535));
        }
        break;
    }
    case rpgm_format:
    case rppm_format:
    case pam_format: {
        // The bytes are read into the samples' own memory and widened in
        // place: one-byte samples from its upper half, so that sample i is
        // written over bytes already taken.
        unsigned char* bytes = reinterpret_cast<unsigned char*>(samples);
        if (header.maxval > 255) {
            if (count > 0 && pm_fread(bytes, 2, count, file) != count)
                pm_eof(file);
            for (size_t i = 0; i < count; ++i)
                samples[i] = static_cast<unsigned short>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        } else {
            unsigned char* upper = bytes + count;
            if (count > 0 && pm_fread(upper, 1, count, file) != count)
                pm_eof(file);
            for (size_t i = 0; i < count; ++i)
                samples[i] = upper[i];
        }
        break;
    }
    default:
        pm_error(pm_canthappenmsg);
    }
}

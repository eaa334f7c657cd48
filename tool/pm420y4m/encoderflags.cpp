/*
 * Turns an encoder's name, a stream's format and optional HDR10 levels into one line of
 * command-line flags. The two parsers fill an hdrlevels from text, encodernamed turns a name into
 * an index, and encoderflags uses that index both as the row of the flags table and as the column
 * of the name tables. An empty string in any table means that the encoder has no such word, and
 * add then leaves out the whole flag. The tables are constant, so calls share no changing state.
 */
#include "encoderflags.h"

#include <cstdio>
#include <cstring>

namespace {

// The order is shared by the columns of the name tables, the rows of flags and the list in
// encodernamed: a new encoder goes in at the same place in each, before encoders, which is their
// count.
enum { x264,
       x265,
       aomenc,
       svtav1,
       rav1e,
       ffmpeg,
       encoders };

// Digits only, at least one, at most limit; advances text past them.
bool number(const char** text, unsigned long limit, unsigned long* value)
{
    unsigned long n = 0;
    const char* c = *text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        // The limit is tested after each digit, so a long run of digits stops at the first excess:
        // with limit 65535, 655350 is refused at its sixth digit. Leading zeros pass.
        n = n * 10 + static_cast<unsigned long>(*c - '0');
        if (n > limit)
            return false;
    }
    // A sign, a space or the end of the text stands where a digit must; text and value stay as
    // they were.
    if (c == *text)
        return false;
    *text = c, *value = n;
    return true;
}

// NAME(a,b), advancing text past it.
bool pair(const char** text, const char* name, unsigned long limit, unsigned long value[2])
{
    const size_t length = std::strlen(name);
    const char* c = *text;
    // c[length] is read only once the whole name has matched, so a shorter text is never read past
    // its end.
    if (std::strncmp(c, name, length) != 0 || c[length] != '(')
        return false;
    c += length + 1;
    // Each test runs only if the one before it held, so c never steps beyond the terminator. On
    // failure value may be partly set, but text has not moved.
    if (!number(&c, limit, &value[0]) || *c++ != ',' || !number(&c, limit, &value[1]) || *c++ != ')')
        return false;
    *text = c;
    return true;
}

// The H.273 code points' names in each encoder's words, in the order of
// encoders; "" where it has none.
struct named {
    int code;
    const char* names[encoders];
};

const named primaries[] = {
    {primariesbt709, {"bt709", "bt709", "bt709", "1", "BT709", "bt709"}},
    {primariesbt2020, {"bt2020", "bt2020", "bt2020", "9", "BT2020", "bt2020"}},
    {primariesp3, {"smpte432", "smpte432", "smpte432", "12", "SMPTE432", "smpte432"}},
};
const named transfers[] = {
    {transferbt709, {"bt709", "bt709", "bt709", "1", "BT709", "bt709"}},
    {transferlinear, {"linear", "linear", "lin", "8", "Linear", "linear"}},
    {transfersrgb, {"iec61966-2-1", "iec61966-2-1", "srgb", "13", "SRGB", "iec61966-2-1"}},
    {transferpq, {"smpte2084", "smpte2084", "smpte2084", "16", "SMPTE2084", "smpte2084"}},
    {transferhlg, {"arib-std-b67", "arib-std-b67", "hlg", "18", "HLG", "arib-std-b67"}},
};
// The codes 601, 709 and 2020 are the format's own matrix numbers, not H.273's; those stand in the
// svtav1 column, as "6" for 601.
const named matrices[] = {
    {601, {"smpte170m", "smpte170m", "bt601", "6", "BT601", "smpte170m"}},
    {709, {"bt709", "bt709", "bt709", "1", "BT709", "bt709"}},
    {2020, {"bt2020nc", "bt2020nc", "bt2020ncl", "9", "BT2020NCL", "bt2020nc"}},
    {matrixidentity, {"GBR", "gbr", "identity", "0", "Identity", "rgb"}},
};

// Each encoder's flags, "" where it has none: aomenc and rav1e read the
// range from the stream's XCOLORRANGE, rav1e the siting from its C word,
// and aomenc and ffmpeg have no word for HDR10's metadata.
struct words {
    const char *primaries, *transfer, *matrix, *range, *limited, *full, *siting, *mastering, *light;
    bool equals;           // "--flag=value", not two words
    bool decimal;          // the mastering display as decimal fractions and cd/m2, not x265's units
    const char* sited[3];  // the value of each siting (sitingcenter, left, topleft), "" where it has none
};

const words flags[encoders] = {
    {"--colorprim", "--transfer", "--colormatrix", "--range", "tv", "pc", "--chromaloc", "--mastering-display", "--cll", false, false, {"1", "0", "2"}},
    {"--colorprim", "--transfer", "--colormatrix", "--range", "limited", "full", "--chromaloc", "--master-display", "--max-cll", false, false, {"1", "0", "2"}},
    {"--color-primaries", "--transfer-characteristics", "--matrix-coefficients", "", "", "", "--chroma-sample-position", "", "", true, false, {"", "vertical", "colocated"}},
    {"--color-primaries", "--transfer-characteristics", "--matrix-coefficients", "--color-range", "0", "1", "--chroma-sample-position", "--mastering-display", "--content-light", false, true, {"", "left", "topleft"}},
    {"--primaries", "--transfer", "--matrix", "--range", "Limited", "Full", "", "--mastering-display", "--content-light", false, true, {"", "", ""}},
    {"-color_primaries", "-color_trc", "-colorspace", "-color_range", "tv", "pc", "-chroma_sample_location", "", "", false, false, {"center", "left", "topleft"}},
};

// A code without a row gives "", which makes add drop the flag, so an unknown value is left unsaid
// rather than misstated.
const char* nameof(const named* table, size_t count, int code, int encoder)
{
    for (size_t i = 0; i < count; ++i)
        if (table[i].code == code)
            return table[i].names[encoder];
    return "";
}

void add(std::string* text, const words& w, const char* flag, const char* value)
{
    if (!*flag || !*value)
        return;
    if (!text->empty())
        *text += ' ';
    *text += flag;
    *text += w.equals ? '=' : ' ';
    *text += value;
}

// A chromaticity in units of 0.00002 and a luminance in units of 0.0001
// cd/m2 as exact decimals.
std::string chromaticity(unsigned long units)
{
    // The remainder is below 50000, so doubled it fits five digits of 0.00001 each: 13250 gives 0
    // and 26500, printed as 0.26500. Integer arithmetic keeps it exact.
    char out[16];
    std::snprintf(out, sizeof out, "%lu.%05lu", units / 50000, units % 50000 * 2);
    return out;
}

std::string luminance(unsigned long units)
{
    // For example, 10000000 prints as 1000.0000 and 50 as 0.0050; the padding to four digits keeps
    // the zeros after the point.
    char out[24];
    std::snprintf(out, sizeof out, "%lu.%04lu", units / 10000, units % 10000);
    return out;
}

}  // namespace

bool parsemastering(const char* text, hdrlevels* hdr)
{
    unsigned long g[2], b[2], r[2], wp[2], l[2];
    const char* c = text;
    // The order G, B, R, WP, L is fixed, and anything after the last parenthesis fails. L takes
    // the maximum first: L(10000000,50) passes, L(50,50) does not.
    if (!pair(&c, "G", 50000, g) || !pair(&c, "B", 50000, b) || !pair(&c, "R", 50000, r) ||
        !pair(&c, "WP", 50000, wp) || !pair(&c, "L", 4294967295UL, l) || *c != '\0' || l[1] >= l[0])
        return false;
    // Starting from a copy keeps light levels that were parsed earlier, so the two parsers may run
    // in either order.
    hdrlevels h = *hdr;
    h.mastering = true;
    for (int i = 0; i < 2; ++i) {
        h.green[i] = static_cast<unsigned>(g[i]), h.blue[i] = static_cast<unsigned>(b[i]);
        h.red[i] = static_cast<unsigned>(r[i]), h.white[i] = static_cast<unsigned>(wp[i]);
    }
    h.maxluminance = l[0], h.minluminance = l[1];
    *hdr = h;
    return true;
}

bool parselight(const char* text, hdrlevels* hdr)
{
    unsigned long cll, fall;
    const char* c = text;
    // "1000,400" gives maxcll 1000 and maxfall 400; a space after the comma fails. hdr is written
    // only after the whole text has matched.
    if (!number(&c, 65535, &cll) || *c++ != ',' || !number(&c, 65535, &fall) || *c != '\0')
        return false;
    hdr->light = true;
    hdr->maxcll = static_cast<unsigned>(cll), hdr->maxfall = static_cast<unsigned>(fall);
    return true;
}

int encodernamed(const char* name)
{
    static const char* const names[] = {"x264", "x265", "aomenc", "svtav1", "rav1e", "ffmpeg"};
    if (std::strcmp(name, "SvtAv1EncApp") == 0)
        return svtav1;
    // The match is exact, letter case included, and the position found is the enum's value.
    for (int i = 0; i < encoders; ++i)
        if (std::strcmp(name, names[i]) == 0)
            return i;
    return -1;
}

const char* encoderflags(int encoder, const format& conv, const hdrlevels& hdr, std::string* text)
{
    // encoder must be a valid index: the -1 of encodernamed has to be turned away before this
    // call.
    const words& w = flags[encoder];
    // An empty mastering flag stands for the lack of both kinds of metadata, so light levels alone
    // are refused too. This return comes before text is cleared and leaves it unchanged.
    if ((hdr.mastering || hdr.light) && !*w.mastering)
        return encoder == aomenc ? "aomenc has no flag for HDR10's mastering display or light levels"
                                 : "ffmpeg has no flag of its own for HDR10's mastering display or light levels: "
                                   "give its encoder's, as --encoder-flags x265 or svtav1 prints them, through "
                                   "-x265-params or -svtav1-params";
    // add puts a space before a flag only when text already holds something, so old contents would
    // run into this line.
    text->clear();
    // The stream's primaries and transfer are the input's where only those
    // are stated: its samples are then taken as they come.
    const int p = conv.primaries ? conv.primaries : conv.inprimaries;
    const int t = conv.transfer ? conv.transfer : conv.intransfer;
    add(text, w, w.primaries, nameof(primaries, std::size(primaries), p, encoder));
    add(text, w, w.transfer, nameof(transfers, std::size(transfers), t, encoder));
    add(text, w, w.matrix, nameof(matrices, std::size(matrices), conv.matrix, encoder));
    add(text, w, w.range, conv.fullrange ? w.full : w.limited);
    // H.264, HEVC and AV1 place the chroma of 4:2:0 alone.
    if (conv.chroma == 420 && conv.siting >= 0 && conv.siting < 3)
        add(text, w, w.siting, w.sited[conv.siting]);
    // The value has no spaces and so stays one word. A green point of 13250,34500 becomes
    // G(13250,34500), or G(0.26500,0.69000) for an encoder that takes decimals.
    if (hdr.mastering) {
        std::string value;
        const unsigned* points[4] = {hdr.green, hdr.blue, hdr.red, hdr.white};
        const char* letters[4] = {"G", "B", "R", "WP"};
        for (int i = 0; i < 4; ++i)
            value += std::string(letters[i]) + "(" +
                     (w.decimal ? chromaticity(points[i][0]) + "," + chromaticity(points[i][1])
                                : std::to_string(points[i][0]) + "," + std::to_string(points[i][1])) +
                     ")";
        value += "L(" +
                 (w.decimal ? luminance(hdr.maxluminance) + "," + luminance(hdr.minluminance)
                            : std::to_string(hdr.maxluminance) + "," + std::to_string(hdr.minluminance)) +
                 ")";
        add(text, w, w.mastering, value.c_str());
    }
    if (hdr.light)
        add(text, w, w.light, (std::to_string(hdr.maxcll) + "," + std::to_string(hdr.maxfall)).c_str());
    *text += '\n';
    return nullptr;
}

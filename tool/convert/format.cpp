/*
 * Turns option text into the fields of a format and derives from a format the sizes and offsets of
 * its planes, the stream header's words, a colour space's name and the reason a combination makes
 * no sense. setformat judges one option at a time, so it accepts values that conflict with each
 * other; formatrefusal looks at the combination and so belongs after the last option. planesof and
 * streamtags read a format without checking it. The only state is constant tables.
 */
#include "format.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "variants_kernel.h"

// Aliases are first rewritten to the one spelling the branches test. A field is written only once
// its value has matched, which is what leaves conv untouched on false; a repeated option
// overwrites the earlier value.
bool setformat(format* conv, const char* option, const char* value)
{
    const std::string_view o = option;
    // The names ffmpeg and x264 give the same values.
    static constexpr std::string_view aliases[][3] = {
        {"matrix", "bt601", "601"},
        {"matrix", "smpte170m", "601"},
        {"matrix", "bt709", "709"},
        {"matrix", "bt2020", "2020"},
        {"matrix", "bt2020nc", "2020"},
        {"matrix", "gbr", "identity"},
        {"range", "tv", "limited"},
        {"range", "mpeg", "limited"},
        {"range", "pc", "full"},
        {"range", "jpeg", "full"},
        {"primaries", "srgb", "bt709"},
        {"primaries", "smpte432", "p3"},
        {"transfer", "iec61966-2-1", "srgb"},
        {"transfer", "smpte2084", "pq"},
        {"transfer", "arib-std-b67", "hlg"},
    };
    std::string_view v = value;
    // The input's primaries and transfer take the stream's names.
    const bool input = o == "input-primaries" || o == "input-transfer";
    // Dropping the six characters of "input-" lets the input options share the aliases and tables
    // of the stream's; o keeps the full name for the tests further down.
    const std::string_view which = input ? o.substr(6) : o;
    // An alias holds only under its own option: bt709 becomes 709 for matrix but stays bt709 for
    // primaries and transfer.
    for (const auto& [name, alias, same] : aliases)
        if (which == name && v == alias)
            v = same;
    static constexpr std::pair<std::string_view, int> primaries[] = {
        {"bt709", primariesbt709}, {"bt2020", primariesbt2020}, {"p3", primariesp3}};
    static constexpr std::pair<std::string_view, int> transfers[] = {{"srgb", transfersrgb},
                                                                     {"bt709", transferbt709},
                                                                     {"linear", transferlinear},
                                                                     {"pq", transferpq},
                                                                     {"hlg", transferhlg}};
    if (which == "primaries" || which == "transfer") {
        int* field = which == "primaries" ? (input ? &conv->inprimaries : &conv->primaries)
                                          : (input ? &conv->intransfer : &conv->transfer);
        // The two arrays differ in length and therefore in type, so both become spans to give the
        // conditional one common type.
        for (const auto& [name, code] : which == "primaries" ? std::span<const std::pair<std::string_view, int>>(primaries)
                                                             : std::span<const std::pair<std::string_view, int>>(transfers))
            if (v == name) {
                *field = code;
                return true;
            }
        return false;
    }
    if (o == "white-nits") {
        // A whole number of cd/m2, 1 to PQ's peak.
        char* end = nullptr;
        const long nits = std::strtol(value, &end, 10);
        // strtol would skip leading blanks and take a sign, so the first character must be a
        // digit, which also refuses an empty value. A number too large for long comes back as
        // LONG_MAX and fails the upper bound.
        if (*value < '0' || *value > '9' || *end != '\0' || nits < 1 || nits > 10000)
            return false;
        conv->whitenits = static_cast<int>(nits);
        return true;
    }
    // atoi further down reads value, which is null-terminated as a string_view need not be; depth
    // and chroma have no aliases, so v holds the same text.
    if (o == "matrix" && (v == "601" || v == "709" || v == "2020"))
        conv->matrix = v == "601" ? 601 : v == "709" ? 709
                                                     : 2020;
    else if (o == "matrix" && v == "identity")
        conv->matrix = matrixidentity;
    else if (o == "range" && (v == "limited" || v == "full"))
        conv->fullrange = v == "full";
    else if (o == "rounding" && (v == "floor" || v == "nearest"))
        conv->nearest = v == "nearest";
    else if (o == "depth" && (v == "8" || v == "10" || v == "12" || v == "16"))
        conv->depth = std::atoi(value);
    else if (o == "chroma" && (v == "420" || v == "422" || v == "444" || v == "mono"))
        conv->chroma = v == "mono" ? 400 : std::atoi(value);
    else if (o == "siting" && (v == "center" || v == "left" || v == "topleft"))
        conv->siting = v == "left" ? sitingleft : v == "topleft" ? sitingtopleft
                                                                 : sitingcenter;
    else
        return false;
    return true;
}

// The conversions in the order of variantindex.
static const format all[variantcount] = {
    {601, false, false},
    {601, false, true},
    {601, true, false},
    {601, true, true},
    {709, false, false},
    {709, false, true},
    {709, true, false},
    {709, true, true},
    {2020, false, false},
    {2020, false, true},
    {2020, true, false},
    {2020, true, true},
};

std::span<const format> allspaces()
{
    // The table has static storage, so the span stays valid after the return.
    return all;
}

const char* spacename(const format& conv)
{
    static const char* const names[variantcount] = {
        "601/limited/floor", "601/limited/nearest", "601/full/floor", "601/full/nearest",
        "709/limited/floor", "709/limited/nearest", "709/full/floor", "709/full/nearest",
        "2020/limited/floor", "2020/limited/nearest", "2020/full/floor", "2020/full/nearest"};
    static const char* const identities[4] = {"identity/limited/floor", "identity/limited/nearest",
                                              "identity/full/floor", "identity/full/nearest"};
    // The identity matrix has its own four names, full range counting 2 and nearest 1: full with
    // floor is index 2.
    if (conv.matrix == matrixidentity)
        return identities[conv.fullrange * 2 + conv.nearest];
    return names[variantindex(conv.matrix, conv.fullrange, conv.nearest)];
}

bool planesof(const format& conv, uint32_t width, uint32_t height, geometry* planes)
{
    geometry g = {};
    const uint32_t across = static_cast<uint32_t>(blockwidth(conv)), down = static_cast<uint32_t>(blockheight(conv));
    // Rounding down to whole blocks makes the divisions below exact: a 4:2:0 width of 1921 gives
    // 1920 luma samples and 960 of each difference, and a width of 1 gives none.
    g.width[0] = width - width % across;
    g.height[0] = height - height % down;
    // Mono leaves the zeros of the initialiser, so its U and V planes add no bytes below.
    if (hasdifferences(conv)) {
        g.width[1] = g.width[2] = g.width[0] / across;
        g.height[1] = g.height[2] = g.height[0] / down;
    }
    g.samplebytes = conv.depth > 8 ? 2 : 1;
    bool fits = true;
    for (int k = 0; k < 3; ++k) {
        // A row's bytes bound the plane's, unless it has no rows.
        if (__builtin_mul_overflow(size_t{g.width[k]}, size_t{g.samplebytes}, &g.stride[k]))
            g.stride[k] = SIZE_MAX;
        // The offset is the total before this plane is added: 8-bit 4:2:0 at 1920 x 1080 has
        // offsets 0, 2073600 and 2592000, and 3110400 bytes in all.
        g.offset[k] = g.framebytes;
        if (__builtin_mul_overflow(size_t{g.width[k]}, size_t{g.height[k]}, &g.planebytes[k]) ||
            __builtin_mul_overflow(g.planebytes[k], size_t{g.samplebytes}, &g.planebytes[k]))
            g.planebytes[k] = SIZE_MAX, fits = false;
        // Once at SIZE_MAX the total stays there, since adding a further non-empty plane overflows
        // again.
        if (__builtin_add_overflow(g.framebytes, g.planebytes[k], &g.framebytes))
            g.framebytes = SIZE_MAX, fits = false;
    }
    *planes = g;
    return fits;
}

size_t streamtags(const format& conv, char text[streamtagsmax])
{
    // Siting words exist for 8-bit 4:2:0 alone: C420jpeg for centre,
    // C420mpeg2 for left, C420paldv for top-left; 4:2:2 and everything
    // above 8 bits have none.
    // Mono above 8 bits is Cmono10 and the like, as readers take it.
    char tag[16] = "C420jpeg";
    // The siting tags are provisional: the chain below overwrites them for mono, depths above 8
    // and chroma other than 420, so left siting at 10-bit 4:2:0 ends as C420p10.
    if (conv.siting == sitingleft)
        std::snprintf(tag, sizeof tag, "C420mpeg2");
    if (conv.siting == sitingtopleft)
        std::snprintf(tag, sizeof tag, "C420paldv");
    if (conv.chroma == 400)
        std::snprintf(tag, sizeof tag, conv.depth > 8 ? "Cmono%d" : "Cmono", conv.depth);
    else if (conv.depth > 8)
        std::snprintf(tag, sizeof tag, "C%dp%d", conv.chroma, conv.depth);
    else if (conv.chroma != 420)
        std::snprintf(tag, sizeof tag, "C%d", conv.chroma);
    // The longest text, C420mpeg2 with LIMITED, is 29 characters and a terminator, within
    // streamtagsmax; a longer tag must keep to that, or n would exceed what was written.
    const int n =
        std::snprintf(text, streamtagsmax, "%s XCOLORRANGE=%s", tag, conv.fullrange ? "FULL" : "LIMITED");
    return static_cast<size_t>(n);
}

const char* formatrefusal(const format& conv)
{
    // Tested before siting, so an identity format that also has a misplaced siting gets this
    // reason.
    if (conv.matrix == matrixidentity && conv.chroma != 444)
        return conv.chroma == 400 ? "mono would keep the green plane alone"
                                  : "its B and R planes are colours, not differences that subsampling may blur";
    if (conv.siting != sitingcenter && (conv.chroma == 444 || conv.chroma == 400))
        return conv.chroma == 444 ? "4:4:4 has a difference on every column" : "mono has no colour differences";
    return nullptr;
}

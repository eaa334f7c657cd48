// What a stream's frames are, as one value: the depth and chroma format of
// its planes, the siting of its colour differences and its colour space
// (BT.601, BT.709 or BT.2020, limited or full range, each sample rounded
// down or to nearest). BT.601, limited, floor at 8-bit 4:2:0 is pm420's own
// conversion, byte for byte; the others are exact integer arithmetic of
// their own (variants_kernel.h; docs/colour.md and pm420y4m(1) give the
// formulas).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

enum { sitingcenter = 0,     // each difference between two luma columns, as pm420's
       sitingleft = 1,       // each on an even luma column, as MPEG-2's 4:2:0
       sitingtopleft = 2 };  // on an even column of an even row, as BT.2020's and BT.2100's 4:2:0

// Colour primaries and transfer characteristics by their H.273 code points,
// the numbers encoders and containers signal; 0 is unstated.
enum { primariesbt709 = 1,   // BT.709 and sRGB
       primariesbt2020 = 9,  // BT.2020 and BT.2100
       primariesp3 = 12 };   // Display P3 (P3 with D65 white)
enum { transferbt709 = 1,
       transferlinear = 8,
       transfersrgb = 13,
       transferpq = 16,
       transferhlg = 18 };

// matrix value of the identity: G, B and R planes as they come (Y = G, U =
// B, V = R, H.273's matrix 0), each rescaled to the depth as a luma is:
// full range keeps every level, so that RGB goes through a lossless
// encoder and back; limited puts all three in the luma's 16..235. 4:4:4
// only (formatrefusal).
inline constexpr int matrixidentity = 0;

struct format {
    int matrix = 601;        // 601, 709, 2020, or matrixidentity
    bool fullrange = false;  // luma 0..255 and differences 0..255 instead of 16..235 and 16..240
    bool nearest = false;    // each division rounded to nearest, ties upward, instead of down
    int depth = 8;           // bits a sample: 8, or 10, 12 or 16 (deep.h)
    int chroma = 420;        // 420, 422, 444, or 400 for mono: the luma alone
    int siting = 0;          // sitingcenter, sitingleft or sitingtopleft (4:2:0 and 4:2:2 only: siting.h)
    // What the input's samples are and what the stream's are to be: where
    // both are stated and differ, the samples go through linear light;
    // unstated (0), they are taken as they come.
    int inprimaries = 0, intransfer = 0;
    int primaries = 0, transfer = 0;
    int whitenits = 203;  // the luminance of the input's white in a PQ stream, cd/m2
};

// Sets the field of one option from its value: option "matrix" takes "601",
// "709", "2020" or "identity" (or "bt601", "smpte170m", "bt709", "bt2020",
// "bt2020nc", "gbr"),
// "range" "limited" or "full" (or "tv", "mpeg", "pc", "jpeg"), "rounding"
// "floor" or "nearest", "depth" "8", "10", "12" or "16", "chroma" "420",
// "422", "444" or "mono", "siting" "center", "left" or "topleft"; "primaries" and
// "input-primaries" "bt709" (or "srgb"), "bt2020" or "p3" (or
// "smpte432"), "transfer" and "input-transfer" "srgb" (or
// "iec61966-2-1"), "bt709", "linear", "pq" (or "smpte2084") or "hlg" (or
// "arib-std-b67"), "white-nits" a whole number 1 to 10000.
// Returns false, leaving conv as it was, for any other option or value.
bool setformat(format* conv, const char* option, const char* value);

// "601/limited/floor" and the like.
const char* spacename(const format& conv);

// Every colour space the options reach at depth 8, the default first.
std::span<const format> allspaces();

// The frame of a format, from it alone: what pm420y4m writes after each
// FRAME line and the C API lays out. Y, then U and V (none for mono), each
// plane tight and after the one before. A difference covers blockwidth x
// blockheight luma samples: the frame drops the odd last column of 4:2:0
// and 4:2:2 and the odd last row of 4:2:0; 4:4:4 and mono keep both.
struct geometry {
    uint32_t width[3], height[3];  // samples a row, rows; 0 for mono's differences
    unsigned samplebytes;          // 1, or 2 above 8 bits: 16-bit words
    size_t stride[3];              // bytes a row
    size_t planebytes[3];
    size_t offset[3];  // of each plane from the first
    size_t framebytes;
};

inline int blockwidth(const format& conv)
{
    return conv.chroma == 420 || conv.chroma == 422 ? 2 : 1;
}

inline int blockheight(const format& conv)
{
    return conv.chroma == 420 ? 2 : 1;
}

inline bool hasdifferences(const format& conv)
{
    return conv.chroma != 400;
}

// The planes of a frame of conv for an image of width x height. False
// when a plane or the frame has more bytes than a size_t counts (16-bit
// 4:4:4 of 2^32 - 1 square is 6 x 2^64 bytes): the counts that do not fit
// are then SIZE_MAX, which no memory holds, never a smaller size.
bool planesof(const format& conv, uint32_t width, uint32_t height, geometry* planes);

// The stream header's words for conv: the colour tag ("C420jpeg",
// "C420mpeg2", "C422p10", "Cmono" and the like) and the range
// ("XCOLORRANGE=LIMITED" or "FULL"), a space between, into text; returns
// their length.
inline constexpr size_t streamtagsmax = 32;
size_t streamtags(const format& conv, char text[streamtagsmax]);

// Why conv makes no sense, or null: left or top-left siting without differences to
// place, that is 4:4:4 ("4:4:4 has a difference on every column") or mono
// ("mono has no colour differences"); or the identity matrix other than at
// 4:4:4. Each interface words the refusal in its own terms around this.
const char* formatrefusal(const format& conv);

// The words that tag an encoded stream as pm420y4m's frames are: YUV4MPEG2
// says the chroma format, the depth and the range, but not the primaries,
// the transfer or the matrix, so an encoder must be told them.
#pragma once

#include <string>

#include "format.h"

// HDR10's static metadata as x265 takes it: the mastering display's
// chromaticities in units of 0.00002 and its luminances in units of 0.0001
// cd/m2; the content's light levels in cd/m2.
struct hdrlevels {
    bool mastering = false;
    unsigned green[2], blue[2], red[2], white[2];
    unsigned long maxluminance, minluminance;
    bool light = false;
    unsigned maxcll, maxfall;
};

// G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), whole numbers, chromaticities at
// most 50000 and the least luminance below the most; false for anything
// else, hdr untouched.
bool parsemastering(const char* text, hdrlevels* hdr);
// MaxCLL,MaxFALL, each at most 65535; false for anything else.
bool parselight(const char* text, hdrlevels* hdr);

// The encoder named (x264, x265, aomenc, svtav1 or SvtAv1EncApp, rav1e,
// ffmpeg), or -1.
int encodernamed(const char* name);
inline constexpr const char* encodernames = "x264, x265, aomenc, svtav1, rav1e or ffmpeg";

// The flags of encoder for a stream of conv with hdr, one line, the words
// a space apart: what the stream's header cannot say, each where the
// encoder has a flag for it. Null, or why the encoder cannot be told what
// was asked (its reason then in text).
const char* encoderflags(int encoder, const format& conv, const hdrlevels& hdr, std::string* text);

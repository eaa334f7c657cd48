// The identity matrix's rows: 4:4:4 planes of G, B and R, each sample
// rescaled to the depth as a luma is (format.h), with no weights to apply.
#pragma once

#include <cstdint>
#include <span>

#include "deep.h"
#include "isa.h"
#include "pm.h"

struct format;

// One 8-bit row of cols pixels, each already scaled to 0..255: its G, B and
// R samples into y, u and v.
using identitylinefn = void(const pixel* row, int cols, gray* y, gray* u, gray* v);

// One row above 8 bits with the factors of the image's maxval (deep.h).
using identitydeepfn = void(const deepfactors& f, deepsamples row, int cols, uint16_t* y, uint16_t* u,
                            uint16_t* v);

// One build: the 8-bit rows of full range (either rounding: every level
// 0..255 is its own), limited floor and limited nearest; the rows above 8
// bits, for every range, rounding and maxval.
struct identityfns {
    identitylinefn* line[3];
    identitydeepfn* deep;
    bool operator==(const identityfns&) const = default;
};

// Which of line conv takes.
inline int identityvariant(bool fullrange, bool nearest)
{
    return fullrange ? 0 : 1 + nearest;
}

// Every build, the portable one first (isa.h).
std::span<const build<identityfns>> identitykernels();

// The plain references, the staged reference's (reference.h) row of 4:4:4:
// one per variant at 8 bits, and the one above.
extern identitylinefn* const identitylinereferences[3];
identitydeepfn identitydeepreference;

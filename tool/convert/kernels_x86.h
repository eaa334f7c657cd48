// The arithmetic that the AVX2 and AVX-512 row-pair kernels share, written
// once over a set of lane operations V that each of them supplies. Included
// only by the files compiled for those instruction sets.
//
// Exact, in 16-bit lanes for the luma and 32-bit lanes for the colour
// differences, with no 32-bit multiplication:
//  - luma: with 219 times the weights split as 65536 h + l, floor(219 y /
//    65536) is h . rgb + floor(l . rgb / 65536), and the second term is the
//    sum of the three high product halves plus the carries of the low ones.
//    That is at most 55845, so floor(f / 255) is (f + 1 + (f >> 8)) >> 8.
//  - differences: vertical sums fit 16 bits; multiply-add of neighbouring
//    lanes forms the block sums in 32 bits (32768 is a shift: it is no
//    int16). With a = floor(sum / 4) and m = |a|, the byte is 128 +
//    floor(224 m / 16711680) for a >= 0 and 128 - floor((224 m + 16711425) /
//    16711680) below zero, the ceiling that truncation toward zero and then
//    a floor shift give; 224 m is 256 m - 32 m.
#pragma once

template <typename V>
inline typename V::reg lumas(typename V::reg r, typename V::reg g, typename V::reg b)
{
    using reg = typename V::reg;
    // 219 x (19595, 38469, 7471) = 65536 x (65, 128, 24) + (31465, 36103, 63285)
    const reg lowr = V::mullo16(r, V::set16(31465));
    const reg lowg = V::mullo16(g, V::set16(36103));
    const reg lowb = V::mullo16(b, V::set16(63285));
    const reg sum1 = V::add16(lowr, lowg);
    const reg sum2 = V::add16(sum1, lowb);
    reg f = V::add16(V::mullo16(r, V::set16(65)), V::template slli16<7>(g));
    f = V::add16(f, V::mullo16(b, V::set16(24)));
    f = V::add16(f, V::mulhi16(r, V::set16(31465)));
    f = V::add16(f, V::mulhi16(g, V::set16(36103)));
    f = V::add16(f, V::mulhi16(b, V::set16(63285)));
    f = V::addcarry16(f, sum1, lowr);
    f = V::addcarry16(f, sum2, sum1);
    const reg q = V::template srli16<8>(V::add16(f, V::add16(V::set16(1), V::template srli16<8>(f))));
    return V::add16(q, V::set16(16));
}

template <typename V>
inline typename V::reg difference(typename V::reg sum)
{
    using reg = typename V::reg;
    const reg average = V::template srai32<2>(sum);
    const reg negative = V::template srai32<31>(average);
    const reg m = V::abs32(average);
    reg x = V::sub32(V::template slli32<8>(m), V::template slli32<5>(m));
    x = V::add32(x, V::and_(negative, V::set32(16711425)));
    const reg s = V::template srli32<16>(x);
    const reg q = V::template srli32<8>(V::add32(s, V::add32(V::set32(1), V::template srli32<8>(s))));
    return V::add32(V::set32(128), V::sub32(V::xor_(q, negative), negative));
}

// The blue and red differences of the blocks whose samples stand in 16-bit
// lanes, upper row and lower row apart: one 32-bit lane per block.
template <typename V>
inline void differences(const typename V::reg upper[3], const typename V::reg lower[3],
                        typename V::reg* u, typename V::reg* v)
{
    using reg = typename V::reg;
    const reg r = V::add16(upper[0], lower[0]), g = V::add16(upper[1], lower[1]), b = V::add16(upper[2], lower[2]);
    const reg ones = V::set16(1);
    const reg usum = V::add32(V::add32(V::madd16(r, V::set16(-11056)), V::madd16(g, V::set16(-21712))),
                              V::template slli32<15>(V::madd16(b, ones)));
    const reg vsum = V::add32(V::add32(V::madd16(g, V::set16(-27440)), V::madd16(b, V::set16(-5328))),
                              V::template slli32<15>(V::madd16(r, ones)));
    *u = difference<V>(usum);
    *v = difference<V>(vsum);
}

/*
 * Computes a SHA-256 digest over bytes that arrive in pieces of any size. Starting sets the state,
 * adding compresses whole 64-byte blocks and keeps the remainder in block, and ending pads that
 * remainder and writes the digest as text. Between calls held stays below 64, which adding and
 * ending both rely on. The padding goes through the same state, so another digest needs a new
 * sha256start.
 */
#include "sha256.h"

#include <cstring>

static const uint32_t k[64] = {
    0x428a2f98,
    0x71374491,
    0xb5c0fbcf,
    0xe9b5dba5,
    0x3956c25b,
    0x59f111f1,
    0x923f82a4,
    0xab1c5ed5,
    0xd807aa98,
    0x12835b01,
    0x243185be,
    0x550c7dc3,
    0x72be5d74,
    0x80deb1fe,
    0x9bdc06a7,
    0xc19bf174,
    0xe49b69c1,
    0xefbe4786,
    0x0fc19dc6,
    0x240ca1cc,
    0x2de92c6f,
    0x4a7484aa,
    0x5cb0a9dc,
    0x76f988da,
    0x983e5152,
    0xa831c66d,
    0xb00327c8,
    0xbf597fc7,
    0xc6e00bf3,
    0xd5a79147,
    0x06ca6351,
    0x14292967,
    0x27b70a85,
    0x2e1b2138,
    0x4d2c6dfc,
    0x53380d13,
    0x650a7354,
    0x766a0abb,
    0x81c2c92e,
    0x92722c85,
    0xa2bfe8a1,
    0xa81a664b,
    0xc24b8b70,
    0xc76c51a3,
    0xd192e819,
    0xd6990624,
    0xf40e3585,
    0x106aa070,
    0x19a4c116,
    0x1e376c08,
    0x2748774c,
    0x34b0bcb5,
    0x391c0cb3,
    0x4ed8aa4a,
    0x5b9cca4f,
    0x682e6ff3,
    0x748f82ee,
    0x78a5636f,
    0x84c87814,
    0x8cc70208,
    0x90befffa,
    0xa4506ceb,
    0xbef9a3f7,
    0xc67178f2,
};

static uint32_t rotr(uint32_t x, int n)
{
    // n must lie between 1 and 31: a shift by 32 is undefined.
    return x >> n | x << (32 - n);
}

static void compress(uint32_t state[8], const unsigned char block[64])
{
    uint32_t w[64];
    // Words are read most significant byte first, whatever the machine's own order; the casts keep
    // the shift by 24 out of signed int.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6],
             h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Assigned from h down, so each variable takes its neighbour's old value before that
        // neighbour is overwritten.
        h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

void sha256start(sha256* h)
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(h->state, initial, sizeof initial);
    h->held = 0;
    h->length = 0;
}

void sha256add(sha256* h, const void* bytes, size_t count)
{
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    h->length += count;
    // Bytes left by an earlier call go first, to keep the order. With 60 held, 100 more give 4 to
    // complete the block, 64 compressed straight from the caller's memory and 32 to hold.
    if (h->held > 0) {
        const size_t take = count < 64 - h->held ? count : 64 - h->held;
        std::memcpy(h->block + h->held, at, take);
        h->held += take, at += take, count -= take;
        if (h->held < 64)
            return;
        compress(h->state, h->block);
        h->held = 0;
    }
    for (; count >= 64; at += 64, count -= 64)
        compress(h->state, at);
    std::memcpy(h->block, at, count);
    h->held = count;
}

void sha256end(sha256* h, char hex[65])
{
    const uint64_t bits = h->length * 8;
    h->block[h->held++] = 0x80;
    // The final block ends in the 8-byte bit length, so data and the 0x80 marker may fill at most
    // 56 bytes. With 55 bytes held the marker still fits; with 56 a further block is needed.
    if (h->held > 56) {
        std::memset(h->block + h->held, 0, 64 - h->held);
        compress(h->state, h->block);
        h->held = 0;
    }
    std::memset(h->block + h->held, 0, 56 - h->held);
    for (int i = 0; i < 8; ++i)
        h->block[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    compress(h->state, h->block);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        // Takes each state word's bytes from the top: i = 5 is state[1] shifted right by 16.
        const unsigned byte = h->state[i / 4] >> (24 - 8 * (i % 4)) & 0xff;
        hex[2 * i] = digits[byte >> 4];
        hex[2 * i + 1] = digits[byte & 15];
    }
    hex[64] = '\0';
}

// SHA-256 (FIPS 180-4) of the bytes a run writes, for the manifest's lines,
// which sha256sum -c checks.
#pragma once

#include <cstddef>
#include <cstdint>

struct sha256 {
    uint32_t state[8];
    unsigned char block[64];
    size_t held;      // bytes in block
    uint64_t length;  // bytes taken in all
};

void sha256start(sha256* h);
void sha256add(sha256* h, const void* bytes, size_t count);
// The digest in 64 lower-case hexadecimal digits and a NUL; h is spent.
void sha256end(sha256* h, char hex[65]);

// SHA-256 (FIPS 180-4): the digest by which the game list names the
// executables that may be compiled.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    SHA256_BYTES = 32,          // a digest
    SHA256_BLOCK = 64,          // one block of the message schedule
};

// A digest computed piece by piece: init, any number of updates, final.
struct Sha256 {
    uint32_t state[8];
    uint64_t length;            // bytes hashed so far
    uint8_t block[SHA256_BLOCK];
    size_t used;                // bytes waiting in block
};

void sha256_init(Sha256 *h);
void sha256_update(Sha256 *h, const void *data, size_t n);
void sha256_final(Sha256 *h, uint8_t out[SHA256_BYTES]);

// The digest of n bytes in one call.
void sha256(const void *data, size_t n, uint8_t out[SHA256_BYTES]);

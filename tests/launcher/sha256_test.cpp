/*
 * Checks the SHA-256 routines against fixed digests, and checks that feeding a message through
 * sha256_init, sha256_update and sha256_final in two pieces gives the same digest as the one-shot
 * sha256 call. Digests are compared as lowercase hex strings, so a failure prints both digests in
 * readable form.
 */
#include "launcher/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Turns the SHA256_BYTES-byte digest into lowercase hex, two characters per byte, so EXPECT_EQ can
// compare and print it as text.
std::string hex(const uint8_t d[SHA256_BYTES])
{
    std::string s;
    // Two hex digits plus the terminating NUL that snprintf writes.
    char two[3];
    for (int i = 0; i < SHA256_BYTES; i++) {
        snprintf(two, sizeof two, "%02x", d[i]);
        s += two;
    }
    return s;
}

std::string digest_of(const std::string &message)
{
    uint8_t d[SHA256_BYTES];
    sha256(message.data(), message.size(), d);
    return hex(d);
}

// The FIPS 180-4 examples, and lengths around the padding's edges (55 bytes
// still fit the length field into the block, 56 need a second one).
TEST(Sha256, KnownDigests)
{
    // 63, 64 and 65 bytes sit around the first block's end. 119 and 120 repeat the 55/56 edge one
    // block later: 120 + 1 + 8 is 129 bytes, which needs a third block.
    struct Row {
        std::string message;
        const char *digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(digest_of(r.message), r.digest) << r.message.size() << " bytes";
}

// Fed in two pieces split anywhere, the digest is the one of the whole.
TEST(Sha256, PiecesGiveTheSameDigest)
{
    std::string message;
    // Each byte is i*7+3 truncated to char, so the values wrap and cover many byte values.
    for (int i = 0; i < 200; i++)
        message += (char)(i * 7 + 3);
    const std::string whole = digest_of(message);
    // cut runs from 0 to the full size inclusive, so an empty first update and an empty second
    // update are both tried, along with every split inside each 64-byte block.
    for (size_t cut = 0; cut <= message.size(); cut++) {
        Sha256 h;
        sha256_init(&h);
        sha256_update(&h, message.data(), cut);
        sha256_update(&h, message.data() + cut, message.size() - cut);
        uint8_t d[SHA256_BYTES];
        sha256_final(&h, d);
        EXPECT_EQ(hex(d), whole) << "cut at " << cut;
    }
}

}

// SHA-256 hashed on a thread of its own while the caller moves the next
// bytes: the digest must be that of the bytes as handed over, in order.
#include "copy/hashing_pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string one_shot(const std::string& bytes)
{
    Sha256 digest;
    digest.add(bytes.data(), bytes.size());
    return digest.finish();
}

// Hands `bytes` over in pieces of `piece` bytes, as a copy does.
void hand_over(HashingPipe& pipe, const std::string& bytes, std::size_t piece)
{
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t size = std::min(piece, bytes.size() - at);
        char* buffer = pipe.next_buffer();
        std::memcpy(buffer, bytes.data() + at, size);
        pipe.hash(buffer, size);
    }
}

std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(HashingPipe, KnownDigests)
{
    HashingPipe pipe(64);
    EXPECT_EQ(pipe.finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hand_over(pipe, "abc", 64);
    EXPECT_EQ(pipe.finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    hand_over(pipe, std::string(1000000, 'a'), 64);
    EXPECT_EQ(pipe.finish(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Handed-over pieces, pieces hashed in line and holes, mixed as a sparse
// file's copy mixes them, give the digest of the whole; each file starts over.
TEST(HashingPipe, MixedPiecesHashInOrder)
{
    const std::string head = random_bytes(300000, 1), tail = random_bytes(77777, 2);
    HashingPipe pipe(4096, 3);
    for (int file = 0; file < 3; ++file) {
        hand_over(pipe, head, 4096);
        pipe.add_zeros(123456);
        pipe.hash_here(tail.data(), 1000);
        hand_over(pipe, tail.substr(1000), 1000);
        EXPECT_EQ(pipe.finish(), one_shot(head + std::string(123456, '\0') + tail)) << file;
    }
}

// A buffer is handed out again only once its bytes are hashed: the caller
// marks it at once, long before a buffer this large is hashed.
TEST(HashingPipe, ABufferIsReusedOnlyOnceHashed)
{
    constexpr std::size_t size = 16 << 20;
    HashingPipe pipe(size, 2);
    const std::string body(size - 1, 'x');
    const std::string rounds = "ABCDEFGH";
    for (char round : rounds) {
        char* buffer = pipe.next_buffer();
        buffer[0] = round;
        std::memcpy(buffer + 1, body.data(), body.size());
        pipe.hash(buffer, size);
    }
    const std::string hashed = pipe.finish();
    Sha256 expected;
    for (char round : rounds) {
        expected.add(&round, 1);
        expected.add(body.data(), body.size());
    }
    EXPECT_EQ(hashed, expected.finish());
}

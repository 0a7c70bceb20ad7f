/*
 * Hashes bytes with the Windows CNG library and gives the digest as hex text. add() feeds a
 * running hash; finish() returns its digest and starts a new one, so one object serves many files
 * in turn. Failed calls throw std::runtime_error.
 */
#include "copy/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was made from.
    ~State()
    {
        if (hash)
            BCryptDestroyHash(hash);
        if (algorithm)
            BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    void start()
    {
        if (hash) {
            BCryptDestroyHash(hash);
            hash = nullptr;
        }
        if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) < 0)
            throw std::runtime_error("SHA-256 is not available");
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        throw std::runtime_error("SHA-256 is not available");
    state_->start();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {
        // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        if (BCryptHashData(state_->hash, bytes, part, 0) < 0)
            throw std::runtime_error("SHA-256 failed");
        bytes += part;
        size -= part;
    }
}

std::string Sha256::finish()
{
    unsigned char digest[32];
    if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) < 0)
        throw std::runtime_error("SHA-256 failed");
    // A finished hash object takes no more data, so a new one replaces it.
    state_->start();
    return hex_of(digest, sizeof digest);
}

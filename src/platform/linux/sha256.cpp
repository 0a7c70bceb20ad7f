/*
 * Computes SHA-256 through OpenSSL's EVP interface, with one digest context held for the object's
 * whole life and a std::runtime_error for each call that fails.
 */
#include "copy/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
    void start()
    {
        if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    state_->start();
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    if (EVP_DigestUpdate(state_->context, data, size) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &size) != 1)
        throw std::runtime_error("SHA-256 failed");
    // A finalised context takes no more data until it is initialised again, so this lets add()
    // begin another message.
    state_->start();
    return hex_of(digest, size);
}

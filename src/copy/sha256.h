#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SHA-256 through the platform's own well-kept implementation (which uses
// the CPU's SHA instructions where present).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // Adds `count` zero bytes (the holes of a sparse file).
    void add_zeros(std::uint64_t count);
    // The digest of everything added, in lower-case hex; the object starts
    // over afterwards.
    std::string finish();

    struct State;   // the platform's hashing context

private:
    std::unique_ptr<State> state_;
};

// Lower-case hex of `size` bytes.
std::string hex_of(const unsigned char* bytes, std::size_t size);

#pragma once

#include "platform/hashing_pipe.h"

#include <cstdint>
#include <functional>
#include <memory>

// Moves a file's bytes with the fastest call the kernel offers for the pair
// of file systems (kept for the files after once it worked), in chunks so
// progress can be shown, and leaves the source's holes as holes. When the
// bytes are to be hashed they pass through a buffer of ours instead.
class DataMover {
public:
    using Progress = std::function<void(std::uint64_t done)>;

    explicit DataMover(std::uint64_t chunk_bytes) : chunk_(chunk_bytes) {}

    // Copies the first `size` bytes of `in` to `out` at the same offsets.
    // `sparse`: look for holes and skip them. False when the source ended
    // before `size` bytes; throws std::system_error when a call fails.
    // `digest`, when given and started for this file, gets every byte read
    // (holes as zeros).
    bool copy(int in, int out, std::uint64_t size, bool sparse, const Progress& progress,
              HashingPipe* digest = nullptr);

private:
    enum class Method { copy_file_range, sendfile, read_write };

    bool copy_range(int in, int out, std::uint64_t offset, std::uint64_t end, std::uint64_t& done,
                    const Progress& progress);
    // Bytes moved from `offset` on (0: the source ended); -1 with errno set.
    long long move(int in, int out, std::uint64_t offset, std::uint64_t length);
    long long read_write(int in, int out, std::uint64_t offset, std::uint64_t length);

    std::uint64_t chunk_;
    Method method_ = Method::copy_file_range;
    std::unique_ptr<char[]> buffer_;   // for the read/write fallback
    HashingPipe* digest_ = nullptr;    // the copy in hand's, if hashed
};

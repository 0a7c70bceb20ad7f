#pragma once

#include "copy/hashing_pipe.h"

#include <cstdint>
#include <functional>
#include <string>

// Asks for a file's bytes ahead of those read, in large requests queued
// before they are needed: a slow link never idles while a buffer is written
// out or hashed, nor waits for the kernel's own read-ahead to grow. Advice
// only.
class ReadAhead {
public:
    explicit ReadAhead(int fd) : fd_(fd) {}
    // Before reading at `offset`.
    void before(std::uint64_t offset);

private:
    int fd_;
    std::uint64_t asked_until_ = 0;
};

// Moves a file's bytes through the hashing pipe's buffers, in chunks so
// progress can be shown, and leaves the source's holes as holes. Every
// byte is hashed, so the kernel's copy calls that bypass user space are of
// no use here.
class DataMover {
public:
    using Progress = std::function<void(std::uint64_t done)>;

    // `stopped`: asked before each read; true ends the copy with CopyStopped.
    DataMover(std::uint64_t chunk_bytes, HashingPipe& digest, std::function<bool()> stopped = {})
        : chunk_(chunk_bytes), digest_(digest), stopped_(std::move(stopped))
    {
    }

    // Copies the first `size` bytes of `in` to `out` at the same offsets;
    // the digest, started for this file, gets every byte read (holes as
    // zeros). `sparse`: look for holes and skip them. False when the
    // source ended before `size` bytes. A failed read throws SourceError,
    // a failed write std::system_error; both name `route`.
    bool copy(int in, int out, std::uint64_t size, bool sparse, const Progress& progress,
              const std::string& route);

private:
    bool copy_range(int in, int out, std::uint64_t offset, std::uint64_t end, std::uint64_t& done,
                    const Progress& progress);
    // Bytes moved from `offset` on (0: the source ended).
    std::uint64_t move(int in, int out, std::uint64_t offset, std::uint64_t length);
    void write_all(int out, const char* data, std::size_t size, std::uint64_t offset);
    [[noreturn]] void source_failed(int error) const;

    std::uint64_t chunk_;
    HashingPipe& digest_;
    std::function<bool()> stopped_;
    const std::string* route_ = nullptr;   // the file in hand, for lines
    ReadAhead* ahead_ = nullptr;           // of the file in hand
};

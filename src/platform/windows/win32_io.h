#pragma once

#include "platform/windows/win32_handle.h"

#include <cstddef>
#include <cstdint>

// Reading and writing open files whole; false on failure, with the
// system's error left for GetLastError.

// Reads up to `size` bytes at the file's position; `got` 0 at its end.
bool read_some(HANDLE file, void* data, std::size_t size, std::size_t& got);
// Reads up to `size` bytes from `offset`, past the file's position.
bool read_at(HANDLE file, std::uint64_t offset, void* data, std::size_t size, std::size_t& got);
bool write_all(HANDLE file, const void* data, std::size_t size);
// Moves the file's position to its start.
bool rewind_file(HANDLE file);

// Removes exactly the file held, whatever its name leads to by now.
bool delete_held(HANDLE file);

// Page-aligned memory, as reads that bypass the system's cache need.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    unsigned char* data() const { return data_; }

private:
    unsigned char* data_;
};

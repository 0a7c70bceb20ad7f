/*
 * Wraps the Win32 file calls so that sizes may exceed what one call takes. The two reads make a
 * single call and may return less than asked, so their callers loop; the write loops by itself
 * until all bytes are out.
 */
#include "platform/windows/win32_io.h"

#include <algorithm>
#include <new>

namespace {

// ReadFile and WriteFile take a DWORD; 64 MiB per call is plenty.
constexpr std::size_t MAX_CALL_BYTES = 64u << 20;

DWORD call_size(std::size_t size)
{
    return static_cast<DWORD>(std::min(size, MAX_CALL_BYTES));
}

}  // namespace

bool read_some(HANDLE file, void* data, std::size_t size, std::size_t& got)
{
    DWORD read = 0;
    const bool ok = ::ReadFile(file, data, call_size(size), &read, nullptr);
    got = read;
    return ok;
}

bool read_at(HANDLE file, std::uint64_t offset, void* data, std::size_t size, std::size_t& got)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    // The 64-bit offset is split in two: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    got = 0;
    if (::ReadFile(file, data, call_size(size), &read, &at)) {
        got = read;
        return true;
    }
    // With an explicit offset, a read at or past the end fails with this error; it counts as
    // success with `got` 0.
    return ::GetLastError() == ERROR_HANDLE_EOF;
}

bool write_all(HANDLE file, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        DWORD put = 0;
        if (!::WriteFile(file, bytes, call_size(size), &put, nullptr))
            return false;
        bytes += put;
        size -= put;
    }
    return true;
}

bool rewind_file(HANDLE file)
{
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

// The handle must have been opened with DELETE access; the file goes once its handles are closed.
bool delete_held(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

AlignedBuffer::AlignedBuffer(std::size_t size)
    : data_(static_cast<unsigned char*>(
        ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
{
    if (!data_)
        throw std::bad_alloc();
}

AlignedBuffer::~AlignedBuffer()
{
    ::VirtualFree(data_, 0, MEM_RELEASE);
}

/*
 * Gives a file descriptor a single owner, and turns an errno value into an exception through
 * fail_with. A move goes through release, which leaves -1 behind, so the emptied object closes
 * nothing; copies are deleted because two owners would close the same number twice.
 */
#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <unistd.h>

// An open file descriptor, closed on every way out.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The caller must close what it gets.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Throws the system error `error` with a message naming what failed.
[[noreturn]] inline void fail_with(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

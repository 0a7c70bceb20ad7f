#pragma once

#include "copy/sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// SHA-256 of a stream of bytes, hashed on a thread of its own while the
// caller moves the next bytes: hashing costs about as much as reading or
// writing a large file, so done in line it makes a copy up to half again
// as long.
//
// The caller fills one of a few buffers at a time (`next_buffer`), hands it
// over (`hash`) and may go on reading it, to write it out, while it is
// hashed; a buffer is handed out again only once its bytes are hashed.
// Each file's bytes begin with `start`: a file that fits one buffer is
// hashed in line, where handing it over costs more than hashing it.
//
// The thread is started with the first piece handed over and joined when
// the pipe is destroyed; none outlives it.
class HashingPipe {
public:
    explicit HashingPipe(std::size_t buffer_bytes, std::size_t buffers = 4);
    ~HashingPipe();
    HashingPipe(const HashingPipe&) = delete;
    HashingPipe& operator=(const HashingPipe&) = delete;

    // Buffers begin on this boundary, so uncached reads may fill them.
    static constexpr std::size_t ALIGNMENT = 4096;

    std::size_t buffer_bytes() const { return buffer_bytes_; }
    // Begins the bytes of one file of `size` bytes; whatever an earlier,
    // failed file left in the pipe does not count.
    void start(std::uint64_t size);
    // The next buffer in turn, once what it held earlier is hashed.
    char* next_buffer();
    // Hashes the first `size` bytes of a buffer from `next_buffer`: queued,
    // or in line for a small file.
    void hash(const char* buffer, std::size_t size);
    // Hashes on the calling thread, after everything queued.
    void hash_here(const void* data, std::size_t size);
    // Queues `count` zero bytes (the holes of a sparse file).
    void add_zeros(std::uint64_t count);
    // The digest of everything added, in lower-case hex; the pipe starts
    // over afterwards. Throws what hashing threw.
    std::string finish();

private:
    struct Piece {
        const char* data;   // nullptr: `zeros` zero bytes
        std::uint64_t size;
    };

    void run();
    void start_thread_locked();
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void rethrow_failure_locked();

    struct AlignedDelete {
        void operator()(char* buffer) const { ::operator delete[](buffer, std::align_val_t(ALIGNMENT)); }
    };
    using Buffer = std::unique_ptr<char[], AlignedDelete>;

    const std::size_t buffer_bytes_;
    std::vector<Buffer> buffers_;
    std::size_t next_ = 0;
    bool in_line_ = false;   // the file in hand fits one buffer
    Sha256 digest_;   // the thread's while pieces are queued or in hand

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;   // guarded by mutex_
    const char* in_hand_ = nullptr;   // guarded by mutex_
    bool busy_ = false;         // guarded by mutex_
    bool closing_ = false;      // guarded by mutex_
    std::exception_ptr failure_;   // guarded by mutex_
    std::thread thread_;
};

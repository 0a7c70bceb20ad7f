/*
 * Hashes pieces in the order they were queued, with one mutex and one condition variable shared by
 * the caller and the worker thread. The caller starts a file, then takes a buffer, fills it and
 * hands it over until the bytes run out, and collects the digest at the end. The digest changes
 * hands without a lock around it: the worker adds to it while busy, the caller once the queue is
 * empty and nothing is in hand. A failure on the worker is kept for the caller, who gets it from
 * finish or hash_here unless start drops it first.
 */
#include "copy/hashing_pipe.h"

#include <algorithm>

HashingPipe::HashingPipe(std::size_t buffer_bytes, std::size_t buffers)
    : buffer_bytes_(buffer_bytes)
{
    // With a single buffer the caller would wait for each piece to be hashed before reading the
    // next. The slots stay null here; next_buffer allocates each on its first turn.
    buffers_.resize(std::max<std::size_t>(buffers, 2));
}

HashingPipe::~HashingPipe()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

char* HashingPipe::next_buffer()
{
    Buffer& buffer = buffers_[next_];
    next_ = (next_ + 1) % buffers_.size();
    if (!buffer) {
        buffer.reset(static_cast<char*>(::operator new[](buffer_bytes_, std::align_val_t(ALIGNMENT))));
        return buffer.get();
    }
    // Still queued or being hashed: wait until the thread is past it.
    std::unique_lock<std::mutex> lock(mutex_);
    // A piece leaves the queue before it is hashed, so the queue alone would miss the one in hand.
    const auto held = [&] {
        if (in_hand_ == buffer.get())
            return true;
        return std::any_of(queue_.begin(), queue_.end(),
                           [&](const Piece& piece) { return piece.data == buffer.get(); });
    };
    changed_.wait(lock, [&] { return !held(); });
    return buffer.get();
}

void HashingPipe::start(std::uint64_t size)
{
    in_line_ = size <= buffer_bytes_;
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
    failure_ = nullptr;
    digest_.finish();   // the thread is idle: the digest is ours
}

void HashingPipe::hash(const char* buffer, std::size_t size)
{
    if (in_line_) {
        hash_here(buffer, size);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_thread_locked();
        queue_.push_back({buffer, size});
    }
    changed_.notify_all();
}

void HashingPipe::add_zeros(std::uint64_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_thread_locked();
        // Queued even for an in-line file: the next hash_here waits for it, so the order of the
        // bytes holds.
        queue_.push_back({nullptr, count});
    }
    changed_.notify_all();
}

void HashingPipe::hash_here(const void* data, std::size_t size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
    rethrow_failure_locked();
    digest_.add(data, size);   // the thread is idle: the digest is ours
}

std::string HashingPipe::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
    if (failure_) {
        digest_.finish();   // start over clean
        rethrow_failure_locked();
    }
    return digest_.finish();
}

void HashingPipe::start_thread_locked()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void HashingPipe::wait_idle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void HashingPipe::rethrow_failure_locked()
{
    if (!failure_)
        return;
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
}

void HashingPipe::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        // closing_ alone does not end the loop: pieces still queued are taken first.
        if (queue_.empty())
            return;   // closing, nothing left
        Piece piece = queue_.front();
        queue_.pop_front();
        in_hand_ = piece.data;
        // Needed beside in_hand_, which is null for a run of zeros too: wait_idle would otherwise
        // take the thread for idle.
        busy_ = true;
        const bool failed = failure_ != nullptr;   // the rest is only drained
        lock.unlock();
        try {
            if (!failed) {
                if (piece.data)
                    digest_.add(piece.data, static_cast<std::size_t>(piece.size));
                else
                    digest_.add_zeros(piece.size);
            }
        } catch (...) {
            lock.lock();
            failure_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        in_hand_ = nullptr;
        busy_ = false;
        changed_.notify_all();
    }
}

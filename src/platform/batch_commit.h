#pragma once

#include "platform/file_copier.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The order of the commit protocol, the same on every system. Copies wait
// in a batch until it holds enough; the whole batch is flushed before any
// of it is named; then each copy in turn is read back (unless told
// otherwise) and named. A copy that fails there with a CopyError is
// discarded and never named. A failed flush is final: nothing is named
// after it.
//
// `Copy` is the platform's waiting file, with `route` (on the drive),
// `size`, `modified_ns` and `sha256` (of the bytes read from the source),
// and `stored` (its path in the destination, set by `place`).
template <typename Copy>
class BatchCommit {
public:
    // The platform's part of each step.
    class Steps {
    public:
        // Puts the data of the waiting copies on stable storage.
        virtual void flush_to_disk(const std::vector<Copy>& waiting) = 0;
        // Tests: changes one byte of the flushed copy on the disk.
        virtual void corrupt(Copy& copy) = 0;
        // Throws CopyError when the copy on the disk differs.
        virtual void read_back(Copy& copy) = 0;
        // Gives the copy its real name, never replacing anything (beside
        // what took its name meanwhile), and sets `stored`.
        virtual void place(Copy& copy) = 0;
        // Removes a copy that is never to be named.
        virtual void discard(Copy& copy) = 0;

    protected:
        ~Steps() = default;
    };

    // `destination` names the destination folder in lines.
    BatchCommit(Steps& steps, const CopierSettings& settings, std::size_t file_limit,
                std::string destination)
        : steps_(steps), settings_(settings), file_limit_(file_limit),
          destination_(std::move(destination))
    {
    }

    std::vector<Copy>& waiting() { return waiting_; }
    bool flush_failed() const { return flush_failed_; }

    // Takes a copied file; commits the batch once it holds enough.
    void add(Copy copy)
    {
        bytes_ += copy.size;
        waiting_.push_back(std::move(copy));
        if (waiting_.size() >= file_limit_ || bytes_ >= settings_.batch_bytes)
            commit();
    }

    // Names every copy waiting. On a failure the copies named so far leave
    // the batch; the others stay, for the platform to abandon.
    void commit()
    {
        if (waiting_.empty())
            return;
        flush();   // durable before named
        std::size_t named_here = 0;
        try {
            for (; named_here < waiting_.size(); ++named_here)
                name(waiting_[named_here]);
        } catch (const CopyError&) {
            // A copy that differs: it never gets its name.
            steps_.discard(waiting_[named_here]);
            drop_first(named_here + 1);
            throw;
        } catch (...) {
            drop_first(named_here);
            throw;
        }
        waiting_.clear();
        bytes_ = 0;
        if (settings_.batch_committed)
            settings_.batch_committed();
    }

    void flush()
    {
        if (flush_failed_)
            throw CopyError("An earlier flush to " + destination_ + " failed.");
        try {
            if (settings_.before_flush)
                settings_.before_flush(named_);
            steps_.flush_to_disk(waiting_);
        } catch (...) {
            // A failed write-back is reported once; a later flush could pass
            // without the data. Nothing waiting gets its name after this.
            flush_failed_ = true;
            throw;
        }
    }

private:
    void name(Copy& copy)
    {
        if (settings_.read_back) {
            if (settings_.corrupt_before_read_back && settings_.corrupt_before_read_back(copy.route))
                steps_.corrupt(copy);
            steps_.read_back(copy);
        }
        steps_.place(copy);
        ++named_;
        if (settings_.file_placed)
            settings_.file_placed({copy.stored, copy.route, copy.size, copy.modified_ns, copy.sha256,
                                   settings_.read_back ? CopiedFile::Outcome::copied_and_verified
                                                       : CopiedFile::Outcome::copied});
    }

    void drop_first(std::size_t count)
    {
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    }

    Steps& steps_;
    const CopierSettings& settings_;
    const std::size_t file_limit_;
    const std::string destination_;
    std::vector<Copy> waiting_;
    std::uint64_t bytes_ = 0;
    std::size_t named_ = 0;   // files standing under their real names
    bool flush_failed_ = false;
};

// One copy as it is read back from the disk: the bytes read are reported as
// they come (0 at once) and, at the end, compared with the bytes read from
// the source by their count and hash.
template <typename Copy>
class ReadBackCheck {
public:
    ReadBackCheck(const CopierSettings& settings, const Copy& copy)
        : settings_(settings), copy_(copy)
    {
        report();
    }

    std::uint64_t done() const { return done_; }

    void read(std::uint64_t bytes)
    {
        done_ += bytes;
        report();
    }

    // `digest` has had every byte read back. Throws CopyError unless they
    // are the source's.
    template <typename Digest>
    void finish(Digest& digest) const
    {
        if (done_ != copy_.size || digest.finish() != copy_.sha256)
            throw CopyError("The copy of " + copy_.route
                            + " in NoConvert differs from the drive when read back; it was not kept.");
    }

private:
    void report() const
    {
        if (settings_.reading_back)
            settings_.reading_back(copy_.route, done_, copy_.size);
    }

    const CopierSettings& settings_;
    const Copy& copy_;
    std::uint64_t done_ = 0;
};

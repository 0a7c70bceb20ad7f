#pragma once

#include "copy/commit_thread.h"
#include "copy/destination.h"
#include "copy/file_copier.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The order of the commit protocol, the same on every system. Copies wait
// in a batch until it holds enough; the batch is then handed to a committer
// (a worker of its own) that flushes the whole batch, and with it the names
// given before, and reads each copy back (unless told otherwise), while the
// copy thread reads the next batch from the drive. Back on the copy thread,
// before the next batch is handed over, the copies that passed get their
// names. So at most two batches are in hand: one filling, one committing.
//
// Every copy is durable before it is named. A copy that fails its
// read-back is discarded and never named, and neither is any copy after it.
// A failed flush is final: nothing is named after it. Once abandoned (a
// stop, a failure), nothing more is named and every copy in hand is
// discarded.
//
// Each step is the file copier's (file_copier.cpp), carried out by the
// destination (destination.h); the steps are a seam of their own so the
// order can be tested alone. `Flush` is what a flush covers beyond the
// copies' own data, taken on the copy thread when a batch is handed over
// (the folders named into since the last flush, the file systems written
// to).
class BatchCommit {
public:
    using Copy = PendingCopy;
    using Flush = std::shared_ptr<const Destination::FlushScope>;

    // The platform's part of each step, and the thread each runs on.
    class Steps {
    public:
        // Copy thread: what the next flush must cover besides its copies.
        virtual Flush names_to_flush() = 0;
        // Committer: puts the copies' data and `flush` on stable storage.
        virtual void flush_to_disk(const std::vector<Copy>& copies, const Flush& flush) = 0;
        // Committer, tests only: changes one byte of the flushed copy.
        virtual void corrupt(Copy& copy) = 0;
        // Committer: throws CopyError when the copy on the disk differs.
        virtual void read_back(Copy& copy) = 0;
        // Copy thread: the path in the destination the copy is to be named
        // (its first choice; `place` may find it taken meanwhile).
        virtual std::string planned(const Copy& copy) const = 0;
        // Copy thread: gives the copy its real name, never replacing
        // anything (beside what took its name meanwhile), and sets `stored`.
        virtual void place(Copy& copy) = 0;
        // Copy thread: removes a copy that is never to be named.
        virtual void discard(Copy& copy) = 0;

    protected:
        ~Steps() = default;
    };

    // `destination` names the destination folder in lines.
    BatchCommit(Steps& steps, const CopierSettings& settings, std::size_t file_limit,
                std::string destination,
                std::unique_ptr<CommitWorker> worker = std::make_unique<CommitThread>())
        : steps_(steps), settings_(settings), file_limit_(file_limit),
          destination_(std::move(destination)), worker_(std::move(worker))
    {
    }
    ~BatchCommit() { abandon(); }
    BatchCommit(const BatchCommit&) = delete;
    BatchCommit& operator=(const BatchCommit&) = delete;

    // Takes a copied file. Names the batch committed meanwhile, and hands
    // the filling batch over once it holds enough.
    void add(Copy copy)
    {
        bytes_ += copy.size;
        filling_.push_back(std::move(copy));
        if (job_ && worker_->done())
            settle();
        if (filling_.size() >= file_limit_ || bytes_ >= settings_.batch_bytes)
            hand_over();
    }

    // Names every copy in hand: the batch committing and the one filling.
    void commit()
    {
        hand_over();
        settle();
    }

    // Puts the names given so far on stable storage, on this thread.
    void flush()
    {
        settle();
        fail_after_failed_flush();
        try {
            if (settings_.before_flush)
                settings_.before_flush(named_);
            steps_.flush_to_disk({}, steps_.names_to_flush());
        } catch (...) {
            flush_failed_ = true;
            throw;
        }
    }

    // Names nothing more: the committer stops after the copy in hand, and
    // every copy not named is discarded.
    void abandon()
    {
        stopping_ = true;
        if (job_) {
            worker_->wait();
            discard_from(*job_, 0);
            job_.reset();
        }
        for (Copy& copy : filling_)
            steps_.discard(copy);
        filling_.clear();
        bytes_ = 0;
    }

private:
    // A batch handed to the committer; the committer's alone until it ends.
    struct Job {
        std::vector<Copy> copies;
        Flush flush;
        std::size_t named_before = 0;
        std::size_t passed = 0;   // copies flushed and read back, from the first
        std::exception_ptr failure;
        bool flush_failed = false;
    };

    void hand_over()
    {
        settle();   // one batch committing at a time
        if (filling_.empty())
            return;
        fail_after_failed_flush();
        auto job = std::make_unique<Job>();
        job->copies = std::move(filling_);
        filling_.clear();
        bytes_ = 0;
        job->flush = steps_.names_to_flush();
        job->named_before = named_;
        Job* handed = job.get();
        job_ = std::move(job);
        try {
            worker_->start([this, handed] { run(*handed); });
        } catch (const std::exception& refused) {
            // No committer (a limit of tasks): nothing of this batch is named.
            discard_from(*job_, 0);
            job_.reset();
            throw CopyError("Cannot start the thread that commits copies to " + destination_ + " ("
                            + refused.what() + "); nothing more was copied.");
        }
    }

    // The committer's part. Whatever fails is kept for the copy thread.
    void run(Job& job) noexcept
    {
        if (stopping_)
            return;
        try {
            if (settings_.before_flush)
                settings_.before_flush(job.named_before);
            steps_.flush_to_disk(job.copies, job.flush);
        } catch (...) {
            // A failed write-back is reported once; a later flush could
            // pass without the data.
            job.flush_failed = true;
            job.failure = std::current_exception();
            return;
        }
        try {
            for (Copy& copy : job.copies) {
                if (stopping_)
                    return;
                if (settings_.read_back) {
                    if (settings_.corrupt_before_read_back && settings_.corrupt_before_read_back(copy.route))
                        steps_.corrupt(copy);
                    steps_.read_back(copy);
                }
                ++job.passed;
            }
        } catch (...) {
            job.failure = std::current_exception();
        }
    }

    // Waits for the batch committing and names the copies that passed; the
    // rest are discarded, and what stopped them is thrown.
    void settle()
    {
        if (!job_)
            return;
        worker_->wait();
        const std::unique_ptr<Job> job = std::move(job_);
        if (job->flush_failed)
            flush_failed_ = true;
        std::size_t named_here = 0;
        try {
            announce(*job);
            for (; named_here < job->passed; ++named_here)
                name(job->copies[named_here]);
        } catch (...) {
            discard_from(*job, named_here);
            throw;
        }
        discard_from(*job, named_here);
        if (job->failure)
            std::rethrow_exception(job->failure);
        if (settings_.batch_committed && named_here > 0)
            settings_.batch_committed();
    }

    // The copies about to be named, told before any of them is.
    void announce(const Job& job)
    {
        if (!settings_.naming_batch || job.passed == 0)
            return;
        std::vector<CopiedFile> planned;
        planned.reserve(job.passed);
        for (std::size_t i = 0; i < job.passed; ++i) {
            const Copy& copy = job.copies[i];
            planned.push_back({steps_.planned(copy), copy.route, copy.size, copy.modified_ns, copy.sha256,
                               outcome()});
        }
        settings_.naming_batch(planned);
    }

    CopiedFile::Outcome outcome() const
    {
        return settings_.read_back ? CopiedFile::Outcome::copied_and_verified : CopiedFile::Outcome::copied;
    }

    void name(Copy& copy)
    {
        steps_.place(copy);
        ++named_;
        if (settings_.file_placed)
            settings_.file_placed({copy.stored, copy.route, copy.size, copy.modified_ns, copy.sha256,
                                   outcome(), copy.drive_identity, copy.stored_identity});
    }

    void discard_from(Job& job, std::size_t first)
    {
        for (std::size_t i = first; i < job.copies.size(); ++i)
            steps_.discard(job.copies[i]);
        job.copies.clear();
    }

    void fail_after_failed_flush() const
    {
        if (flush_failed_)
            throw CopyError(CopyFailure::Code::FlushFailed, {destination_},
                            "An earlier flush to " + destination_ + " failed.");
    }

    Steps& steps_;
    const CopierSettings& settings_;
    const std::size_t file_limit_;
    const std::string destination_;
    std::vector<Copy> filling_;
    std::uint64_t bytes_ = 0;
    std::unique_ptr<Job> job_;   // handed over, not yet settled
    std::size_t named_ = 0;      // files standing under their real names
    bool flush_failed_ = false;
    std::atomic<bool> stopping_{false};
    // Last: destroyed first, so the committer has ended before the rest goes.
    std::unique_ptr<CommitWorker> worker_;
};

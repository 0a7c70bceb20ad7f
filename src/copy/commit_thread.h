#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Where the slow half of a batch's commit runs (its flush and read-back),
// while the copy reads the next batch from the drive. One job at a time.
class CommitWorker {
public:
    virtual ~CommitWorker() = default;
    // Starts `job`; the one started before it has been waited for.
    virtual void start(std::function<void()> job) = 0;
    // Whether the job started last has ended, without waiting for it.
    virtual bool done() = 0;
    // Returns once the job started last has ended.
    virtual void wait() = 0;
};

// A thread of its own, started with the first job and joined on
// destruction, after the job in hand (no thread is ever left behind). A
// thread the system refuses (a limit of tasks) throws from `start`, and the
// job is not taken: nothing waits for it.
class CommitThread final : public CommitWorker {
public:
    // Starts the thread that runs `body`; tests pass one that fails.
    using Starter = std::function<std::thread(std::function<void()> body)>;

    explicit CommitThread(Starter starter = {}) : starter_(std::move(starter)) {}
    ~CommitThread() override;
    CommitThread(const CommitThread&) = delete;
    CommitThread& operator=(const CommitThread&) = delete;

    void start(std::function<void()> job) override;
    bool done() override;
    void wait() override;

private:
    void run();

    const Starter starter_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;   // guarded by mutex_; empty once taken
    bool busy_ = false;           // guarded by mutex_: a job given and not ended
    bool closing_ = false;        // guarded by mutex_
    std::thread thread_;
};

#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Bookkeeping of the program's worker threads (detection, copy, blink).
//
// Ownership, the same for every part of the copy core:
// - The program (whoever builds the CoreEnvironment) owns the one
//   WorkerThreads, closes the core, calls `wait_all` and only then drops it.
// - Core objects that start workers (DeviceList, Downloader through Device,
//   HID_DeviceInterface) borrow it as `WorkerThreads&` and never own a
//   share, so no worker can be the one that destroys it.
// - A worker keeps the object whose loop it runs alive through a shared
//   pointer, so whoever drops that object never waits for the thread; the
//   object may be destroyed on its own worker.
// No thread is ever killed: `wait_all` joins every worker.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads();   // waits for all workers

    // Runs `body` on a new thread that holds `owner` until `body` returns.
    template <typename T>
    void start(std::shared_ptr<T> owner, std::function<void(T&)> body)
    {
        start_thread([owner = std::move(owner), body = std::move(body)]() mutable {
            body(*owner);
            owner.reset();   // the object may die here, still on the worker
        });
    }

    // Joins every worker, including ones started while waiting.
    void wait_all();

    // Number of workers that have not finished yet.
    int running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> done;   // guarded by mutex_
    };

    void start_thread(std::function<void()> run);
    void reap_finished_locked(std::list<Worker>& finished);

    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

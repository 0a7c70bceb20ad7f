#pragma once

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The window's ticker: a thread that sleeps for one period and then emits
// update_signal, which is delivered to `callback` on the thread that
// created the ticker, in order. Destroying the ticker ends the sleep at
// once and waits for the thread; pending ticks are dropped with it.
class UpdateThread : public QThread {
    Q_OBJECT
public:
    explicit UpdateThread(std::function<void()> callback_func,
                          std::chrono::milliseconds sleep_duration = std::chrono::seconds(1),
                          QObject* parent = nullptr);
    ~UpdateThread() override;

    std::chrono::milliseconds sleep_duration() const { return sleep_duration_; }

signals:
    void update_signal();

protected:
    void run() override;

private:
    // Sleeps one period; returns false once the ticker is being destroyed.
    bool sleep_one_period();

    const std::chrono::milliseconds sleep_duration_;
    // Standard primitives rather than Qt's, so thread checkers see them.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;   // guarded by mutex_
};

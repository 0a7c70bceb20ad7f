#include "update_thread.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <utility>

UpdateThread::UpdateThread(std::function<void()> callback_func,
                           std::chrono::milliseconds sleep_duration, QObject* parent)
    : QThread(parent), sleep_duration_(sleep_duration)
{
    // The ticker object lives on the creating thread: queued delivery runs
    // the callback there, and ticks still queued die with this object.
    connect(this, &UpdateThread::update_signal, this,
            [callback = std::move(callback_func)]() { callback(); }, Qt::QueuedConnection);
}

UpdateThread::~UpdateThread()
{
    {
        QMutexLocker lock(&mutex_);
        stopping_ = true;
        wake_.wakeAll();
    }
    wait();
}

void UpdateThread::run()
{
    while (sleep_one_period())
        emit update_signal();
}

bool UpdateThread::sleep_one_period()
{
    QMutexLocker lock(&mutex_);
    QDeadlineTimer deadline(sleep_duration_.count());
    while (!stopping_ && !deadline.hasExpired())
        wake_.wait(&mutex_, deadline);
    return !stopping_;
}

#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <windows.h>

namespace {

std::atomic<bool> request_seen{false};
// Receives the queued call on the thread that made the catcher.
std::atomic<QObject*> receiver{nullptr};
std::function<void()>* callback = nullptr;   // set and cleared on that thread

BOOL WINAPI on_console_event(DWORD)
{
    request_seen = true;
    if (QObject* target = receiver.load())
        QMetaObject::invokeMethod(target, [] { if (callback && *callback) (*callback)(); },
                                  Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

// The console's Ctrl+C, Ctrl+Break and close events arrive on a thread of
// their own; the request is queued to the creating thread's event loop.
struct TerminationSignals::Catcher {
    QObject context;
    std::function<void()> on_request;

    explicit Catcher(std::function<void()> request) : on_request(std::move(request))
    {
        request_seen = false;
        callback = &on_request;
        receiver = &context;
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }

    ~Catcher()
    {
        SetConsoleCtrlHandler(on_console_event, FALSE);
        receiver = nullptr;
        callback = nullptr;
    }
};

TerminationSignals::TerminationSignals(std::function<void()> on_request)
    : catcher_(std::make_unique<Catcher>(std::move(on_request)))
{
}

TerminationSignals::~TerminationSignals() = default;

bool TerminationSignals::requested() const
{
    return request_seen;
}

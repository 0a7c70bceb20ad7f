/*
 * Turns SIGTERM, SIGINT and SIGHUP into a callback run by the Qt event loop, and into a flag that
 * requested() can read without that loop. The flag and the write descriptor belong to the process,
 * not to the object, so they serve one TerminationSignals at a time.
 */
#include "platform/termination_signals.h"

#include "platform/diagnostics.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int CAUGHT[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may only touch these: a flag and the pipe's write end.
std::atomic<bool> request_seen{false};
std::atomic<int> wake_fd{-1};

extern "C" void on_signal(int)
{
    // Set before the byte is written, so the callback that the byte wakes finds requested()
    // already true.
    request_seen = true;
    const int fd = wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
}

}  // namespace

// Self-pipe: the handler writes a byte, the event loop sees the read end
// become readable and calls back outside the signal context.
struct TerminationSignals::Catcher {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[sizeof CAUGHT / sizeof CAUGHT[0]];

    explicit Catcher(std::function<void()> on_request)
    {
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            diagnostics::print_line(QStringLiteral("Cannot catch termination signals: no pipe"));
            return;
        }
        // The pipe and notifier are ready before the handlers go in, so a signal caught from then
        // on has somewhere to go.
        wake_fd = fds[1];
        request_seen = false;
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated,
                         [this, on_request = std::move(on_request)] {
                             drain();
                             if (on_request)
                                 on_request();
                         });
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(CAUGHT); ++i)
            ::sigaction(CAUGHT[i], &action, &previous[i]);
    }

    ~Catcher()
    {
        // Without a pipe the handlers were never installed and `previous` was never filled, so
        // there is nothing to restore.
        if (fds[0] < 0)
            return;
        // Handlers go back before the pipe closes; otherwise a signal could write to a closed or
        // reused descriptor number.
        for (std::size_t i = 0; i < std::size(CAUGHT); ++i)
            ::sigaction(CAUGHT[i], &previous[i], nullptr);
        wake_fd = -1;
        notifier.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }

    void drain()
    {
        char buffer[64];
        // Reads until the non-blocking pipe is empty, so old bytes do not fire the notifier again.
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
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

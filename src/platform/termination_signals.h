#pragma once

#include <functional>
#include <memory>

// Turns the requests to end the program that come from outside it (SIGTERM,
// SIGINT and SIGHUP; a console's close events on Windows) into a call of
// `on_request` on the thread that created this object, from its event loop,
// so the program leaves through its ordinary exit path. `requested()` tells
// the same to a loop that runs without an event loop. One object at a time;
// the default handling comes back when it is destroyed.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> on_request = {});
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether a request has arrived since this object was made.
    bool requested() const;

private:
    struct Catcher;   // the platform's way of catching them
    std::unique_ptr<Catcher> catcher_;
};

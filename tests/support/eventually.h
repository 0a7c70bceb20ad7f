#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `condition` until it holds or a generous deadline passes; the
// deadline only matters on a failing run, so a loaded machine never makes a
// passing test fail.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

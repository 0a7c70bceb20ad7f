#pragma once

#include "device/copy_state.h"

#include <QString>

#include <chrono>
#include <functional>

// Byte progress of the file in hand as the window shows it beside the
// name, e.g. " — 412 / 1024 МБ, 31 МБ/с, ~20 с". Shown only for a file that
// has been in hand for `show_after` or longer: small files pass too quickly
// for figures to mean anything. Speed is the average since the file began.
class TransferFigures {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TransferFigures(std::chrono::milliseconds show_after = std::chrono::seconds(1),
                             Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Takes the state of one tick; returns the figures to show after the
    // name (empty text while there are none to show).
    QString update(const CopyState& state);
    // Forgets the file in hand (the unit went away).
    void reset();

    // "412 / 1024 МБ" style texts, for the figures and the tests.
    static QString amount(qint64 done, qint64 total);
    static QString speed(double bytes_per_second);
    static QString time_left(std::chrono::seconds left);

private:
    bool same_file(const CopyState& state) const;

    std::chrono::milliseconds show_after_;
    Clock clock_;
    QString filename_;
    bool verifying_ = false;
    qint64 total_ = -1;
    qint64 bytes_at_start_ = 0;
    std::chrono::steady_clock::time_point started_;
};

#pragma once

#include "device/copy_state.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <functional>

// Byte progress as the window shows it beside the name of the file in
// hand, e.g. " — 412 / 2048 МБ, 31 МБ/с, ~1 мин". Once the drive's total is
// known (after the count pass) the figures are the whole drive's: bytes
// done of all, the average rate since the drive's copy began and the time
// left for all of it. Before that, they are the file's own, shown only for
// a file in hand for `show_after` or longer: small files pass too quickly
// for figures to mean anything.
class TransferFigures {
    Q_DECLARE_TR_FUNCTIONS(TransferFigures)
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TransferFigures(std::chrono::milliseconds show_after = std::chrono::seconds(1),
                             Clock clock = [] { return std::chrono::steady_clock::now(); });

    // Takes the state of one tick; returns the figures to show after the
    // name (empty text while there are none to show).
    QString update(const CopyState& state);
    // Forgets the file and the drive in hand (the unit went away).
    void reset();

    // "412 / 1024 МБ" style texts, for the figures and the tests.
    static QString amount(qint64 done, qint64 total);
    static QString speed(double bytes_per_second);
    static QString time_left(std::chrono::seconds left);

private:
    // One measured stretch: bytes counted from `bytes_at_start` at `started`.
    struct Span {
        qint64 bytes_at_start = 0;
        std::chrono::steady_clock::time_point started;
    };

    bool same_file(const CopyState& state) const;
    QString drive_figures(const CopyState& state, std::chrono::steady_clock::time_point now);
    QString file_figures(const CopyState& state, std::chrono::steady_clock::time_point now);
    QString figures(qint64 done, qint64 total, const Span& span,
                    std::chrono::steady_clock::time_point now) const;

    std::chrono::milliseconds show_after_;
    Clock clock_;
    QString filename_;
    bool verifying_ = false;
    qint64 total_ = -1;
    Span file_;
    qint64 drive_total_ = -1;
    Span drive_;
};

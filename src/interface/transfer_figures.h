#pragma once

#include "device/copy_state.h"

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>

// Byte progress as the window shows it beside the name of the file in
// hand, e.g. " — 412 МБ / 2,0 ГБ, 31 МБ/с, ~1 мин". Once the drive's total
// is known (after the count pass) the figures are the whole drive's, which
// grow as the drive is read: bytes done of all, the rate over the last few
// seconds (a moving window) and the time left for all of it at that rate.
// While the copies are read back to check them, and before the total is
// known, they are the file's own, shown only for a file in hand for
// `show_after` or longer: small files pass too quickly for figures to mean
// anything. Sizes and numbers follow the default QLocale.
class TransferFigures {
    Q_DECLARE_TR_FUNCTIONS(TransferFigures)
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit TransferFigures(std::chrono::milliseconds show_after = std::chrono::seconds(1),
                             Clock clock = [] { return std::chrono::steady_clock::now(); },
                             std::chrono::milliseconds window = std::chrono::seconds(5));

    // Takes the state of one tick; returns the figures to show after the
    // name (empty text while there are none to show).
    QString update(const CopyState& state);
    // Forgets the file and the drive in hand (the unit went away).
    void reset();

    // Texts of the figures, for the figures and the tests.
    static QString size(qint64 bytes);
    static QString amount(qint64 done, qint64 total);
    static QString speed(double bytes_per_second);
    static QString time_left(std::chrono::seconds left);

private:
    struct Sample {
        qint64 bytes = 0;
        TimePoint at;
    };
    // Samples of one measured stretch (the drive's, or a file's own pass).
    struct Stretch {
        QString what;        // what is measured: file name and phase, or the drive
        qint64 total = -1;
        TimePoint started;
        std::deque<Sample> samples;
    };

    QString figures(const QString& what, qint64 done, qint64 total, TimePoint now);
    double rate(TimePoint now) const;

    std::chrono::milliseconds show_after_;
    Clock clock_;
    std::chrono::milliseconds window_;
    Stretch stretch_;
};

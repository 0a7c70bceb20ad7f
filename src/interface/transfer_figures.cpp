/*
 * Turns successive copy states into a progress text with bytes done, speed and time left. Each
 * update picks what to measure, the whole drive or one file in one phase, and figures adds a
 * sample to the current stretch or starts a new one when the subject changes. The speed comes from
 * the oldest and newest samples kept, so update has to be called regularly for it to mean
 * anything.
 */
#include "transfer_figures.h"

#include <QLocale>

#include <cmath>

TransferFigures::TransferFigures(std::chrono::milliseconds show_after, Clock clock,
                                 std::chrono::milliseconds window)
    : show_after_(show_after), clock_(std::move(clock)), window_(window)
{
}

QString TransferFigures::update(const CopyState& state)
{
    const auto now = clock_();
    // The check reads back copies already counted: its own figures move.
    if (state.drive_bytes_total > 0 && !state.verifying)
        return figures(QStringLiteral("\x01drive"), state.drive_bytes_done, state.drive_bytes_total, now);
    // The phase is part of the key, so reading a file back starts a new stretch instead of
    // continuing the samples of its copy.
    const QString what = (state.verifying ? QStringLiteral("\x01check ") : QStringLiteral("\x01copy "))
        + state.filename;
    if (state.file_bytes_total <= 0) {
        stretch_ = Stretch{what, state.file_bytes_total, now, {}};
        return QString();
    }
    return figures(what, state.file_bytes_done, state.file_bytes_total, now);
}

QString TransferFigures::figures(const QString& what, qint64 done, qint64 total, TimePoint now)
{
    // Fewer bytes than in the last sample mean the same subject began again; keeping the old
    // samples would give a negative speed.
    const bool restarted = !stretch_.samples.empty() && done < stretch_.samples.back().bytes;
    if (what != stretch_.what || total != stretch_.total || restarted)
        stretch_ = Stretch{what, total, now, {}};
    stretch_.samples.push_back(Sample{done, now});
    // The window keeps the newest sample at or before its start, so the
    // rate always spans at least the window once there is one.
    while (stretch_.samples.size() > 2 && now - stretch_.samples[1].at >= window_)
        stretch_.samples.pop_front();
    // The sample is stored before this test, so a speed is already measurable when the text first
    // appears.
    if (now - stretch_.started < show_after_)
        return QString();
    const double bytes_per_second = rate(now);
    QString text = QStringLiteral(" — ") + amount(done, total) + QStringLiteral(", ") + speed(bytes_per_second);
    if (bytes_per_second > 0 && done < total) {
        const double left = double(total - done) / bytes_per_second;
        // Rounded up: "~0 с" would read as already done.
        text += QStringLiteral(", ") + time_left(std::chrono::seconds(std::llround(std::ceil(left))));
    }
    return text;
}

double TransferFigures::rate(TimePoint now) const
{
    const Sample& first = stretch_.samples.front();
    const double seconds = std::chrono::duration<double>(now - first.at).count();
    // A lone sample taken just now spans no time; returning 0 avoids the division and makes
    // figures leave out the time left.
    if (seconds <= 0)
        return 0;
    return double(stretch_.samples.back().bytes - first.bytes) / seconds;
}

void TransferFigures::reset()
{
    stretch_ = Stretch{};
}

// One decimal below ten of a unit, none above: "9,5 МБ", "310 МБ", "1,0 ГБ".
QString TransferFigures::size(qint64 bytes)
{
    const QLocale locale;
    double value = double(qMax<qint64>(bytes, 0));
    while (value >= 1024)
        value /= 1024;
    // The loop only finds the leading number: 9961472 bytes give 9.5, hence one decimal. Plain
    // bytes below 1024 get none.
    const int decimals = value < 10 && bytes >= 1024 ? 1 : 0;
    return locale.formattedDataSize(bytes, decimals, QLocale::DataSizeTraditionalFormat);
}

QString TransferFigures::amount(qint64 done, qint64 total)
{
    return tr("%1 of %2").arg(size(done), size(total));
}

QString TransferFigures::speed(double bytes_per_second)
{
    return tr("%1/s").arg(size(std::llround(bytes_per_second)));
}

QString TransferFigures::time_left(std::chrono::seconds left)
{
    const QLocale locale;
    const long long s = left.count();
    if (s < 60)
        return tr("~%1 s").arg(locale.toString(s));
    // Minutes are rounded to the nearest: 89 s gives 1, 90 s gives 2. Minutes beside hours are cut
    // off instead.
    if (s < 3600)
        return tr("~%1 min").arg(locale.toString((s + 30) / 60));
    return tr("~%1 h %2 min").arg(locale.toString(s / 3600), locale.toString((s % 3600) / 60));
}

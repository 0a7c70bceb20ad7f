#include "transfer_figures.h"

#include <cmath>

namespace {

constexpr qint64 KIB = 1024;
constexpr qint64 MIB = 1024 * KIB;

QString unit_name(qint64 unit)
{
    return unit == MIB ? TransferFigures::tr("MB") : TransferFigures::tr("KB");
}

}  // namespace

TransferFigures::TransferFigures(std::chrono::milliseconds show_after, Clock clock)
    : show_after_(show_after), clock_(std::move(clock))
{
}

bool TransferFigures::same_file(const CopyState& state) const
{
    return state.filename == filename_ && state.verifying == verifying_
           && state.file_bytes_total == total_ && state.file_bytes_done >= file_.bytes_at_start;
}

QString TransferFigures::update(const CopyState& state)
{
    const auto now = clock_();
    if (state.drive_bytes_total > 0)
        return drive_figures(state, now);
    return file_figures(state, now);
}

QString TransferFigures::drive_figures(const CopyState& state, std::chrono::steady_clock::time_point now)
{
    if (state.drive_bytes_total != drive_total_ || state.drive_bytes_done < drive_.bytes_at_start) {
        drive_total_ = state.drive_bytes_total;
        drive_ = Span{state.drive_bytes_done, now};
    }
    return figures(state.drive_bytes_done, state.drive_bytes_total, drive_, now);
}

QString TransferFigures::file_figures(const CopyState& state, std::chrono::steady_clock::time_point now)
{
    if (!same_file(state)) {
        filename_ = state.filename;
        verifying_ = state.verifying;
        total_ = state.file_bytes_total;
        file_ = Span{state.file_bytes_done, now};
    }
    if (state.file_bytes_total <= 0)
        return QString();
    return figures(state.file_bytes_done, state.file_bytes_total, file_, now);
}

QString TransferFigures::figures(qint64 done, qint64 total, const Span& span,
                                 std::chrono::steady_clock::time_point now) const
{
    const auto measured = now - span.started;
    if (measured < show_after_)
        return QString();
    const double seconds = std::chrono::duration<double>(measured).count();
    const double rate = double(done - span.bytes_at_start) / seconds;
    QString text = QStringLiteral(" — ") + amount(done, total) + QStringLiteral(", ") + speed(rate);
    if (rate > 0 && done < total) {
        const double left = double(total - done) / rate;
        // Rounded up: "~0 с" would read as already done.
        text += QStringLiteral(", ") + time_left(std::chrono::seconds(std::llround(std::ceil(left))));
    }
    return text;
}

void TransferFigures::reset()
{
    filename_.clear();
    total_ = -1;
    drive_total_ = -1;
}

QString TransferFigures::amount(qint64 done, qint64 total)
{
    const qint64 unit = total >= MIB ? MIB : KIB;
    return QStringLiteral("%1 / %2 %3").arg(done / unit).arg((total + unit - 1) / unit).arg(unit_name(unit));
}

QString TransferFigures::speed(double bytes_per_second)
{
    const qint64 unit = bytes_per_second >= MIB ? MIB : KIB;
    return tr("%1 %2/s").arg(std::llround(bytes_per_second / double(unit))).arg(unit_name(unit));
}

QString TransferFigures::time_left(std::chrono::seconds left)
{
    const long long s = left.count();
    if (s < 60)
        return tr("~%1 s").arg(s);
    if (s < 3600)
        return tr("~%1 min").arg((s + 30) / 60);
    return tr("~%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

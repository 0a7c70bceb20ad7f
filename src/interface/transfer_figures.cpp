#include "transfer_figures.h"

#include <cmath>

namespace {

constexpr qint64 KIB = 1024;
constexpr qint64 MIB = 1024 * KIB;

QString unit_name(qint64 unit) { return unit == MIB ? QStringLiteral("МБ") : QStringLiteral("КБ"); }

}  // namespace

TransferFigures::TransferFigures(std::chrono::milliseconds show_after, Clock clock)
    : show_after_(show_after), clock_(std::move(clock))
{
}

bool TransferFigures::same_file(const CopyState& state) const
{
    return state.filename == filename_ && state.verifying == verifying_
           && state.file_bytes_total == total_ && state.file_bytes_done >= bytes_at_start_;
}

QString TransferFigures::update(const CopyState& state)
{
    const auto now = clock_();
    if (!same_file(state)) {
        filename_ = state.filename;
        verifying_ = state.verifying;
        total_ = state.file_bytes_total;
        bytes_at_start_ = state.file_bytes_done;
        started_ = now;
    }
    const auto in_hand = now - started_;
    if (state.file_bytes_total <= 0 || in_hand < show_after_)
        return QString();
    const double seconds = std::chrono::duration<double>(in_hand).count();
    const double rate = double(state.file_bytes_done - bytes_at_start_) / seconds;
    QString figures = QStringLiteral(" — ") + amount(state.file_bytes_done, state.file_bytes_total)
                      + QStringLiteral(", ") + speed(rate);
    if (rate > 0 && state.file_bytes_done < state.file_bytes_total) {
        const double left = double(state.file_bytes_total - state.file_bytes_done) / rate;
        // Rounded up: "~0 с" would read as already done.
        figures += QStringLiteral(", ") + time_left(std::chrono::seconds(std::llround(std::ceil(left))));
    }
    return figures;
}

void TransferFigures::reset()
{
    filename_.clear();
    total_ = -1;
}

QString TransferFigures::amount(qint64 done, qint64 total)
{
    const qint64 unit = total >= MIB ? MIB : KIB;
    return QStringLiteral("%1 / %2 %3").arg(done / unit).arg((total + unit - 1) / unit).arg(unit_name(unit));
}

QString TransferFigures::speed(double bytes_per_second)
{
    const qint64 unit = bytes_per_second >= MIB ? MIB : KIB;
    return QStringLiteral("%1 %2/с").arg(std::llround(bytes_per_second / double(unit))).arg(unit_name(unit));
}

QString TransferFigures::time_left(std::chrono::seconds left)
{
    const long long s = left.count();
    if (s < 60)
        return QStringLiteral("~%1 с").arg(s);
    if (s < 3600)
        return QStringLiteral("~%1 мин").arg((s + 30) / 60);
    return QStringLiteral("~%1 ч %2 мин").arg(s / 3600).arg((s % 3600) / 60);
}

#include "replica/rclone_process.h"

#include "platform/diagnostics.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Milliseconds between looks at a running rclone (its stats come twice a
// second; stopping is noticed within this).
constexpr int LOOK_MS = 100;

// What changes in a stats line only as the run gets on: not its clock, its
// speed or the time it expects to take.
QByteArray progress_figures(const QJsonObject& figures)
{
    QByteArray signature;
    for (const char* name : {"bytes", "checks", "transfers", "deletes", "deletedDirs", "renames", "totalBytes",
                             "totalChecks", "totalTransfers"})
        signature += QByteArray::number(figures.value(QLatin1String(name)).toDouble(), 'f', 0) + ' ';
    return signature;
}

// rclone's JSON log, read as it comes: its error lines, its stats (handed
// on), and whether the run got any further.
class LogReader {
public:
    LogReader(RcloneProcess::Result& result, const RcloneProcess::Stats& stats) : result_(result), stats_(stats) {}

    // True when the lines read now show progress.
    bool read(const QByteArray& more)
    {
        pending_ += more;
        bool progressed = false;
        int end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            progressed |= read_line(line);
        }
        return progressed;
    }
    void finish() { read("\n"); }

private:
    bool read_line(const QByteArray& line)
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty()) {
            if (!line.trimmed().isEmpty())
                result_.errors << QString::fromUtf8(line.trimmed());   // a fatal start-up line
            return false;
        }
        if (entry.value("level").toString() == QLatin1String("error"))
            result_.errors << entry.value("msg").toString().simplified();
        const QJsonObject figures = entry.value("stats").toObject();
        if (figures.isEmpty())
            return false;
        if (stats_) {
            StoreProgress progress;
            progress.bytes_done = static_cast<std::int64_t>(figures.value("bytes").toDouble());
            progress.bytes_total = static_cast<std::int64_t>(figures.value("totalBytes").toDouble());
            progress.bytes_per_second = static_cast<std::int64_t>(figures.value("speed").toDouble());
            const QJsonValue eta = figures.value("eta");
            progress.eta_seconds = eta.isDouble() ? int(std::lround(eta.toDouble())) : -1;
            stats_(progress);
        }
        const QByteArray now = progress_figures(figures);
        const bool changed = now != last_figures_;
        last_figures_ = now;
        return changed;
    }

    RcloneProcess::Result& result_;
    const RcloneProcess::Stats& stats_;
    QByteArray pending_;
    QByteArray last_figures_;
};

QString seconds_text(std::chrono::milliseconds limit)
{
    return QString::number(limit.count() / 1000.0);
}

// The first error line holding one of `words`; empty when none does.
QString says(const QStringList& errors, const std::vector<const char*>& words)
{
    for (const QString& error : errors)
        for (const char* word : words)
            if (error.contains(QLatin1String(word), Qt::CaseInsensitive))
                return error;
    return QString();
}

// The options every run takes before its own: the JSON log with periodic
// stats, no interactive prompts, one attempt (the replica's own backoff
// tries again) and the watch's time-outs.
QStringList common_options(const RcloneProcess::Watch& watch)
{
    const auto seconds = [](std::chrono::milliseconds limit) {
        return QString::number(std::max<std::int64_t>(1, (limit.count() + 999) / 1000)) + 's';
    };
    return {"--use-json-log", "--stats", "500ms", "--stats-log-level", "NOTICE", "--retries", "1",
            "--low-level-retries", "2", "--ask-password=false", "--timeout", seconds(watch.idle_limit),
            "--contimeout", seconds(std::min(watch.idle_limit, watch.connect_limit))};
}

// Until rclone runs; false when it could not be started, or was killed
// because it did not start within the watch's limit or was stopped meanwhile.
bool wait_started(QProcess& process, const RcloneProcess::Watch& watch, RcloneProcess::Result& result)
{
    QElapsedTimer waited;
    waited.start();
    while (!process.waitForStarted(LOOK_MS)) {
        if (process.state() == QProcess::NotRunning) {
            result.started = false;
            result.errors << QStringLiteral("rclone could not be started (%1): %2")
                                 .arg(RcloneProcess::program(), process.errorString());
            return false;
        }
        const bool stopped = watch.stopped && watch.stopped();
        if (stopped || waited.hasExpired(watch.start_limit.count())) {
            process.kill();
            process.waitForFinished(-1);
            result.started = false;
            result.start_stuck = true;
            if (stopped) {
                result.errors << QStringLiteral("rclone was stopped before it had started");
            } else {
                result.errors << QStringLiteral("rclone (%1) did not start within %2 ms: killed")
                                     .arg(RcloneProcess::program())
                                     .arg(waited.elapsed());
                diagnostics::print_line(result.errors.last());
            }
            return false;
        }
    }
    return true;
}

}  // namespace

RcloneProcess::Watch RcloneProcess::Watch::of(const Timing& timing, std::function<bool()> stopped)
{
    return Watch{std::move(stopped), timing.engine_start, timing.engine_stop, timing.engine_idle,
                 timing.engine_connect, timing.engine_silence};
}

QString RcloneProcess::program()
{
    const QString chosen = QProcessEnvironment::systemEnvironment().value("VELM_RCLONE");
    return chosen.isEmpty() ? QStringLiteral("rclone") : chosen;
}

RcloneProcess::Result RcloneProcess::run(const QStringList& args, const Stats& stats, const Watch& watch)
{
    Result result;
    QProcess process;
    process.setProgram(program());
    process.setArguments(common_options(watch) + args);
    process.start(QIODevice::ReadOnly);
    if (!wait_started(process, watch, result))
        return result;
    LogReader log(result, stats);
    QElapsedTimer since_progress;
    since_progress.start();
    QElapsedTimer since_asked;
    bool killed = false;
    for (;;) {
        const bool finished = process.waitForFinished(LOOK_MS);
        const QByteArray output = process.readAllStandardOutput();
        result.output += output;
        if (log.read(process.readAllStandardError()) || !output.isEmpty())
            since_progress.restart();
        if (finished || process.state() == QProcess::NotRunning)
            break;
        if (!since_asked.isValid() && !result.silent && since_progress.hasExpired(watch.silence_limit.count())) {
            // A remote that stopped answering holds rclone's request for
            // its own idle limit (minutes): said now instead.
            result.silent = true;
            result.errors << QStringLiteral("rclone made no progress for %1 s (the remote does not answer): stopped")
                                 .arg(seconds_text(watch.silence_limit));
        }
        if (!since_asked.isValid() && (result.silent || (watch.stopped && watch.stopped()))) {
            since_asked.start();
            process.terminate();   // the upload in hand is abandoned; S3 keeps no part of it
        } else if (!killed && since_asked.isValid() && since_asked.hasExpired(watch.stop_grace.count())) {
            // Its own ending can wait on a remote that no longer answers;
            // nothing it would still send is needed: what is not proven
            // stays queued.
            killed = true;
            diagnostics::print_line(QStringLiteral("rclone did not end within %1 ms of being stopped: killed")
                                        .arg(watch.stop_grace.count()));
            process.kill();
        }
    }
    log.finish();
    result.exit_code = process.exitStatus() == QProcess::NormalExit && !result.silent ? process.exitCode() : -1;
    return result;
}

std::optional<ReplicaFault> RcloneProcess::fault_of(const Result& result)
{
    using Code = ReplicaFault::Code;
    if (result.start_stuck)
        return ReplicaFault{Code::other, result.errors.join(' ')};
    if (result.silent)
        return ReplicaFault{Code::unreachable, result.errors.last()};
    if (!result.started)
        return ReplicaFault{Code::not_configured, result.errors.join(' ')};
    // The remote's own error codes and the system's words, most telling first.
    static const std::vector<std::pair<Code, std::vector<const char*>>> signs = {
        {Code::credentials, {"InvalidAccessKeyId", "SignatureDoesNotMatch", "AccessDenied",
                             "unable to authenticate", "permission denied", "Forbidden"}},
        {Code::quota, {"QuotaExceeded", "quota exceeded", "InsufficientStorage", "no space left"}},
        {Code::bucket_missing, {"NoSuchBucket", "bucket does not exist"}},
        {Code::not_configured, {"didn't find section in config", "not found in config", "config file"}},
        {Code::unreachable, {"connection refused", "no such host", "i/o timeout", "connection reset",
                             "timeout", "EOF", "network is unreachable", "dial tcp", "couldn't connect"}},
    };
    for (const auto& [code, words] : signs)
        if (const QString line = says(result.errors, words); !line.isEmpty())
            return ReplicaFault{code, line};
    return std::nullopt;
}

QString RcloneProcess::without_request_noise(QString detail)
{
    static const QRegularExpression ids(
        QStringLiteral("\\b(request ?id|host ?id|upload ?id|x-amz-request-id|x-amz-id-2)(\\s*[:=]\\s*)[^\\s,;\"]*"),
        QRegularExpression::CaseInsensitiveOption);
    // A URL's query holds the upload's id and the part's number.
    static const QRegularExpression query(QStringLiteral("(https?://[^\\s\"?]*)\\?[^\\s\"]*"));
    // "read tcp 127.0.0.1:41234->127.0.0.1:7480": the local port is new
    // with each connection.
    static const QRegularExpression local_port(QStringLiteral("(\\d+\\.\\d+\\.\\d+\\.\\d+|\\[[0-9A-Fa-f:]+\\]):\\d+->"));
    detail.replace(ids, QStringLiteral("\\1\\2"));
    detail.replace(query, QStringLiteral("\\1"));
    detail.replace(local_port, QStringLiteral("\\1->"));
    return detail;
}

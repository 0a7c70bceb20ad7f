/*
 * Runs one rclone command to its end and sorts what it wrote. run() polls the process on the
 * calling thread, collects standard output as it is and passes standard error to read_log_lines(),
 * which turns the JSON log into error lines and progress figures. fault_of() works on the finished
 * Result alone and derives the kind of fault from phrases in those error lines.
 */
#include "replica/rclone_process.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// Milliseconds between looks at a running rclone (its stats come twice a
// second; stopping is noticed within this).
constexpr int LOOK_MS = 100;

// Takes the whole lines out of `pending` and leaves a partial one for the next call, since a read
// can end in the middle of a JSON object.
void read_log_lines(QByteArray& pending, RcloneProcess::Result& result,
                    const RcloneProcess::Stats& stats)
{
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        // A line that is not a JSON object gives an empty one here, which is how plain text is
        // told from log entries.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.isEmpty()) {
            if (!line.trimmed().isEmpty())
                result.errors << QString::fromUtf8(line.trimmed());   // a fatal start-up line
            continue;
        }
        if (entry.value("level").toString() == QLatin1String("error"))
            result.errors << entry.value("msg").toString().simplified();
        const QJsonObject figures = entry.value("stats").toObject();
        if (!figures.isEmpty() && stats) {
            StoreProgress progress;
            progress.bytes_done = static_cast<std::int64_t>(figures.value("bytes").toDouble());
            progress.bytes_total = static_cast<std::int64_t>(figures.value("totalBytes").toDouble());
            progress.bytes_per_second = static_cast<std::int64_t>(figures.value("speed").toDouble());
            const QJsonValue eta = figures.value("eta");
            // An eta that is not a number becomes -1, for unknown; 41.6 becomes 42.
            progress.eta_seconds = eta.isDouble() ? int(std::lround(eta.toDouble())) : -1;
            stats(progress);
        }
    }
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

}  // namespace

QString RcloneProcess::program()
{
    const QString chosen = QProcessEnvironment::systemEnvironment().value("VELM_RCLONE");
    return chosen.isEmpty() ? QStringLiteral("rclone") : chosen;
}

RcloneProcess::Result RcloneProcess::run(const QStringList& args, const Stats& stats,
                                         const Stopped& stopped)
{
    Result result;
    QProcess process;
    process.setProgram(program());
    // The stats are logged at NOTICE because rclone's default level would hide them at their usual
    // one. Without the password option, an encrypted configuration could leave rclone waiting for
    // input that nobody gives.
    process.setArguments(QStringList{"--use-json-log", "--stats", "500ms", "--stats-log-level", "NOTICE",
                                     "--retries", "1", "--low-level-retries", "2", "--ask-password=false"}
                         + args);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.started = false;
        result.errors << QStringLiteral("rclone could not be started (%1): %2")
                             .arg(program(), process.errorString());
        return result;
    }
    QByteArray pending;
    bool asked_to_stop = false;
    for (;;) {
        const bool finished = process.waitForFinished(LOOK_MS);
        result.output += process.readAllStandardOutput();
        pending += process.readAllStandardError();
        read_log_lines(pending, result, stats);
        // waitForFinished() also returns false for a process that has already ended, so the state
        // is asked as well; otherwise the loop might not end.
        if (finished || process.state() == QProcess::NotRunning)
            break;
        if (!asked_to_stop && stopped && stopped()) {
            // Asked only once. The loop keeps running until the process is gone, so its last
            // output is still read.
            asked_to_stop = true;
            process.terminate();   // the upload in hand is abandoned; S3 keeps no part of it
        }
    }
    // Completes a last line that came without a newline; if there was none, the blank line is
    // skipped.
    pending += '\n';
    read_log_lines(pending, result, stats);
    // -1 stands for a process that crashed or was killed, where exitCode() has no meaning.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

std::optional<ReplicaFault> RcloneProcess::fault_of(const Result& result)
{
    using Code = ReplicaFault::Code;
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
    // The order of the groups decides, not that of the lines: "AccessDenied" in the third line
    // wins over "timeout" in the first. Broad words such as "EOF" therefore belong in the last
    // group.
    for (const auto& [code, words] : signs)
        if (const QString line = says(result.errors, words); !line.isEmpty())
            return ReplicaFault{code, line};
    // No known phrase was found, which does not mean success; the exit code and the error lines
    // still have to be looked at.
    return std::nullopt;
}

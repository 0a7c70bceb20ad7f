// The figures of a large file move while it is copied and checked: one
// 300 MB file copied for real, every step of its progress recorded as the
// core reports it, then shown as a drive read at 10 MB/s would show it at
// the window's ticks (the clock is the test's: nothing sleeps).

#include "device/downloader.h"
#include "no_convert_dir.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"
#include "support/temporary_working_directory.h"
#include "transfer_figures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr qint64 MIB = 1024 * 1024;
constexpr qint64 FILE_BYTES = 300 * MIB;
constexpr double DRIVE_RATE = 10e6;   // bytes per second of the throttled drive

// A file of varied bytes (no holes for the copy to skip).
bool write_file(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(int(MIB), '\0');
    for (qint64 written = 0; written < size; written += block.size()) {
        for (int i = 0; i < block.size(); i += 4096)
            block[i] = char((written / 4096 + i) & 0xff);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// What the window shows at one tick: the phase and the figures.
struct Shown {
    double at = 0;   // seconds since the copy began
    QString text;
};

}  // namespace

TEST(LiveFiguresTest, ALargeFilesFiguresChangeAtLeastEverySecondWhileCopiedAndChecked)
{
    TemporaryWorkingDirectory work;
    ASSERT_TRUE(work.isValid());
    const QString drive = work.filePath("drive");
    const QString no_convert = work.filePath("out/NoConvert");
    ASSERT_TRUE(QDir().mkpath(drive));
    ASSERT_TRUE(QDir().mkpath(no_convert));
    ASSERT_TRUE(NoConvertDir::set_no_convert(no_convert));
    ASSERT_TRUE(write_file(drive + "/REC_0103.MP4", FILE_BYTES));

    // Every step as reported, and the bytes the drive had moved by then.
    std::mutex mutex;
    std::vector<std::pair<qint64, CopyState>> steps;
    CopyOptions options;
    options.record_folder = work.filePath("records");
    options.copier.read_back = true;
    bool checking = false;   // under mutex: the check has begun
    options.progress_seen = [&](const CopyState& state) {
        std::lock_guard<std::mutex> lock(mutex);
        checking = checking || state.verifying;
        const qint64 moved = checking ? FILE_BYTES + state.file_bytes_done : state.drive_bytes_done;
        steps.emplace_back(moved, state);
    };
    WorkerThreads workers;
    auto downloader = Downloader::start(drive + "/", workers, {}, options);
    workers.wait_all();
    ASSERT_EQ(downloader->get_state().percent, 100) << downloader->get_state().error.toStdString();

    // The whole drive's bytes grow within the file, never back.
    qint64 last = -1;
    int copy_steps = 0;
    int check_steps = 0;
    for (const auto& [moved, state] : steps) {
        EXPECT_GE(moved, last);
        last = moved;
        (state.verifying ? check_steps : copy_steps) += 1;
        if (!state.verifying)
            EXPECT_EQ(state.drive_bytes_total, FILE_BYTES);
    }
    // At 10 MB/s both phases last 30 s: at least two steps a second.
    EXPECT_GE(copy_steps, 2 * 30);
    EXPECT_GE(check_steps, 2 * 30) << "the check is a phase of its own";

    // The window's ticks (Timing's default) over the throttled copy.
    const auto tick = Timing().tick;
    std::chrono::steady_clock::time_point now{};
    TransferFigures figures(1s, [&] { return now; });
    std::vector<Shown> shown;
    std::size_t next = 0;
    const double end = double(2 * FILE_BYTES) / DRIVE_RATE;
    for (double at = 0; at < end; at += std::chrono::duration<double>(tick).count()) {
        while (next + 1 < steps.size() && double(steps[next + 1].first) / DRIVE_RATE <= at)
            ++next;
        now = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(at)));
        const CopyState& state = steps[next].second;
        shown.push_back({at, (state.verifying ? QStringLiteral("check") : QStringLiteral("copy"))
                                 + figures.update(state)});
    }
    ASSERT_GT(shown.size(), 50u);   // a minute of ticks
    // Never the same for more than a second.
    std::size_t same_since = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (shown[i].text != shown[same_since].text)
            same_since = i;
        EXPECT_LE(shown[i].at - shown[same_since].at, 1.0)
            << "at " << shown[i].at << " s: " << shown[i].text.toStdString();
    }
    EXPECT_TRUE(shown.back().text.startsWith("check")) << shown.back().text.toStdString();
}

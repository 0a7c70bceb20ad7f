/*
 * Builds a small source tree and a destination under one temporary root, runs the copier over
 * them, and reads back the results. SetUp lays out the folders and writes conf.xml, a test fills
 * the source with put, and run_copy returns the state once the worker threads have finished. The
 * static helpers only inspect what is on disk or in captured output.
 */
#include "copy_test_tree.h"

#include "device/downloader.h"
#include "platform/worker_threads.h"

#include <QFile>

#include <algorithm>
#include <fstream>

void CopyTreeTest::SetUp()
{
    ASSERT_TRUE(work_.isValid());
    root_ = path_from_text(work_.path());
    source_ = root_ / "drive";
    destination_ = root_ / "out" / "NoConvert";
    records_ = root_ / "records";
    fs::create_directories(records_);
    fs::create_directories(source_);
    fs::create_directories(destination_);
    store_destination(destination_.string());
}

void CopyTreeTest::TearDown()
{
    std::error_code ignored;
    // Deletes the children one by one and leaves the root itself to work_.
    for (const auto& entry : fs::directory_iterator(root_, ignored))
        fs::remove_all(entry.path(), ignored);
}

void CopyTreeTest::put(const fs::path& base, const std::string& relative,
                       const std::string& content) const
{
    fs::path path = base / relative;
    if (!relative.empty() && relative.back() == '/') {
        fs::create_directories(path);
        return;
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void CopyTreeTest::store_destination(const std::string& text) const
{
    std::ofstream(root_ / "conf.xml", std::ios::trunc) << "<data><path>" << text << "</path></data>";
}

CopyState CopyTreeTest::run_copy() const
{
    return run_copy(CopyOptions{});
}

CopyState CopyTreeTest::run_copy(CopyOptions options, std::optional<FolderIdentity> identity) const
{
    WorkerThreads workers;
    // Only an empty record folder is filled in, so a test can still choose its own.
    if (options.record_folder.isEmpty())
        options.record_folder = text_from_path(records_);
    if (memory_destination_allowed_)
        options.copier.allow_memory_destination = true;
    // The options are moved away here, so both adjustments above must come first.
    auto downloader = Downloader::start(text_from_path(source_), workers, identity,
                                        std::move(options));
    // Without this wait the state could be read in the middle of the copy.
    workers.wait_all();
    return downloader->get_state();
}

CopyState CopyTreeTest::run_copy_capturing(std::string& out, CopyOptions options,
                                           std::optional<FolderIdentity> identity) const
{
    ::testing::internal::CaptureStdout();
    CopyState state = run_copy(std::move(options), identity);
    out = ::testing::internal::GetCapturedStdout();
    return state;
}

std::vector<std::string> CopyTreeTest::files_below(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            found.push_back(entry.path().lexically_relative(folder).string());
    // Directory iteration has no fixed order; sorting lets tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

int CopyTreeTest::line_count(const std::string& text)
{
    // Counts newlines, so "a\nb" gives 1: an unterminated last line is not counted.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> CopyTreeTest::listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Left unsorted on purpose: tests use the position in this list to predict which file is
    // copied when.
    return names;
}

std::string CopyTreeTest::read(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> CopyTreeTest::temporaries(const fs::path& folder)
{
    std::vector<fs::path> found;
    // The recursive iterator would throw on a missing folder.
    if (!fs::exists(folder))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The 27 characters are 6 for the prefix, 16 free ones and 5 for the suffix, which
        // therefore starts at 22. Checking the size first keeps substr within range.
        if (name.size() == 27 && name.rfind(".velm-", 0) == 0 && name.substr(22) == ".part")
            found.push_back(entry.path());
    }
    return found;
}

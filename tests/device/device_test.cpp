/*
 * Takes a Device through its whole life against a fake HID unit and real files in a temporary
 * directory: the red report, the copy on a worker thread, the green report and the closing of the
 * link. Building a Device sends red and starts the copy; the get_state call that sees the copy
 * complete is what sends green and closes. The tests rest on that split, watching the copy through
 * DeviceTestAccess when the end must not be signalled yet. Failures, early closing and
 * cancellation are then placed at chosen points, and the exact list of sent reports is compared.
 */
#include "device/device.h"
#include "device/downloader.h"
#include "device/hid_device/hid_device_interface.h"
#include "hid/report_text.h"
#include "platform/fake/fake_hid_facility.h"

#include <gtest/gtest.h>

#include "support/temporary_working_directory.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

using namespace report_text;
using Failure = FakeHidDevice::Failure;

// Readable names for the failure kind in test names and messages.
void PrintTo(Failure kind, std::ostream* os)
{
    *os << (kind == Failure::DeviceAccess ? "DeviceAccess" : "Runtime");
}
namespace fs = std::filesystem;

// Reaches the copy engine of a Device, to see progress and stop requests
// without going through get_state (which would signal the end).
class DeviceTestAccess {
public:
    // The result shares ownership, so a test can still question the downloader after its Device is
    // gone. It is null when no copy was started.
    static std::shared_ptr<Downloader> downloader(const Device& device)
    {
        return device.downloader_;
    }
};

namespace {

// The complete report lists a unit has received once red is shown and once green is shown. They
// are compared whole, so an extra, missing or repeated report fails a test.
const std::vector<std::string> SERVED = joined(START_UP, {RED, PREPARE});
const std::vector<std::string> ENDED = joined(SERVED, {GREEN, PREPARE});

using Tree = std::map<std::string, std::string>;   // relative path -> contents

void write_file(const fs::path& path, const std::string& contents)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// Reads in binary so that zero bytes and line ends compare exactly. A missing file reads as an
// empty string, so a missing copy is noticed only if the expected contents are not empty.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        root_ = fs::path(temp_.path().toStdString());
        source_ = root_ / "drive";
        destination_ = root_ / "dest" / "NoConvert";
        fs::create_directories(source_);
        fs::create_directories(destination_);
        // The copy takes its destination from this file, so it has to be in place before serve()
        // starts a copy thread.
        write_file(root_ / "conf.xml",
                   "<data><path>" + destination_.string() + "</path></data>");
    }

    // Members are destroyed in reverse order, so temp_ would be removed before the destructor of
    // workers_ could wait. Waiting here keeps the directory in place until the last copy thread
    // has finished.
    void TearDown() override
    {
        workers_.wait_all();   // copy threads read conf.xml from the working directory
    }

    void make_tree(const Tree& tree)
    {
        for (const auto& [relative, contents] : tree)
            write_file(source_ / relative, contents);
    }

    // The link is opened first, which sends the start-up reports, and the Device constructor then
    // sends red. When this returns, the unit has received SERVED and the copy has been started,
    // unless cancel_ was raised.
    std::unique_ptr<Device> serve()
    {
        auto link = HID_DeviceInterface::open(unit_, timing_, workers_);
        return std::make_unique<Device>(link, QString::fromStdString(source_.string() + "/"),
                                        timing_, workers_, cancel_);
    }

    // Waits for the copy to finish without asking the Device.
    static bool copy_finished(const Device& device)
    {
        auto downloader = DeviceTestAccess::downloader(device);
        // A Device without a downloader gives false at once instead of waiting for a copy that was
        // never started.
        return downloader &&
               eventually([&] { return downloader->get_state().percent == 100; });
    }

    std::vector<std::string> sent() const { return hex(unit_->reports()); }

    WorkerThreads workers_;   // destroyed last: waits for the copy threads
    StopSignal cancel_;
    Timing timing_ = Timing::scaled_to(std::chrono::milliseconds(20));
    FakeHidFacility facility_;
    std::shared_ptr<FakeHidDevice> unit_ = facility_.attach("/dev/hidraw3");
    TemporaryWorkingDirectory temp_;
    fs::path root_, source_, destination_;
};

// From plug-in to green, for drives with and without files to copy.
struct DriveCase {
    const char* name;
    Tree tree;
    std::vector<std::string> copied;
};

void PrintTo(const DriveCase& c, std::ostream* os)
{
    *os << c.name;
}

class WholeServiceTest : public DeviceTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(WholeServiceTest, RedCopyGreenOnceThenSilence)
{
    make_tree(GetParam().tree);
    auto device = serve();
    // No query has been made yet, so these reports come from opening the link and building the
    // Device alone.
    EXPECT_EQ(sent(), SERVED);
    EXPECT_TRUE(device->is_equal(unit_));

    // Polling is part of the sequence and not just waiting: the query that first reports 100 also
    // sends green and closes the link, so ENDED can be checked right after it.
    ASSERT_TRUE(eventually([&] { return device->get_state().percent == 100; }));
    EXPECT_EQ(sent(), ENDED);
    EXPECT_TRUE(device->is_download_ended());
    EXPECT_TRUE(device->is_closed());
    EXPECT_FALSE(unit_->is_open());

    // Once the end is signalled, further queries and close() must leave the unit alone; a second
    // green would make the report list longer than ENDED.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(device->get_state().percent, 100);
    device->close();
    EXPECT_EQ(sent(), ENDED);
    // Closing after the end must not count as stopping the copy.
    EXPECT_FALSE(DeviceTestAccess::downloader(*device)->is_stopped());

    for (const std::string& relative : GetParam().copied)
        EXPECT_EQ(read_file(destination_ / relative), GetParam().tree.at(relative)) << relative;
}

// An empty drive and one with only ignored names still go through red and green and reach 100
// percent. The contents of b.bin are given with a length of 4 because they start with a zero byte,
// which would otherwise end the string at once.
INSTANTIATE_TEST_SUITE_P(
    Drives, WholeServiceTest,
    ::testing::Values(
        DriveCase{"SmallTree",
                  {{"a.txt", "alpha"}, {"sub/b.bin", std::string("\0\1\2\3", 4)},
                   {"sub/deeper/c.txt", "gamma gamma"}},
                  {"a.txt", "sub/b.bin", "sub/deeper/c.txt"}},
        DriveCase{"Empty", {}, {}},
        DriveCase{"OnlyIgnoredNames", {{"lost+found/x", "x"}, {"personal.id", "id"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class RedFailureTest : public DeviceTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(RedFailureTest, ClosesTheLinkThrowsAndStartsNoCopy)
{
    make_tree({{"a.txt", "alpha"}});
    auto link = HID_DeviceInterface::open(unit_, timing_, workers_);
    // The failure is armed after the link is open, so the start-up reports pass and the first
    // write to fail is the red report.
    unit_->fail_next_writes(1, GetParam());
    const QString letter = QString::fromStdString(source_.string() + "/");
    if (GetParam() == Failure::DeviceAccess)
        EXPECT_THROW(Device(link, letter, timing_, workers_, cancel_), DeviceAccessError);
    else
        EXPECT_THROW(Device(link, letter, timing_, workers_, cancel_), HidRuntimeError);
    // The constructor has thrown, so no Device exists to close the link later; it must already be
    // closed here, or the unit would stay open.
    EXPECT_FALSE(link->is_opened());
    EXPECT_FALSE(unit_->is_open());
    EXPECT_EQ(sent(), START_UP);
    EXPECT_EQ(workers_.running(), 0);
    EXPECT_TRUE(fs::is_empty(destination_));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RedFailureTest,
                         ::testing::Values(Failure::DeviceAccess, Failure::Runtime));

// A failure while signalling the end, at the green report or at the close.
struct EndFailureCase {
    const char* name;
    // Called when the copy is complete but before the first query, so the armed failure meets the
    // green report or the close that follows it.
    std::function<void(FakeHidDevice&)> arm;
    bool first_query_throws;
    bool link_left_open;
};

void PrintTo(const EndFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class EndFailureTest : public DeviceTest, public ::testing::WithParamInterface<EndFailureCase> {};

TEST_P(EndFailureTest, RuntimeErrorsEndAnywayAccessErrorsAreRetried)
{
    const EndFailureCase& c = GetParam();
    make_tree({{"a.txt", "alpha"}});
    auto device = serve();
    ASSERT_TRUE(copy_finished(*device));
    c.arm(*unit_);

    if (c.first_query_throws) {
        // An access error leaves the end unsignalled, so the next query sends green again. The
        // failed write adds nothing to the report list, which is why the list still equals ENDED
        // exactly.
        EXPECT_THROW(device->get_state(), DeviceAccessError);
        EXPECT_FALSE(device->is_download_ended());
        EXPECT_EQ(device->get_state().percent, 100);   // tried again
        EXPECT_EQ(sent(), ENDED);
    } else {
        EXPECT_EQ(device->get_state().percent, 100);
        EXPECT_EQ(device->get_state().percent, 100);
    }
    EXPECT_TRUE(device->is_download_ended());
    // A runtime error at green ends the service before the link is closed, so it stays open until
    // close() below. An error in the close itself still leaves the link counted as closed.
    EXPECT_EQ(device->is_closed(), !c.link_left_open);
    device->close();
    EXPECT_TRUE(device->is_closed());
    EXPECT_FALSE(unit_->is_open());
    EXPECT_FALSE(DeviceTestAccess::downloader(*device)->is_stopped());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EndFailureTest,
    ::testing::Values(
        EndFailureCase{"RuntimeAtGreen",
                       [](FakeHidDevice& d) { d.fail_next_writes(1, Failure::Runtime); }, false,
                       true},
        EndFailureCase{"RuntimeAtClose",
                       [](FakeHidDevice& d) { d.fail_next_closes(1, Failure::Runtime); }, false,
                       false},
        EndFailureCase{"AccessAtGreen",
                       [](FakeHidDevice& d) { d.fail_next_writes(1, Failure::DeviceAccess); },
                       true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, RuntimeErrorAtGreenSendsNothingMore)
{
    make_tree({{"a.txt", "alpha"}});
    auto device = serve();
    ASSERT_TRUE(copy_finished(*device));
    unit_->fail_next_writes(1, Failure::Runtime);
    // The first query meets the error and counts as the end, and the later ones must not try green
    // again, so the list stays at SERVED.
    for (int i = 0; i < 3; ++i)
        device->get_state();
    EXPECT_EQ(sent(), SERVED);
}

// close() stops the copy only while the end has not been signalled.
struct CloseCase {
    const char* name;
    std::function<void(DeviceTest&, Device&)> before_close;
    bool stops_copy;
    std::vector<std::string> reports;
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

// The cases below call copy_finished from lambdas outside the class, where the protected member of
// DeviceTest could not be reached.
class CloseTest : public DeviceTest, public ::testing::WithParamInterface<CloseCase> {
public:
    using DeviceTest::copy_finished;
};

TEST_P(CloseTest, StopsTheCopyOnlyBeforeTheEnd)
{
    make_tree({{"a.txt", "alpha"}, {"b/c.txt", "c"}});
    auto device = serve();
    GetParam().before_close(*this, *device);
    device->close();
    // What decides is whether the end was signalled, not whether the files are copied. In
    // CopyDoneButUnseen the copy stands at 100 percent, but no query has seen it, so close() still
    // requests a stop and green is never sent.
    EXPECT_EQ(DeviceTestAccess::downloader(*device)->is_stopped(), GetParam().stops_copy);
    EXPECT_TRUE(device->is_closed());
    EXPECT_FALSE(unit_->is_open());
    EXPECT_NO_THROW(device->close());
    EXPECT_EQ(sent(), GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CloseTest,
    ::testing::Values(
        CloseCase{"RightAfterStart", [](DeviceTest&, Device&) {}, true, SERVED},
        CloseCase{"CopyDoneButUnseen",
                  [](DeviceTest&, Device& d) { ASSERT_TRUE(CloseTest::copy_finished(d)); },
                  true, SERVED},
        CloseCase{"AfterTheEnd",
                  [](DeviceTest&, Device& d) {
                      // A failed assertion returns from this lambda only; the checks in the test
                      // body would still run.
                      ASSERT_TRUE(eventually([&] { return d.get_state().percent == 100; }));
                  },
                  false, ENDED}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancellation before or during the red wait: no copy starts, and the
// constructor returns with the cancellation, not after the full wait.
struct CancelCase {
    const char* name;
    bool before_construction;
};

void PrintTo(const CancelCase& c, std::ostream* os)
{
    *os << c.name;
}

class CancelTest : public DeviceTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, CancelledRedWaitStartsNoCopy)
{
    make_tree({{"a.txt", "alpha"}});
    // The wait is far longer than the test should take, so the constructor can return in good time
    // only if the cancellation cuts it short.
    timing_.copy_wait = std::chrono::minutes(10);
    auto link = HID_DeviceInterface::open(unit_, timing_, workers_);
    if (GetParam().before_construction)
        cancel_.raise();
    std::unique_ptr<Device> device;
    // The constructor blocks during the red wait, so it runs on a thread of its own while this one
    // watches the reports and raises the signal.
    std::thread builder([&] {
        device = std::make_unique<Device>(link, QString::fromStdString(source_.string() + "/"),
                                          timing_, workers_, cancel_);
    });
    // Once the full count has arrived, red has been sent. This holds for BeforeConstruction too: a
    // signal raised early skips the wait and the copy but not the red report.
    ASSERT_TRUE(eventually([&] { return unit_->reports().size() == SERVED.size(); }));
    // In the BeforeConstruction case the signal is already up, so raising it twice has to be
    // harmless.
    cancel_.raise();
    builder.join();
    // The builder thread has been joined, so device can be read here without a lock.
    ASSERT_TRUE(device);
    EXPECT_EQ(DeviceTestAccess::downloader(*device), nullptr);
    EXPECT_EQ(workers_.running(), 0);
    // With no downloader there is no progress to report, so the query gives 0 and must not signal
    // an end; the report list below stays at SERVED.
    EXPECT_EQ(device->get_state().percent, 0);
    EXPECT_TRUE(link->is_opened()) << "closing is the owner's business";
    EXPECT_NO_THROW(device->close());
    EXPECT_FALSE(unit_->is_open());
    EXPECT_EQ(sent(), SERVED);
    EXPECT_TRUE(fs::is_empty(destination_));
}

INSTANTIATE_TEST_SUITE_P(Moments, CancelTest,
                         ::testing::Values(CancelCase{"DuringTheWait", false},
                                           CancelCase{"BeforeConstruction", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, DroppingADeviceStopsItsCopyAndClosesTheLink)
{
    make_tree({{"a.txt", "alpha"}});
    auto device = serve();
    // Taken before the reset so that the downloader outlives the Device and can still be asked
    // whether it was told to stop.
    auto downloader = DeviceTestAccess::downloader(*device);
    device.reset();
    EXPECT_TRUE(downloader->is_stopped());
    EXPECT_FALSE(unit_->is_open());
    // Dropping the Device is not a completed service, so no green report may follow.
    EXPECT_EQ(sent(), SERVED);
}

}  // namespace

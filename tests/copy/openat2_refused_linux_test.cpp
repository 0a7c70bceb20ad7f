// The drive walked where a seccomp filter refuses openat2 with ENOSYS, as
// systemd's RestrictSUIDSGID= does to the station's unit: every entry is
// classified as the kernel's own walk beneath the root classifies it, and
// the copy reaches every file. The filter holds for this whole program.

#include "copy_test_tree.h"

#include "copy/temporaries_format.h"
#include "device/tree_walker.h"
#include "platform/file_system.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>

namespace {

void refuse_openat2()
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot install the seccomp filter");
}

class Openat2Refused : public ::testing::Environment {
public:
    void SetUp() override { refuse_openat2(); }
};
const auto* const refused = ::testing::AddGlobalTestEnvironment(new Openat2Refused);

// What the walk told of each route.
class Classifying : public TreeVisitor {
public:
    explicit Classifying(bool opens) : opens_(opens) {}
    bool opens_files() const override { return opens_; }
    void file(const SourceEntry* entry, const fs::path&, const std::string& route,
              const EntryFacts& facts) override
    {
        told[route] = "file " + std::to_string(entry ? entry->facts().size : facts.size);
    }
    void unreadable(const std::string& route, const std::string& reason) override
    {
        told[route] = "unreadable: " + reason;
    }
    void enter_folder(const fs::path&) override {}
    void leave_folder() override {}
    void outside(const std::string& route) override { told[route] = "outside"; }
    bool stopped() const override { return false; }

    std::map<std::string, std::string> told;

private:
    const bool opens_;
};

class Openat2RefusedTest : public CopyTreeTest {
protected:
    void SetUp() override
    {
        CopyTreeTest::SetUp();
        ASSERT_EQ(::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0), -1);
        ASSERT_EQ(errno, ENOSYS) << "the filter does not refuse openat2";
    }
    void TearDown() override
    {
        if (!covered_.empty())
            ::umount2(covered_.c_str(), MNT_DETACH);
        CopyTreeTest::TearDown();
    }
    void link(const std::string& target, const std::string& at) const
    {
        fs::create_symlink(target, source_ / at);
    }
    fs::path covered_;
};

}  // namespace

TEST_F(Openat2RefusedTest, EachEntryIsClassifiedAsBeneathTheRootWithTheCountAndTheCopyAlike)
{
    put(source_, "DCIM/A.MP4", "aaaa");
    put(source_, "DCIM/sub/B.MP4", "bb");
    link("../A.MP4", "DCIM/sub/up_to_a");
    link("DCIM/A.MP4", "a_link");
    link("/etc", "absolute");
    link("../..", "climbing");
    link("DCIM/../../x", "climbing_back");
    link("nowhere", "dangling");
    link("looping", "looping");
    std::map<std::string, std::string> expected = {
        {"DCIM/A.MP4", "file 4"},      {"DCIM/sub/B.MP4", "file 2"}, {"DCIM/sub/up_to_a", "file 4"},
        {"a_link", "file 4"},          {"absolute", "outside"},      {"climbing", "outside"},
        {"climbing_back", "outside"},
    };
    if (::geteuid() == 0) {
        put(source_, "covered/C.MP4", "c");
        ASSERT_EQ(::mount("tmpfs", (source_ / "covered").c_str(), "tmpfs", 0, "size=1m"), 0);
        covered_ = source_ / "covered";
        expected["covered"] = "unreadable: another file system is mounted over it, hiding what the drive holds there";
    }
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "copying" : "counting");
        SourceFolder root = SourceFolder::open_root(source_);
        TreeWalker walker(root, 1000);
        Classifying visitor(opens);
        walker.walk(visitor);
        EXPECT_EQ(visitor.told, expected);
    }
}

// The station's drive as it was found under its unit: one folder of files.
TEST_F(Openat2RefusedTest, ADriveOfOneFolderIsCopiedWhole)
{
    put(source_, "DCIM/REC_0001.MP4", "recording 1");
    put(source_, "DCIM/REC_0002.MP4", "recording 2");
    const CopyState state = run_copy();
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(files_below(destination_), files_below(source_));
    EXPECT_EQ(read(destination_ / "DCIM/REC_0002.MP4"), "recording 2");
}

// A temporary left in a folder of NoConvert by a copy that was killed is
// swept by the next copy all the same.
TEST_F(Openat2RefusedTest, ALeftoverInAFolderOfNoConvertIsSwept)
{
    const std::string leftover = "DCIM/.velm-0123456789abcdef.part";
    put(destination_, leftover, "left by a crash");
    const fs::path list = Downloader::temporaries_list_of(text_from_path(records_), destination_);
    fs::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary) << temporaries_format::line_of(leftover) << '\n';
    put(source_, "clip.mp4", "clip");

    const CopyState state = run_copy();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_FALSE(fs::exists(destination_ / leftover)) << "the leftover was not swept";
}

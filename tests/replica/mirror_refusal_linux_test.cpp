// A mirror folder must be another place than NoConvert: on real folders,
// NoConvert itself, a symlink to it, a bind mount of it or of a folder in
// it (as root), a folder inside it and one that holds it are refused when added and again
// at each insertion, which then never turns green and says why.
#include "replica/replica_offload.h"

#include "no_convert_dir.h"
#include "replica/mirror_place.h"
#include "replica/replica_target.h"
#include "support/eventually.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

struct MirrorCase {
    const char* label;
    // Makes the mirror beside the test's NoConvert `no_convert` under `root`.
    std::function<fs::path(const fs::path& root, const fs::path& no_convert)> make;
    MirrorPlace place;
    ReplicaFault::Code code;
    const char* words;   // of the printed line
};

fs::path linked(const fs::path& root, const fs::path& to, const char* name)
{
    fs::create_directory_symlink(to, root / name);
    return root / name;
}

// A bind mount of NoConvert, undone when the test ends.
class BindMount {
public:
    bool bind(const fs::path& source, const fs::path& at)
    {
        fs::create_directories(at);
        if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        at_ = at;
        return true;
    }
    ~BindMount() { unmount(); }
    void unmount()
    {
        if (!at_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
        at_.clear();
    }
    const std::string& error() const { return error_; }

private:
    fs::path at_;
    std::string error_;
};

}  // namespace

class MirrorRefusalTest : public ReplicaOffloadTest {
protected:
    void SetUp() override
    {
        ReplicaOffloadTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "a bind mount needs root";
        fs::create_directories(destination_ / "bound-source");
        for (const auto& [source, at] : {std::pair{destination_, root_ / "bound"},
                                         std::pair{destination_ / "bound-source", root_ / "bound-inside"},
                                         std::pair{destination_.parent_path(), root_ / "bound-above"}}) {
            if (!bound_[at].bind(source, at))
                GTEST_SKIP() << "cannot bind-mount a folder here: " << bound_[at].error();
        }
    }
    // Before the trees go: their removal must not reach through the mount.
    void TearDown() override
    {
        for (auto& [at, mount] : bound_)
            mount.unmount();
        ReplicaOffloadTest::TearDown();
    }

    static std::vector<MirrorCase> cases()
    {
        using Code = ReplicaFault::Code;
        return {
            {"NoConvert itself", [](const fs::path&, const fs::path& nc) { return nc; }, MirrorPlace::same,
             Code::mirror_is_no_convert, "is the NoConvert folder"},
            {"NoConvert with a trailing slash and a dot",
             [](const fs::path&, const fs::path& nc) { return fs::path(nc.string() + "/./"); }, MirrorPlace::same,
             Code::mirror_is_no_convert, "is the NoConvert folder"},
            {"a symlink to it", [](const fs::path& root, const fs::path& nc) { return linked(root, nc, "link"); },
             MirrorPlace::same, Code::mirror_is_no_convert, "is the NoConvert folder"},
            {"a bind mount of it", [](const fs::path& root, const fs::path&) { return root / "bound"; },
             MirrorPlace::same, Code::mirror_is_no_convert, "is the NoConvert folder"},
            {"a folder inside it",
             [](const fs::path&, const fs::path& nc) {
                 fs::create_directories(nc / "mirror");
                 return nc / "mirror";
             },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a folder not made yet inside it", [](const fs::path&, const fs::path& nc) { return nc / "later/m"; },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a folder inside its bind mount",
             [](const fs::path& root, const fs::path&) {
                 fs::create_directories(root / "bound/sub");
                 return root / "bound/sub";
             },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a bind mount of a folder inside it", [](const fs::path& root, const fs::path&) { return root / "bound-inside"; },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a folder not made yet in a bind mount of a folder inside it",
             [](const fs::path& root, const fs::path&) { return root / "bound-inside/later"; },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a bind mount of the folder that holds it",
             [](const fs::path& root, const fs::path&) { return root / "bound-above"; }, MirrorPlace::holds,
             Code::mirror_holds_no_convert, "holds the NoConvert folder"},
            {"a symlink to a folder inside it",
             [](const fs::path& root, const fs::path& nc) {
                 fs::create_directories(nc / "deep");
                 return linked(root, nc / "deep", "deep-link");
             },
             MirrorPlace::inside, Code::mirror_in_no_convert, "lies inside the NoConvert folder"},
            {"a folder that holds it", [](const fs::path&, const fs::path& nc) { return nc.parent_path(); },
             MirrorPlace::holds, Code::mirror_holds_no_convert, "holds the NoConvert folder"},
            {"the root folder", [](const fs::path&, const fs::path&) { return fs::path("/"); },
             MirrorPlace::holds, Code::mirror_holds_no_convert, "holds the NoConvert folder"},
        };
    }

    void write_conf_with(const fs::path& mirror) const
    {
        std::ofstream(root_ / "conf.xml", std::ios::trunc)
            << "<data><path>" << destination_.string() << "</path><replica>" << mirror.string()
            << "</replica></data>";
    }

    void clear(const fs::path& mirror) const
    {
        std::error_code ignored;
        if (fs::is_symlink(mirror, ignored))
            fs::remove(mirror, ignored);
        for (const char* made : {"mirror", "deep", "sub", "later"})
            fs::remove_all(destination_ / made, ignored);
    }

    std::map<fs::path, BindMount> bound_;
};

TEST_F(MirrorRefusalTest, EachPlaceIsFoundByFileIdentity)
{
    for (const MirrorCase& mirror_case : cases()) {
        const fs::path mirror = mirror_case.make(root_, destination_);
        EXPECT_EQ(mirror_place(mirror, destination_), mirror_case.place) << mirror_case.label;
        clear(mirror);
    }
    fs::create_directories(root_ / "mirror");
    EXPECT_EQ(mirror_place(root_ / "mirror", destination_), MirrorPlace::apart);
    EXPECT_EQ(mirror_place(root_ / "NoConvert2", destination_), MirrorPlace::apart);
}

TEST_F(MirrorRefusalTest, AddingSuchAMirrorIsRefusedWithItsReasonAndAnotherPlaceIsTaken)
{
    for (const MirrorCase& mirror_case : cases()) {
        SCOPED_TRACE(mirror_case.label);
        const fs::path mirror = mirror_case.make(root_, destination_);
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(NoConvertDir::add_replica(text_from_path(mirror)));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("is refused: it " + std::string(mirror_case.words)), std::string::npos) << out;
        EXPECT_TRUE(NoConvertDir::get_replication().replicas.isEmpty());
        clear(mirror);
    }
    fs::create_directories(root_ / "mirror");
    EXPECT_TRUE(NoConvertDir::add_replica(text_from_path(root_ / "mirror")));
}

// conf.xml may name one anyway (an older program, NoConvert moved since):
// the insertion is held from green with the reason on screen and in a line.
TEST_F(MirrorRefusalTest, AnInsertionWithSuchAMirrorNeverTurnsGreenAndSaysWhy)
{
    put(source_, "DCIM/a.mp4", "video");
    start_replicator();
    for (const MirrorCase& mirror_case : cases()) {
        SCOPED_TRACE(mirror_case.label);
        const fs::path mirror = mirror_case.make(root_, destination_);
        write_conf_with(mirror);
        ::testing::internal::CaptureStdout();
        auto downloader = start_offload();
        const bool held = eventually([&] { return downloader->get_state().replica.awaited; });
        const CopyState state = downloader->get_state();
        downloader->stop();   // unplugged
        const CopyState ended = wait_for_end(downloader);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(held) << out;
        EXPECT_EQ(state.replica.fault.code, mirror_case.code);
        EXPECT_EQ(state.replica.target, text_from_path(mirror));
        EXPECT_LT(state.percent, 100);
        EXPECT_LT(ended.percent, 100);
        EXPECT_EQ(result_of(ended.record_path).rfind("error: A replica cannot take", 0), 0u)
            << "the record of an insertion never green says: " << result_of(ended.record_path);
        EXPECT_NE(out.find("is refused: it " + std::string(mirror_case.words)), std::string::npos) << out;
        EXPECT_EQ(read(destination_ / "DCIM/a.mp4"), "video");   // the local copy is made all the same
        clear(mirror);
    }
}

// A good mirror beside a refused one: its files still go, the unit is
// still never green.
TEST_F(MirrorRefusalTest, AGoodMirrorBesideARefusedOneIsServedAndGreenStillWaits)
{
    put(source_, "a.txt", "a");
    fs::create_directories(root_ / "mirror");
    std::ofstream(root_ / "conf.xml", std::ios::trunc)
        << "<data><path>" << destination_.string() << "</path><replica>" << (root_ / "mirror").string()
        << "</replica><replica>" << (root_ / "bound").string() << "</replica></data>";
    start_replicator();
    auto downloader = start_offload();
    ASSERT_TRUE(eventually([&] { return downloader->get_state().replica.awaited; }));
    ASSERT_TRUE(eventually([&] { return fs::exists(root_ / "mirror/a.txt"); }));
    const CopyState state = downloader->get_state();
    EXPECT_EQ(state.replica.fault.code, ReplicaFault::Code::mirror_is_no_convert);
    EXPECT_LT(state.percent, 100);
    downloader->stop();
    EXPECT_LT(wait_for_end(downloader).percent, 100);
}

// A folder's name is never read as a connection string.
TEST(MirrorName, AFolderIsShownAsItIsWhateverItsName)
{
    EXPECT_EQ(replica_target::shown("/srv/mirror,copy:2"), QStringLiteral("/srv/mirror,copy:2"));
    EXPECT_EQ(replica_target::without_secrets("/srv/m,key=x:y"), QStringLiteral("/srv/m,key=x:y"));
    EXPECT_FALSE(replica_target::refusal("/srv/m,key=x:y", "/srv/NoConvert"));
}

/*
 * Mounts a scratch file system for a test and takes it down again. A tmpfs is mounted directly;
 * the other kinds are built in layers: a tmpfs for the image, the formatted image, a loop device
 * on it, and the mount on top. The members at_, loop_ and images_ record which layers exist, and
 * unmount() reads them to undo the layers from the top down. Failures come back as text, so the
 * caller can skip its test.
 */
#include "mounted_file_system.h"

#include <fstream>

#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Runs a shell command; its trimmed standard output, or nothing on failure.
bool run(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    std::string text;
    std::array<char, 256> buffer {};
    while (std::fgets(buffer.data(), buffer.size(), pipe))
        text += buffer.data();
    // The output is handed over even when the command fails, so callers have to go by the returned
    // status.
    int status = ::pclose(pipe);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (output)
        *output = text;
    return status == 0;
}

bool has_tool(const std::string& tool)
{
    return run("command -v " + tool);
}

}  // namespace

MountedFileSystem::~MountedFileSystem()
{
    unmount();
}

const char* MountedFileSystem::name(Kind kind)
{
    switch (kind) {
    case Kind::tmpfs: return "tmpfs";
    case Kind::ext4: return "ext4";
    case Kind::exfat: return "exFAT";
    case Kind::failing_ext4: return "FailingExt4";
    case Kind::ntfs: return "NTFS3G";
    }
    return "unknown";
}

std::string MountedFileSystem::mount(Kind kind, const fs::path& at)
{
    if (::geteuid() != 0)
        return "mounting needs root";
    fs::create_directories(at);
    if (kind == Kind::tmpfs) {
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64m") != 0)
            return "cannot mount a tmpfs here";
        // Set only once the mount has succeeded, so unmount() never detaches something this object
        // did not mount.
        at_ = at;
        return "";
    }
    return mount_image(kind, at);
}

std::string MountedFileSystem::mount_image(Kind kind, const fs::path& at)
{
    const bool exfat = kind == Kind::exfat;
    const bool ntfs = kind == Kind::ntfs;
    const std::string mkfs = exfat ? "mkfs.exfat" : ntfs ? "mkntfs" : "mkfs.ext4";
    if (!has_tool(mkfs) || !has_tool("losetup") || (exfat && !has_tool("mount.exfat-fuse"))
        || (ntfs && !has_tool("ntfs-3g")))
        return mkfs + ", losetup" + (exfat ? " or mount.exfat-fuse (exfat-fuse)" : "")
             + (ntfs ? " or ntfs-3g" : "") + " missing: tools/install-deps.sh installs them";
    // The image folder is a sibling of the mount point, for example "mnt.images" beside "mnt", so
    // mounting over `at` does not hide it.
    images_ = at.string() + ".images";
    fs::create_directories(images_);
    // A failing image has room for its empty file system only.
    const char* room = kind == Kind::failing_ext4 ? "size=3m" : "size=80m";
    if (::mount("tmpfs", images_.c_str(), "tmpfs", 0, room) != 0) {
        // Forget the folder, or unmount() would try to detach a tmpfs that was never mounted
        // there.
        images_.clear();
        return "cannot mount a tmpfs for the image";
    }
    const std::string image = (images_ / "fs.img").string();
    const std::string format = exfat ? "mkfs.exfat " + image
                             : ntfs  ? "mkntfs -q -F -Q " + image
                                     : "mkfs.ext4 -q -F -E lazy_itable_init=1,lazy_journal_init=1 "
                                           "-O ^has_journal " + ext4_options + " " + image;
    // truncate makes a sparse file, so a 48 MiB image fits even in the 3 MiB tmpfs as long as few
    // blocks are written. A failure from here on leaves the lower layers recorded for unmount() or
    // the destructor to remove.
    if (!run("truncate -s 48M " + image) || !run(format))
        return "cannot make the " + std::string(name(kind)) + " image";
    if (!run("losetup -f --show " + image, &loop_)) {
        // run() may have stored output despite failing; clearing it keeps unmount() from detaching
        // a device that was not obtained.
        loop_.clear();
        return "no free loop device";
    }
    // NTFS-3G as UDisks2 mounts it: with Windows' rules for names.
    const std::string mount_command = exfat ? "mount.exfat-fuse " + loop_ + " " + at.string()
                                    : ntfs  ? "ntfs-3g -o windows_names " + loop_ + " " + at.string()
                                            : "mount " + loop_ + " " + at.string();
    if (!run(mount_command))
        return "cannot mount the " + std::string(name(kind)) + " image (no kernel support?)";
    at_ = at;
    return "";
}

void MountedFileSystem::unmount()
{
    // Top layer first: the file system uses the loop device, which in turn holds the image open in
    // the tmpfs. Each field is cleared after its step, so a second call, such as the destructor's
    // after an explicit unmount, does nothing.
    if (!at_.empty())
        ::umount2(at_.c_str(), MNT_DETACH);
    at_.clear();
    if (!loop_.empty())
        run("losetup -d " + loop_);
    loop_.clear();
    if (!images_.empty())
        ::umount2(images_.c_str(), MNT_DETACH);
    images_.clear();
}

long long MountedFileSystem::device_flushes() const
{
    if (loop_.empty())
        return -1;
    // For "/dev/loop3" this reads /sys/block/loop3/stat.
    std::ifstream stat("/sys/block/" + fs::path(loop_).filename().string() + "/stat");
    long long field = -1;
    // Each pass overwrites field, leaving the 16th value at the end; a line with fewer fields
    // fails the stream and gives -1 below.
    for (int i = 0; i < 16 && stat >> field; ++i) {
    }
    return stat ? field : -1;
}

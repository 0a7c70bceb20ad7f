#pragma once

#include <filesystem>
#include <ostream>
#include <string>

// A file system mounted by the test (as root) on a folder of its own, and
// unmounted again. Images live in a tmpfs the object mounts first, so a
// test never leaves a loop image or a mount behind even when it fails.
class MountedFileSystem {
public:
    enum class Kind {
        tmpfs,
        ext4,         // loop-mounted image
        exfat,        // loop image through FUSE: case-insensitive, no O_TMPFILE
        failing_ext4, // loop image on a full tmpfs: write-back fails
        ntfs          // loop image through NTFS-3G with Windows' rules for names
    };

    MountedFileSystem() = default;
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;
    ~MountedFileSystem();

    // Mounts a file system of `kind` on `at` (created). Empty on success,
    // else the reason the test should be skipped.
    std::string mount(Kind kind, const std::filesystem::path& at);
    // Unmounts whatever it mounted; also done when destroyed.
    void unmount();

    // The loop device beneath a loop-mounted file system ("/dev/loopN").
    const std::string& device() const { return loop_; }
    // More options for mkfs.ext4 (say "-I 256 -L name"), before mount().
    std::string ext4_options;

    // The image beneath a loop-mounted file system: what its disk holds.
    std::filesystem::path image() const { return images_ / "fs.img"; }
    // Flush requests the loop device beneath has completed so far (its
    // block statistics' 16th field); -1 where there is none.
    long long device_flushes() const;

    static const char* name(Kind kind);
    static bool is_case_insensitive(Kind kind) { return kind == Kind::exfat; }
    static bool keeps_holes(Kind kind) { return kind != Kind::exfat; }

private:
    std::string mount_image(Kind kind, const std::filesystem::path& at);

    std::filesystem::path at_;
    std::filesystem::path images_;
    std::string loop_;
};

// Parameterised tests print the file system's name, not its number.
inline void PrintTo(MountedFileSystem::Kind kind, std::ostream* out)
{
    *out << MountedFileSystem::name(kind);
}

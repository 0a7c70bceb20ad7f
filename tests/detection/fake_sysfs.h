#pragma once

#include <QTemporaryDir>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// A miniature sysfs shown at /sys to this test process alone, so that the
// facilities read it through libudev as they read the real one: devices
// under devices/ (each with its uevent and subsystem link), class links
// under class/block/ and class/hidraw/, USB devices with idVendor/idProduct.
// The process gets a mount namespace of its own the first time; that needs
// root (available() tells), and must happen before any thread starts.
class FakeSysfs {
public:
    using path = std::filesystem::path;

    FakeSysfs() : root_(dir_.path().toStdString())
    {
        std::filesystem::create_directories(root_ / "devices");
        mounted_ = own_mount_namespace()
            && ::mount(root_.c_str(), "/sys", nullptr, MS_BIND, nullptr) == 0;
    }

    ~FakeSysfs()
    {
        if (mounted_)
            ::umount2("/sys", MNT_DETACH);
    }

    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    bool available() const { return mounted_; }
    static const char* unavailable_reason()
    {
        return "needs root to show a fake sysfs at /sys in a mount namespace of its own";
    }

    // The path of a directory under devices/ as libudev reports it.
    std::string device_path(const std::string& dir) const { return "/sys/devices/" + dir; }

    void mark_usb_device(const std::string& dir)
    {
        const path device = root_ / "devices" / dir;
        make_device(device, "usb", "usb_device");
        write(device / "idVendor", "0781\n");
        write(device / "idProduct", "5567\n");
    }

    void add_disk(const std::string& name, const std::string& parent, bool removable_flag = false)
    {
        const path disk = root_ / "devices" / parent / "block" / name;
        make_device(disk, "block", "disk");
        write(disk / "removable", removable_flag ? "1\n" : "0\n");
        link("block", name, disk);
    }

    void add_partition(const std::string& disk_name, const std::string& name)
    {
        const path disk = std::filesystem::canonical(root_ / "class" / "block" / disk_name);
        make_device(disk / name, "block", "partition");
        write(disk / name / "partition", "1\n");
        link("block", name, disk / name);
    }

    // A hidraw node of the HID device `hid_device` (a directory under
    // devices/, below the USB interface).
    void add_hidraw(const std::string& node, const std::string& hid_device)
    {
        const path device = root_ / "devices" / hid_device;
        const path class_dir = device / "hidraw" / node;
        make_device(class_dir, "hidraw", "");
        std::filesystem::create_directory_symlink(relative_to(device, class_dir), class_dir / "device");
        link("hidraw", node, class_dir);
    }

private:
    static bool own_mount_namespace()
    {
        static const bool done = [] {
            if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
                return false;
            // The fake is bound at /sys here only; tmpfs is not sysfs, which
            // libudev checks unless told not to.
            setenv("SYSTEMD_DEVICE_VERIFY_SYSFS", "0", 1);
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return done;
    }

    static void write(const path& file, const std::string& text) { std::ofstream(file) << text; }

    // The kernel's links are relative, so they resolve below /sys.
    static path relative_to(const path& target, const path& link_dir)
    {
        return std::filesystem::relative(target, link_dir);
    }

    // libudev takes a directory under devices/ for a device when it holds a
    // uevent file; its subsystem is the name its subsystem link points to.
    void make_device(const path& dir, const std::string& subsystem, const std::string& type)
    {
        std::filesystem::create_directories(dir);
        write(dir / "uevent", type.empty() ? std::string() : "DEVTYPE=" + type + "\n");
        const path target = root_ / (subsystem == "usb" ? "bus" : "class") / subsystem;
        std::filesystem::create_directories(target);
        if (!std::filesystem::is_symlink(dir / "subsystem"))
            std::filesystem::create_directory_symlink(relative_to(target, dir), dir / "subsystem");
    }

    void link(const char* device_class, const std::string& name, const path& target)
    {
        const path dir = root_ / "class" / device_class;
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory_symlink(relative_to(target, dir), dir / name);
    }

    QTemporaryDir dir_;
    path root_;
    bool mounted_ = false;
};

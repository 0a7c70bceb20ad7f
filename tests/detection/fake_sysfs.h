#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

// A miniature sysfs: devices under devices/, class links under
// class/block/ and class/hidraw/, USB devices marked by idVendor/idProduct.
class FakeSysfs {
public:
    using path = std::filesystem::path;

    FakeSysfs() : root_(dir_.path().toStdString()) {}

    std::string root() const { return root_.string(); }

    // The canonical path of a directory under devices/, as the facilities
    // report it.
    std::string device_path(const std::string& dir) const
    {
        return std::filesystem::canonical(root_ / "devices" / dir).string();
    }

    void mark_usb_device(const std::string& dir)
    {
        std::filesystem::create_directories(root_ / "devices" / dir);
        write(root_ / "devices" / dir / "idVendor", "0781\n");
        write(root_ / "devices" / dir / "idProduct", "5567\n");
    }

    void add_disk(const std::string& name, const std::string& parent, bool removable_flag = false)
    {
        const path disk = root_ / "devices" / parent / "block" / name;
        std::filesystem::create_directories(disk);
        write(disk / "removable", removable_flag ? "1\n" : "0\n");
        link("block", name, disk);
    }

    void add_partition(const std::string& disk_name, const std::string& name)
    {
        const path disk = std::filesystem::canonical(root_ / "class" / "block" / disk_name);
        std::filesystem::create_directories(disk / name);
        write(disk / name / "partition", "1\n");
        link("block", name, disk / name);
    }

    // A hidraw node of the HID device `hid_device` (a directory under
    // devices/, below the USB interface).
    void add_hidraw(const std::string& node, const std::string& hid_device)
    {
        const path device = root_ / "devices" / hid_device;
        const path class_dir = device / "hidraw" / node;
        std::filesystem::create_directories(class_dir);
        std::filesystem::create_directory_symlink(device, class_dir / "device");
        link("hidraw", node, class_dir);
    }

private:
    static void write(const path& file, const char* text) { std::ofstream(file) << text; }

    void link(const char* device_class, const std::string& name, const path& target)
    {
        std::filesystem::create_directories(root_ / "class" / device_class);
        std::filesystem::create_directory_symlink(target, root_ / "class" / device_class / name);
    }

    QTemporaryDir dir_;
    path root_;
};

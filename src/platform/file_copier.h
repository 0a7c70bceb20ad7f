#pragma once

#include <filesystem>
#include <memory>

// Copies one regular file's contents over a target, atomically: the data
// goes to a temporary beside the target, which is renamed over the target
// only once complete. Any failure throws std::system_error, removes the
// temporary and leaves an earlier target untouched. Nothing is synced here;
// the caller makes the whole destination durable once at the end.
class FileCopier {
public:
    FileCopier();
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    void copy(const std::filesystem::path& from, const std::filesystem::path& to);

    // Fixed temporary name used for `target`, so a leftover is reused.
    static std::filesystem::path temporary_for(const std::filesystem::path& target);

private:
    struct Engine;   // the platform's way of moving the data
    std::unique_ptr<Engine> engine_;
};

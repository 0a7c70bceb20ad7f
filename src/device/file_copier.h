#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

// Copies one regular file's contents over a target, atomically: the data
// goes to a temporary beside the target, which is renamed over the target
// only once complete. Any failure throws std::system_error, removes the
// temporary and leaves an earlier target untouched. Nothing is synced here;
// the caller makes the whole destination durable once at the end.
class FileCopier {
public:
    FileCopier();

    void copy(const std::filesystem::path& from, const std::filesystem::path& to);

    // Fixed temporary name used for `target`, so a leftover is reused.
    static std::filesystem::path temporary_for(const std::filesystem::path& target);

private:
    enum class Method { copy_file_range, sendfile, read_write };

    void copy_data(int in, int out, std::uint64_t size, const std::filesystem::path& to);
    bool try_copy_file_range(int in, int out, std::uint64_t& left);
    bool try_sendfile(int in, int out, std::uint64_t& left);
    void read_write(int in, int out, std::uint64_t& left);

    Method method_ = Method::copy_file_range;   // downgraded once it fails
    std::unique_ptr<char[]> buffer_;             // for the read/write fallback
};

#include "platform/file_system_place.h"

// No bind mounts: a folder's identity and its resolved path tell it all.
std::optional<FileSystemPlace> file_system_place(const std::filesystem::path&)
{
    return std::nullopt;
}

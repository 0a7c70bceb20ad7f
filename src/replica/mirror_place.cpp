#include "replica/mirror_place.h"

#include "platform/file_system.h"
#include "platform/file_system_place.h"

#include <optional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder with its links resolved, as far as it exists.
fs::path resolved(const fs::path& folder)
{
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(folder, error), error);
    path = (error ? folder : path).lexically_normal();
    // "/srv/NoConvert/" is "/srv/NoConvert".
    return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

// The identities of the folder's existing ancestors, the folder's own
// first (absent when the folder itself does not exist).
std::vector<std::optional<FolderIdentity>> identities_upwards(const fs::path& folder)
{
    std::vector<std::optional<FolderIdentity>> identities;
    for (fs::path at = folder;; at = at.parent_path()) {
        identities.push_back(folder_identity(at));
        if (at == at.parent_path() || at.empty())
            break;
    }
    return identities;
}

bool among(const std::optional<FolderIdentity>& identity,
           const std::vector<std::optional<FolderIdentity>>& identities, std::size_t from)
{
    if (!identity)
        return false;
    for (std::size_t i = from; i < identities.size(); ++i)
        if (identities[i] == identity)
            return true;
    return false;
}

// For a NoConvert folder that cannot be looked at: by the paths alone.
MirrorPlace by_path(const fs::path& mirror, const fs::path& no_convert)
{
    if (mirror == no_convert)
        return MirrorPlace::same;
    const auto starts_with = [](const fs::path& path, const fs::path& prefix) {
        auto p = path.begin();
        for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
            if (p == path.end() || *p != *q)
                return false;
        return true;
    };
    if (starts_with(mirror, no_convert))
        return MirrorPlace::inside;
    return starts_with(no_convert, mirror) ? MirrorPlace::holds : MirrorPlace::apart;
}

// A bind mount of a folder inside NoConvert (or of one that holds it)
// has its own identity: where both lie in their file system tells.
MirrorPlace by_place_in_file_system(const fs::path& mirror, const fs::path& no_convert)
{
    const std::optional<FileSystemPlace> mirror_place = file_system_place(mirror);
    const std::optional<FileSystemPlace> no_convert_place = file_system_place(no_convert);
    if (!mirror_place || !no_convert_place || mirror_place->device != no_convert_place->device)
        return MirrorPlace::apart;
    return by_path(mirror_place->path, no_convert_place->path);
}

}  // namespace

MirrorPlace mirror_place(const fs::path& mirror, const fs::path& no_convert)
{
    const fs::path mirror_path = resolved(mirror);
    const fs::path no_convert_path = resolved(no_convert);
    const std::vector<std::optional<FolderIdentity>> mirror_up = identities_upwards(mirror_path);
    const std::vector<std::optional<FolderIdentity>> no_convert_up = identities_upwards(no_convert_path);
    const std::optional<FolderIdentity> no_convert_identity = no_convert_up.front();
    if (!no_convert_identity)
        return by_path(mirror_path, no_convert_path);
    if (mirror_up.front() == no_convert_identity)
        return MirrorPlace::same;
    if (among(no_convert_identity, mirror_up, 1))
        return MirrorPlace::inside;
    if (among(mirror_up.front(), no_convert_up, 1))
        return MirrorPlace::holds;
    return by_place_in_file_system(mirror_path, no_convert_path);
}

/*
 * Derives a temporary name from the target's, in the same folder.
 */
#include "platform/file_copier.h"

#include <functional>
#include <string>

namespace {

constexpr std::size_t NAME_MAX_BYTES = 255;
const std::string TEMP_SUFFIX = ".velm-part";

}  // namespace

std::filesystem::path FileCopier::temporary_for(const std::filesystem::path& target)
{
    std::string name = "." + target.filename().string() + TEMP_SUFFIX;
    // Dot and suffix add 11 bytes, so names above 244 bytes are hashed instead.
    if (name.size() > NAME_MAX_BYTES)
        name = ".velm-" + std::to_string(std::hash<std::string>{}(target.filename().string()))
             + TEMP_SUFFIX;
    return target.parent_path() / name;
}

#include "platform/windows/windows_destination.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder at `route` beneath `root` when every folder on the way is a
// real one (no link, no junction); empty otherwise.
fs::path folder_beneath(const fs::path& root, const std::string& route)
{
    fs::path folder = root;
    if (route.empty())
        return folder;
    for (const fs::path& name : win32_route_path(route)) {
        if (name == L"." || name == L"..")
            return {};
        folder /= name;
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
            || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return {};
    }
    return folder;
}

bool is_gone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes the plain file at `path`, never what a link there leads to.
// False when it may still stand (it could not be opened or removed).
bool remove_plain_file(const fs::path& path)
{
    const Win32Handle file(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, SHARE_ALL,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
    if (!file.is_valid()) {
        const DWORD error = ::GetLastError();
        // A folder does not open without backup semantics: no temporary of
        // ours either, never removed.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
        return is_gone(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return true;   // not a temporary of ours: never removed
    return delete_held(file.get());
}

}  // namespace

// The temporaries list's leftovers and its file on Windows.

bool WindowsDestination::remove_leftover(const std::string& folder, const std::string& name)
{
    const fs::path where = folder_beneath(tree.path(), folder);
    return where.empty() || remove_plain_file(where / win32_route_path(name));
}

std::string WindowsDestination::read_list(const fs::path& list)
{
    const Win32Handle file(::CreateFileW(win32_long_path(list).c_str(), GENERIC_READ, SHARE_ALL,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_valid())
        return {};
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

void WindowsDestination::write_list(const fs::path& list, const std::string& text, bool append)
{
    std::error_code ignored;
    fs::create_directories(list.parent_path(), ignored);
    const std::string subject = "the list of temporaries " + win32_path_text(list);
    const fs::path target = append ? list : fs::path(list.native() + L".new");
    {
        const Win32Handle file(::CreateFileW(win32_long_path(target).c_str(),
                                             append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                             nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.is_valid())
            throw_win32_error(::GetLastError(), "cannot write", subject);
        if (!write_all(file.get(), text.data(), text.size()) || !::FlushFileBuffers(file.get()))
            throw_win32_error(::GetLastError(), "cannot write", subject);
    }
    if (!append
        && !::MoveFileExW(win32_long_path(target).c_str(), win32_long_path(list).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_win32_error(::GetLastError(), "cannot write", subject);
}

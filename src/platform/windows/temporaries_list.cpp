#include "platform/windows/temporaries_list.h"

#include "copy/temporaries_format.h"
#include "platform/windows/destination_tree.h"
#include "platform/windows/win32_io.h"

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

TemporariesList::TemporariesList(fs::path file)
    : file_(std::move(file))
{
}

void TemporariesList::remove_leftovers(const fs::path& root)
{
    if (file_.empty())
        return;
    const std::string text = read();
    if (text.empty())
        return;   // nothing was left: no list, or an empty one
    std::vector<std::string> kept;   // still there: tried again next time
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string route = temporaries_format::route_of(text.substr(start, end - start));
        const auto [folder, name] = temporaries_format::split(route);
        start = end + 1;
        if (!temporaries_format::looks_like_temporary(name))
            continue;
        const fs::path where = folder_beneath(root, folder);
        if (!where.empty() && !remove_plain_file(where / win32_route_path(name)))
            kept.push_back(route);
    }
    write(kept, false);
}

std::string TemporariesList::reserve(const DestinationFolder& folder)
{
    return names_.reserve(folder.route, [this](const std::vector<std::string>& routes, bool replace) {
        write(routes, !replace);
    });
}

void TemporariesList::release(const DestinationFolder& folder, const std::string& name)
{
    names_.release(joined_route(folder.route, name));
}

void TemporariesList::compact()
{
    if (const std::optional<std::vector<std::string>> in_hand = names_.settle())
        write(*in_hand, false);
}

std::string TemporariesList::read() const
{
    const Win32Handle file(::CreateFileW(win32_long_path(file_).c_str(), GENERIC_READ, SHARE_ALL,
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

// Written and flushed before the names are used; a list that cannot be
// written stops the copy, since a crash would then leave files nobody
// removes. A whole list replaces the old one at once (a crash in between
// leaves the one or the other, never neither).
void TemporariesList::write(const std::vector<std::string>& routes, bool append)
{
    if (file_.empty())
        return;
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    const std::string subject = "the list of temporaries " + win32_path_text(file_);
    const fs::path target = append ? file_ : fs::path(file_.native() + L".new");
    {
        const Win32Handle file(::CreateFileW(win32_long_path(target).c_str(),
                                             append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                             nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.is_valid())
            throw_win32_error(::GetLastError(), "cannot write", subject);
        std::string text;
        for (const std::string& route : routes)
            text += temporaries_format::line_of(route) + '\n';
        if (!write_all(file.get(), text.data(), text.size()) || !::FlushFileBuffers(file.get()))
            throw_win32_error(::GetLastError(), "cannot write", subject);
    }
    if (!append
        && !::MoveFileExW(win32_long_path(target).c_str(), win32_long_path(file_).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_win32_error(::GetLastError(), "cannot write", subject);
}

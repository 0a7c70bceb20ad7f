/*
 * Gives each test a fresh source and destination folder in a temporary directory, with raw Win32
 * helpers to write, read and inspect what is there. The helpers take ordinary paths and pass them
 * through win32_long_path right before the system call. A test prepares files, runs the copier
 * through copy or copy_and_finish, then compares contents, names, times or identities. A failed
 * ASSERT in a free helper ends only that helper, so the calling test runs on.
 */
#include "windows_copy_fixture.h"

#include "platform/windows/win32_handle.h"

namespace fs = std::filesystem;

// Byte i is seed + (i * 7) % 23, so with 'a' the data starts a, h, o, v, f and repeats every 23
// bytes. As 4096 is no multiple of 23, neighbouring chunks of that size differ and swapped ones
// show up.
QByteArray pattern(std::size_t size, char seed)
{
    QByteArray data(static_cast<int>(size), '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[static_cast<int>(i)] = static_cast<char>(seed + i * 7 % 23);
    return data;
}

void write_file(const fs::path& path, const QByteArray& data)
{
    const Win32Handle file(::CreateFileW(win32_long_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.is_valid()) << path << ": " << ::GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(file.get(), data.constData(), static_cast<DWORD>(data.size()), &put, nullptr));
    ASSERT_EQ(put, static_cast<DWORD>(data.size()));
}

QByteArray read_file(const fs::path& path)
{
    const Win32Handle file(::CreateFileW(win32_long_path(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that cannot be opened gives this marker, while an empty file gives an empty array.
    if (!file.is_valid())
        return "<unreadable>";
    QByteArray data;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        data.append(buffer, static_cast<int>(got));
    return data;
}

void make_folder(const fs::path& path)
{
    ASSERT_TRUE(::CreateDirectoryW(win32_long_path(path).c_str(), nullptr)) << path;
}

bool stands(const fs::path& path)
{
    return ::GetFileAttributesW(win32_long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::set<std::wstring> names_in(const fs::path& folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((win32_long_path(folder) / L"*").c_str(), &found);
    // A missing folder gives an empty set, just as an empty folder does.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.insert(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

namespace {

Win32Handle open_attributes(const fs::path& path, DWORD access)
{
    // Without backup semantics CreateFileW opens files but no folders.
    return Win32Handle(::CreateFileW(win32_long_path(path).c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

FILETIME modified_time(const fs::path& path)
{
    const Win32Handle file = open_attributes(path, FILE_READ_ATTRIBUTES);
    FILETIME written{};
    // EXPECT, because ASSERT does not compile in a function that returns a value. On failure the
    // time stays zero.
    EXPECT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &written)) << path;
    return written;
}

void set_modified_time(const fs::path& path, const FILETIME& time)
{
    const Win32Handle file = open_attributes(path, FILE_WRITE_ATTRIBUTES);
    // The two nulls leave the creation and access times as they were.
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time)) << path;
}

FolderIdentity identity_of(const fs::path& path)
{
    const Win32Handle file = open_attributes(path, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(::GetFileInformationByHandle(file.get(), &info)) << path;
    return win32_file_id(info);
}

CopierSettings small_steps()
{
    CopierSettings settings;
    settings.batch_files = 4;
    settings.batch_bytes = 1 << 20;
    // At this size 10,000 bytes make three chunks: 4096, 4096 and 1808.
    settings.chunk_bytes = 4096;
    return settings;
}

void WindowsCopierTest::SetUp()
{
    ASSERT_TRUE(work_.isValid());
    work_path_ = path_from_text(work_.path());
    source_ = work_path_ / "source";
    destination_ = work_path_ / "NoConvert";
    fs::create_directories(source_);
    fs::create_directories(destination_);
}

void WindowsCopierTest::TearDown()
{
    // QTemporaryDir cannot remove read-only files.
    std::error_code ignored;
    // The error code keeps the walk from throwing on a file system error, which turns the iterator
    // into the end instead. This must happen here, since work_ deletes its folder later, when the
    // fixture is destroyed.
    for (fs::recursive_directory_iterator it(work_path_, ignored), end; it != end; it.increment(ignored))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

fs::path WindowsCopierTest::source(const std::wstring& name, const QByteArray& data)
{
    write_file(source_ / name, data);
    return source_ / name;
}

bool WindowsCopierTest::copy(FileCopier& copier, const std::wstring& name, const fs::path& from_folder)
{
    SourceFolder folder = SourceFolder::open_root(from_folder.empty() ? source_ : from_folder);
    const SourceEntry entry = folder.open(name);
    EXPECT_EQ(entry.kind(), SourceKind::file);
    return copier.copy(entry, name, fs::path(name).u8string(), {});
}

void WindowsCopierTest::copy_and_finish(const std::wstring& name, CopierSettings settings)
{
    FileCopier copier(destination_, std::move(settings));
    // The result is dropped here; a test that needs it calls copy itself.
    copy(copier, name);
    copier.finish();
}

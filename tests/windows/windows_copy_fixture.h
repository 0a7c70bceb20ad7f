#pragma once

// Real files for the Windows copier's tests (under Wine in CI): a drive
// folder, a NoConvert folder, and helpers that reach past 260 characters.
#include "copy/file_copier.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

QByteArray pattern(std::size_t size, char seed = 'a');

// Through the long form of the path, so every length works.
void write_file(const std::filesystem::path& path, const QByteArray& data);
QByteArray read_file(const std::filesystem::path& path);
void make_folder(const std::filesystem::path& path);
bool stands(const std::filesystem::path& path);
std::set<std::wstring> names_in(const std::filesystem::path& folder);

FILETIME modified_time(const std::filesystem::path& path);
void set_modified_time(const std::filesystem::path& path, const FILETIME& time);
FolderIdentity identity_of(const std::filesystem::path& path);

// Several chunks per file and several files per batch.
CopierSettings small_steps();

class WindowsCopierTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path source(const std::wstring& name, const QByteArray& data);
    // Copies the drive file `name` of `from_folder` (the drive's top by
    // default) into the copier's current folder.
    bool copy(FileCopier& copier, const std::wstring& name,
              const std::filesystem::path& from_folder = {});
    void copy_and_finish(const std::wstring& name, CopierSettings settings = {});

    QTemporaryDir work_;
    std::filesystem::path work_path_;
    std::filesystem::path source_;
    std::filesystem::path destination_;
};

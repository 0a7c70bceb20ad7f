#pragma once

// Small helpers the Linux copy tests share: a file's lines, bytes no other
// file holds, and a body run in a child process.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

inline std::vector<std::string> lines_of(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline bool has_line(const std::filesystem::path& file, const std::string& wanted)
{
    const std::vector<std::string> lines = lines_of(file);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// Bytes no other file holds, so they can be found again in a disk image.
inline std::string random_bytes(std::size_t size)
{
    std::mt19937_64 random(std::random_device{}());
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Runs `body` in a child process and returns how it ended (waitpid's status).
template <typename Body>
int in_child(Body body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The offload record's companion checked with the standard tool.
#include "copy_test_tree.h"

#include <sys/wait.h>

#include <cstdlib>

namespace {

std::string shell_quoted(const std::string& text)
{
    // A quote in the text closes the string, adds an escaped quote and opens it again.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int CopyTreeTest::sha256sum_check(const fs::path& folder, const QString& record)
{
    // The record's last four characters give way, so x.txt leads to x.sha256.
    const std::string companion = path_from_text(record.chopped(4) + ".sha256").string();
    const std::string command = "cd " + shell_quoted(folder.string()) + " && sha256sum --quiet -c "
        + shell_quoted(companion) + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1, which no caller can take for a match.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#include "copy/temporaries_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>

// The platform's destination tree joins a folder's route and a name.
std::string joined_route(const std::string& route, const std::string& name);

namespace {

// The list as a file would hold it: appended to, or replaced whole.
struct ListFile {
    std::vector<std::string> lines;
    std::size_t most = 0;
    temporaries_format::Names::Write writer()
    {
        return [this](const std::vector<std::string>& routes, bool replace) {
            if (replace)
                lines.clear();
            lines.insert(lines.end(), routes.begin(), routes.end());
            most = std::max(most, lines.size());
        };
    }
};

}  // namespace

// A copy through thousands of folders, one temporary at a time in each
// (named before the next): the names in hand and the list stay bounded by
// the names in use, not by the folders passed.
TEST(TemporaryNames, StayBoundedByTheNamesInUseAcrossManyFolders)
{
    temporaries_format::Names names;
    ListFile list;
    for (int folder = 0; folder < 2000; ++folder) {
        const std::string route = "folder" + std::to_string(folder);
        const std::string name = names.reserve(route, list.writer());
        names.release(joined_route(route, name));
        EXPECT_LE(names.in_hand(), temporaries_format::NAMES_PER_FLUSH) << "at folder " << folder;
    }
    EXPECT_LE(list.most, temporaries_format::LINES_BEFORE_REWRITE + temporaries_format::NAMES_PER_FLUSH);
    EXPECT_EQ(list.lines.size(), names.lines_listed());
}

// Names still in hand survive every rewrite of the list: a crash after it
// leaves each of them listed, for the next copy to remove.
TEST(TemporaryNames, EveryNameInHandStaysListedThroughRewrites)
{
    temporaries_format::Names names;
    ListFile list;
    std::vector<std::string> held;
    for (int folder = 0; folder < 300; ++folder) {
        const std::string route = "f" + std::to_string(folder);
        const std::string name = names.reserve(route, list.writer());
        if (folder % 10 == 0)
            held.push_back(joined_route(route, name));
        else
            names.release(joined_route(route, name));
    }
    for (const std::string& route : held)
        EXPECT_NE(std::find(list.lines.begin(), list.lines.end(), route), list.lines.end()) << route;
    EXPECT_LE(list.lines.size(), 2 * names.in_hand() + temporaries_format::LINES_BEFORE_REWRITE
                                      + temporaries_format::NAMES_PER_FLUSH);
    const auto settled = names.settle();
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->size(), held.size());
}

// The safe spelling of names a destination refuses: a table of drive names
// and what they are stored as.
#include "copy/copy_policy.h"
#include "copy/stored_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SpellingCase {
    const char* what;
    std::string drive;
    std::string safe;
};

TEST(StoredNames, TheSafeSpellingEscapesWhatDestinationsRefuseAndReversesExactly)
{
    const SpellingCase cases[] = {
        {"an ISO time", "2024-05-01T12:30:00.mp4", "2024-05-01T12%3A30%3A00.mp4"},
        {"each forbidden character", "a?b\\c*d\"e<f>g|h", "a%3Fb%5Cc%2Ad%22e%3Cf%3Eg%7Ch"},
        {"a percent sign once anything is escaped", "100%:x", "100%25%3Ax"},
        {"control characters", std::string("t\tn\nz\x7f", 6), "t%09n%0Az%7F"},
        {"bytes that are not UTF-8", "bad\xff\xc3.bin", "bad%FF%C3.bin"},
        {"an overlong and a surrogate form", "\xc0\xaf\xed\xa0\x80", "%C0%AF%ED%A0%80"},
        {"valid UTF-8 is kept", "\xd0\xba\xd0\xbb\xd0\xb8\xd0\xbf:1", "\xd0\xba\xd0\xbb\xd0\xb8\xd0\xbf%3A1"},
        {"a trailing dot and space", "name. ", "name%2E%20"},
        {"a name that needs nothing", "plain.mp4", "plain.mp4"},
    };
    for (const SpellingCase& c : cases) {
        std::string safe = stored_names::safe_spelling(c.drive);
        EXPECT_EQ(safe, c.safe) << c.what;
        if (safe != c.drive) {
            EXPECT_EQ(stored_names::unescaped(safe), c.drive) << c.what;
        }
    }
}

// A name too long once escaped keeps its extension, fits with room for
// " (10000)", and two such names cut alike stay apart.
TEST(StoredNames, ALongNameKeepsItsExtensionAndFitsWithItsBesideNumbers)
{
    const std::string one = std::string(200, ':') + "one.mp4";
    const std::string two = std::string(200, ':') + "two.mp4";
    const std::string long_extension = "x." + std::string(250, 'e');
    for (const std::string& name : {one, two, long_extension, std::string(254, 'a') + ":"}) {
        const std::string safe = stored_names::safe_spelling(name);
        EXPECT_LE(safe.size(), stored_names::SAFE_BYTES) << name;
        EXPECT_LE(copy_policy::beside_name(safe, 10000).size(), 255u) << name;
        EXPECT_EQ(safe.find(':'), std::string::npos);
    }
    EXPECT_EQ(stored_names::safe_spelling(one).substr(stored_names::safe_spelling(one).size() - 4), ".mp4");
    EXPECT_NE(stored_names::safe_spelling(one), stored_names::safe_spelling(two));
    // Never cut through an escape.
    const std::string cut = stored_names::safe_spelling(one);
    const std::size_t tilde = cut.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_EQ(tilde % 3, 0u) << cut;
}

// The destination is asked; a plain name is not (every destination holds
// it); a name refused in both spellings is refused.
TEST(StoredNames, TheDestinationIsAskedAndItsAnswerDecides)
{
    int asked = 0;
    const auto takes_all = [&](const std::string&) { ++asked; return true; };
    EXPECT_EQ(stored_names::stored_spelling("plain.mp4", takes_all), "plain.mp4");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(stored_names::stored_spelling("a:b", takes_all), "a:b") << "ext4 holds it as it is";
    const auto no_colon = [](const std::string& name) { return name.find(':') == std::string::npos; };
    EXPECT_EQ(stored_names::stored_spelling("a:b", no_colon), "a%3Ab");
    const auto nothing = [](const std::string&) { return false; };
    EXPECT_EQ(stored_names::stored_spelling("CON\xd0\xba", nothing), "");
}

}  // namespace

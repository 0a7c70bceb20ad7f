// The names a drive file is stored under beside another file: today's
// "name (2).ext" wherever it fits, else cut to the destination's limit with
// a mark of the whole name, the same for the same name every time.
#include "copy/copy_policy.h"
#include "copy/sha256.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using copy_policy::beside_name;
using copy_policy::NameLimit;
using copy_policy::UTF16_NAMES;
using copy_policy::UTF8_NAMES;

std::string repeated(const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// "~" and 8 hexadecimal digits of the SHA-256 of `name`.
std::string mark(const std::string& name)
{
    Sha256 hash;
    hash.add(name.data(), name.size());
    return "~" + hash.finish().substr(0, 8);
}

const std::string ZHE = "\xd0\xb6";              // two bytes, one UTF-16 unit
const std::string SMILE = "\xf0\x9f\x98\x80";    // four bytes, two UTF-16 units

const std::string LONG_EXTENSION = "ab." + std::string(250, 'e');       // 253 bytes
const std::string FULL_WITH_EXTENSION = std::string(251, 'n') + ".mp4"; // 255 bytes
const std::string FULL_PLAIN = std::string(255, 'n');
const std::string FULL_HIDDEN = "." + std::string(254, 'p');
const std::string TWO_BYTE_STEM = repeated(ZHE, 125) + ".mp4";          // 254 bytes
const std::string SPACE_IN_EXTENSION = "ab." + std::string(239, 'e') + " " + std::string(10, 'e');
const std::string CYRILLIC_200 = repeated(ZHE, 200) + ".mp4";           // 404 bytes, 204 units
const std::string CYRILLIC_251 = repeated(ZHE, 251) + ".mp4";           // 255 units
const std::string SMILES = repeated(SMILE, 125) + ".mp4";               // 254 units

struct BesideCase {
    const char* what;
    std::string name;
    int number;
    NameLimit limit;
    std::string beside;
};

TEST(BesideNames, EachNameHasItsBesideNamesWithinTheLimit)
{
    const BesideCase cases[] = {
        {"the name itself first", "a.txt", 1, UTF8_NAMES, "a.txt"},
        {"a short name", "a.txt", 2, UTF8_NAMES, "a (2).txt"},
        {"the last dot starts the extension", "a.b.c", 3, UTF8_NAMES, "a.b (3).c"},
        {"a leading dot is no extension", ".profile", 2, UTF8_NAMES, ".profile (2)"},
        {"a trailing dot is none", "trailing.", 2, UTF8_NAMES, "trailing. (2)"},
        {"the last number", "a.txt", copy_policy::MAX_BESIDE_NAMES, UTF8_NAMES, "a (10000).txt"},
        {"a name that just fits", std::string(247, 'n') + ".mp4", 2, UTF8_NAMES,
         std::string(247, 'n') + " (2).mp4"},
        {"a 253-byte name, almost all extension", LONG_EXTENSION, 2, UTF8_NAMES,
         "a" + mark(LONG_EXTENSION) + " (2)." + std::string(240, 'e')},
        {"a 255-byte name with an extension", FULL_WITH_EXTENSION, 2, UTF8_NAMES,
         std::string(238, 'n') + mark(FULL_WITH_EXTENSION) + " (2).mp4"},
        {"the same at the last number", FULL_WITH_EXTENSION, 10000, UTF8_NAMES,
         std::string(234, 'n') + mark(FULL_WITH_EXTENSION) + " (10000).mp4"},
        {"a 255-byte name without one", FULL_PLAIN, 2, UTF8_NAMES,
         std::string(242, 'n') + mark(FULL_PLAIN) + " (2)"},
        {"a 255-byte name with a leading dot", FULL_HIDDEN, 2, UTF8_NAMES,
         "." + std::string(241, 'p') + mark(FULL_HIDDEN) + " (2)"},
        {"two-byte characters cut whole", TWO_BYTE_STEM, 10, UTF8_NAMES,
         repeated(ZHE, 118) + mark(TWO_BYTE_STEM) + " (10).mp4"},
        {"a cut extension never ends in a space", SPACE_IN_EXTENSION, 2, UTF8_NAMES,
         "a" + mark(SPACE_IN_EXTENSION) + " (2)." + std::string(239, 'e')},
        {"Windows counts a two-byte character once", CYRILLIC_200, 2, UTF16_NAMES,
         repeated(ZHE, 200) + " (2).mp4"},
        {"Linux counts its bytes", CYRILLIC_200, 2, UTF8_NAMES,
         repeated(ZHE, 119) + mark(CYRILLIC_200) + " (2).mp4"},
        {"Windows cuts in UTF-16 units", CYRILLIC_251, 2, UTF16_NAMES,
         repeated(ZHE, 238) + mark(CYRILLIC_251) + " (2).mp4"},
        {"a surrogate pair is never split", SMILES, 10, UTF16_NAMES,
         repeated(SMILE, 118) + mark(SMILES) + " (10).mp4"},
    };
    for (const BesideCase& c : cases) {
        const std::string beside = beside_name(c.name, c.number, c.limit);
        EXPECT_EQ(beside, c.beside) << c.what;
        EXPECT_LE(copy_policy::name_length(beside, c.limit.unit), c.limit.most) << c.what;
    }
}

TEST(BesideNames, NameLengthsAreMeasuredInTheDestinationsUnits)
{
    EXPECT_EQ(copy_policy::name_length("a" + ZHE + SMILE, NameLimit::Unit::utf8_byte), 7u);
    EXPECT_EQ(copy_policy::name_length("a" + ZHE + SMILE, NameLimit::Unit::utf16_unit), 4u);
    EXPECT_EQ(copy_policy::name_length(std::string("\xff\x80", 2), NameLimit::Unit::utf16_unit), 2u);
}

// Every number up to the last gives a name within the limit that keeps a
// stem, and no two numbers give the same name.
TEST(BesideNames, EveryNumberFitsAndNamesAnotherFile)
{
    const std::vector<std::pair<std::string, NameLimit>> names = {
        {LONG_EXTENSION, UTF8_NAMES}, {FULL_WITH_EXTENSION, UTF8_NAMES}, {FULL_PLAIN, UTF8_NAMES},
        {FULL_HIDDEN, UTF8_NAMES},    {TWO_BYTE_STEM, UTF8_NAMES},       {CYRILLIC_251, UTF16_NAMES},
        {SMILES, UTF16_NAMES},        {"a.txt", UTF8_NAMES}};
    for (const auto& [name, limit] : names) {
        std::set<std::string> seen{name};
        for (int number = 2; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
            const std::string beside = beside_name(name, number, limit);
            ASSERT_LE(copy_policy::name_length(beside, limit.unit), limit.most) << name << " " << number;
            ASSERT_EQ(beside.front(), name.front()) << beside;
            ASSERT_TRUE(seen.insert(beside).second) << beside;
        }
    }
}

// Two names alike in their first 255 bytes keep apart, and a name's beside
// names are the same at every insertion, so an earlier copy is found again.
TEST(BesideNames, LongNamesAlikeAtTheStartStayApartAndEachKeepsItsNames)
{
    const std::string prefix = repeated(ZHE, 130);   // 260 bytes
    const std::string one = prefix + "1.mp4";
    const std::string two = prefix + "2.mp4";
    for (const NameLimit limit : {UTF8_NAMES, UTF16_NAMES})
        for (const int number : {2, 3, 10000}) {
            EXPECT_NE(beside_name(one, number, limit), beside_name(two, number, limit)) << number;
            EXPECT_EQ(beside_name(one, number, limit), beside_name(std::string(one), number, limit));
        }
    EXPECT_NE(beside_name(one, 2).find(mark(one)), std::string::npos);
    EXPECT_NE(beside_name(one, 3).find(mark(one)), std::string::npos);
}

}  // namespace

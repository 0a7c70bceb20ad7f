// The offload catalog on real SQLite files: what it vouches for, the import
// of earlier text records, and its writes as another connection sees them.
#include "copy/catalog.h"
#include "copy/record_index.h"
#include "copy/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const std::string HASH_A(64, 'a');
const std::string HASH_B(64, 'b');
constexpr std::chrono::milliseconds BUSY{2000};

// The hash the catalog lists for a drive file, whoever it was.
std::optional<std::string> hash_listed(Catalog& catalog, const QByteArray& no_convert, const QByteArray& drive,
                                       const std::string& stored, const std::string& route, std::uint64_t size,
                                       std::int64_t modified_ns)
{
    const std::vector<copy_policy::Recorded> recorded =
        catalog.recorded(no_convert, drive, stored, route, size, modified_ns);
    if (recorded.empty())
        return std::nullopt;
    return recorded.front().sha256;
}

class CatalogTest : public ::testing::Test {
protected:
    QString records() const { return work_.filePath("velm-tarrow/offloads"); }
    QString catalog_path() const { return Catalog::path_beside(records()); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(records())); }

    // A record of the form the program writes, of drive `uuid`.
    void write_record(const QString& name, const QByteArray& uuid, const QByteArray& file_line) const
    {
        QFile file(records() + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Velm Tarrow offload record\n"
                   "drive: /media/unit\n"
                   "uuid: " + uuid + "\n"
                   "no-convert: /srv/NoConvert\n"
                   "started: 2026-01-01T00:00:00.000+00:00\n"
                   "read-back: yes\n"
                   "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive "
                   "where it differs):\n"
                   + file_line + "\n"
                   "ended: 2026-01-01T00:00:01.000+00:00\n"
                   "result: green\n");
    }

    QTemporaryDir work_;
};

// Table: the catalog vouches for a stored file only for the very drive file
// it lists (the same drive, NoConvert, path on the drive, name in NoConvert,
// size and time); any other fact differing means the bytes decide.
TEST_F(CatalogTest, VouchesOnlyForTheVeryDriveFileItLists)
{
    Catalog catalog(catalog_path(), records(), BUSY);
    const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "CAM", "u-1", "now", "r"});
    catalog.add_files(id, "/srv/NoConvert", drive_key("CAM", "u-1"),
                      {{"a (2).txt", "a.txt", 5, 100, HASH_A, CopiedFile::Outcome::copied_and_verified}});
    struct Case {
        const char* what;
        QByteArray no_convert, drive;
        std::string stored, route;
        std::uint64_t size;
        std::int64_t time;
        bool known;
    };
    const Case cases[] = {
        {"the same drive file", "/srv/NoConvert", "uuid u-1", "a (2).txt", "a.txt", 5, 100, true},
        {"another drive", "/srv/NoConvert", "uuid u-2", "a (2).txt", "a.txt", 5, 100, false},
        {"a drive known by its label only", "/srv/NoConvert", "label CAM", "a (2).txt", "a.txt", 5, 100, false},
        {"a drive of no identity", "/srv/NoConvert", "", "a (2).txt", "a.txt", 5, 100, false},
        {"another NoConvert", "/srv/Other", "uuid u-1", "a (2).txt", "a.txt", 5, 100, false},
        {"another path on the drive", "/srv/NoConvert", "uuid u-1", "a (2).txt", "a (2).txt", 5, 100, false},
        {"another name in NoConvert", "/srv/NoConvert", "uuid u-1", "a.txt", "a.txt", 5, 100, false},
        {"another size", "/srv/NoConvert", "uuid u-1", "a (2).txt", "a.txt", 6, 100, false},
        {"another time", "/srv/NoConvert", "uuid u-1", "a (2).txt", "a.txt", 5, 101, false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> known =
            hash_listed(catalog, c.no_convert, c.drive, c.stored, c.route, c.size, c.time);
        EXPECT_EQ(known.has_value(), c.known) << c.what;
        if (known && c.known) {
            EXPECT_EQ(*known, HASH_A) << c.what;
        }
    }
}

// Names are bytes: one not valid in any encoding, and one with a line
// feed, come back as written.
TEST_F(CatalogTest, NamesAreKeptAsBytes)
{
    Catalog catalog(catalog_path(), records(), BUSY);
    const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "", "u-1", "now", "r"});
    const std::string odd("bad\xff\nname\0x", 12);
    catalog.add_files(id, "/srv/NoConvert", "uuid u-1", {{odd, odd, 1, 2, HASH_B, CopiedFile::Outcome::present}});
    EXPECT_EQ(hash_listed(catalog, "/srv/NoConvert", "uuid u-1", odd, odd, 1, 2), HASH_B);
    EXPECT_FALSE(hash_listed(catalog, "/srv/NoConvert", "uuid u-1", "bad", "bad", 1, 2));
    const std::vector<CopiedFile> files = catalog.files_of(id);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].stored, odd);
}

// An upgraded station keeps its history: the text records are imported
// the first time, and only then (a record removed later stays listed; one
// added later by hand is not taken). A forged record counts for nothing.
TEST_F(CatalogTest, EarlierRecordsAreImportedOnce)
{
    write_record("2026-01-01_00-00-00.txt", "u-1",
                 "copied-and-verified\t5\t100\t" + QByteArray::fromStdString(HASH_A) + "\ta (2).txt\ta.txt");
    write_record("2026-01-01_00-00-01.txt", "u-1",
                 "copied-and-verified\t5\t100\t" + QByteArray::fromStdString(HASH_B) + "\tb.txt\textra\tcolumn");
    {
        Catalog catalog(catalog_path(), records(), BUSY);
        EXPECT_EQ(hash_listed(catalog, "/srv/NoConvert", "uuid u-1", "a (2).txt", "a.txt", 5, 100), HASH_A);
        EXPECT_FALSE(hash_listed(catalog, "/srv/NoConvert", "uuid u-1", "b.txt", "b.txt", 5, 100))
            << "a record with a forged line was taken";
        const std::vector<Catalog::Listed> listed = catalog.insertions(10);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].result, "green");
        EXPECT_EQ(listed[0].files, 1);
    }
    ASSERT_TRUE(QFile::remove(records() + "/2026-01-01_00-00-00.txt"));
    write_record("2026-01-02_00-00-00.txt", "u-1",
                 "copied-and-verified\t7\t100\t" + QByteArray::fromStdString(HASH_B) + "\tc.txt");
    Catalog again(catalog_path(), records(), BUSY);
    EXPECT_EQ(hash_listed(again, "/srv/NoConvert", "uuid u-1", "a (2).txt", "a.txt", 5, 100), HASH_A);
    EXPECT_FALSE(hash_listed(again, "/srv/NoConvert", "uuid u-1", "c.txt", "c.txt", 7, 100)) << "imported twice";
    EXPECT_EQ(again.insertions(10).size(), 1u);
}

// Who the drive file and its copy were comes back as written, every fact;
// a fact not told comes back as not told.
TEST_F(CatalogTest, KeepsWhoTheDriveFileAndItsCopyWere)
{
    Catalog catalog(catalog_path(), records(), BUSY);
    const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "", "u-1", "now", "r"});
    CopiedFile told{"a.mp4", "a.mp4", 5, 100, HASH_A, CopiedFile::Outcome::copied_and_verified};
    told.drive_identity = {5, 100, std::nullopt, 12, 0xFFFFFFFFu, -2'000'000'000'000'000'000, 300};
    told.stored_identity = {5, 90, 0xFFFFFFFFFFFFFFFFull, 1ull << 63, std::nullopt, std::nullopt, 400};
    CopiedFile untold{"b.mp4", "b.mp4", 6, 100, HASH_B, CopiedFile::Outcome::present};
    catalog.add_files(id, "/srv/NoConvert", "uuid u-1", {told, untold});

    const std::vector<copy_policy::Recorded> a = catalog.recorded("/srv/NoConvert", "uuid u-1", "a.mp4", "a.mp4", 5, 100);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sha256, HASH_A);
    EXPECT_EQ(a[0].drive.inode, std::optional<std::uint64_t>(12));
    EXPECT_EQ(a[0].drive.generation, std::optional<std::uint64_t>(0xFFFFFFFFu));
    EXPECT_EQ(a[0].drive.born_ns, std::optional<std::int64_t>(-2'000'000'000'000'000'000));
    EXPECT_EQ(a[0].drive.changed_ns, std::optional<std::int64_t>(300));
    EXPECT_EQ(a[0].stored.device, std::optional<std::uint64_t>(0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(a[0].stored.inode, std::optional<std::uint64_t>(1ull << 63));
    EXPECT_EQ(a[0].stored.modified_ns, 90);
    EXPECT_EQ(a[0].stored.changed_ns, std::optional<std::int64_t>(400));
    EXPECT_TRUE(copy_policy::record_vouches(a[0], told.drive_identity, told.stored_identity))
        << "the row read back no longer stands for the very files it was written of";

    const std::vector<copy_policy::Recorded> b = catalog.recorded("/srv/NoConvert", "uuid u-1", "b.mp4", "b.mp4", 6, 100);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FALSE(b[0].drive.inode || b[0].drive.generation || b[0].drive.born_ns || b[0].drive.changed_ns);
    EXPECT_FALSE(b[0].stored.device || b[0].stored.inode || b[0].stored.changed_ns);
}

// Two units cloned from one image may each have found one file of the image
// under one name: the rows of both come back, the latest first.
TEST_F(CatalogTest, RowsOfEveryUnitThatFoundTheFileComeBackTheLatestFirst)
{
    Catalog catalog(catalog_path(), records(), BUSY);
    for (std::uint64_t generation : {1u, 2u}) {
        const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "", "u-1", "now", "r"});
        CopiedFile file{"SET.INI", "SET.INI", 5, 100, HASH_A, CopiedFile::Outcome::present};
        file.drive_identity.generation = generation;
        catalog.add_files(id, "/srv/NoConvert", "uuid u-1", {file});
    }
    const std::vector<copy_policy::Recorded> rows =
        catalog.recorded("/srv/NoConvert", "uuid u-1", "SET.INI", "SET.INI", 5, 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].drive.generation, std::optional<std::uint64_t>(2));
    EXPECT_EQ(rows[1].drive.generation, std::optional<std::uint64_t>(1));
}

// A catalog written before identities were kept is upgraded in place: its
// history stays, and its rows, which never said who the files were, vouch
// for nothing.
TEST_F(CatalogTest, AnEarlierCatalogGainsTheIdentitiesAndKeepsItsRows)
{
    {
        sqlite::Database old(QFile::encodeName(catalog_path()).toStdString(), 1000);
        old.run("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO meta VALUES ('records imported', 'yes');"
                "CREATE TABLE insertions(id INTEGER PRIMARY KEY, record TEXT, drive_root BLOB, "
                "no_convert BLOB NOT NULL, label BLOB, uuid BLOB, started TEXT, ended TEXT, result TEXT);"
                "CREATE TABLE files(id INTEGER PRIMARY KEY, insertion INTEGER NOT NULL REFERENCES insertions(id), "
                "drive BLOB NOT NULL, no_convert BLOB NOT NULL, route BLOB NOT NULL, stored BLOB NOT NULL, "
                "size INTEGER NOT NULL, modified_ns INTEGER NOT NULL, sha256 TEXT NOT NULL, outcome TEXT NOT NULL);"
                "INSERT INTO insertions(id, no_convert, result) VALUES (1, CAST('/srv/NoConvert' AS BLOB), 'green');");
        old.prepare("INSERT INTO files VALUES (1, 1, CAST('uuid u-1' AS BLOB), CAST('/srv/NoConvert' AS BLOB), "
                    "CAST('a.mp4' AS BLOB), CAST('a.mp4' AS BLOB), 5, 100, ?, 'copied-and-verified')")
            .bind(1, HASH_A)
            .run();
    }
    Catalog catalog(catalog_path(), records(), BUSY);
    const std::vector<copy_policy::Recorded> old_row =
        catalog.recorded("/srv/NoConvert", "uuid u-1", "a.mp4", "a.mp4", 5, 100);
    ASSERT_EQ(old_row.size(), 1u);
    EXPECT_EQ(old_row[0].sha256, HASH_A);
    EXPECT_FALSE(old_row[0].drive.generation || old_row[0].stored.inode);
    ASSERT_EQ(catalog.insertions(10).size(), 1u);
    EXPECT_EQ(catalog.insertions(10)[0].files, 1);

    const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "", "u-1", "now", "r"});
    CopiedFile file{"a.mp4", "a.mp4", 5, 100, HASH_B, CopiedFile::Outcome::present};
    file.drive_identity.generation = 9;
    catalog.add_files(id, "/srv/NoConvert", "uuid u-1", {file});
    Catalog again(catalog_path(), records(), BUSY);
    const std::vector<copy_policy::Recorded> rows = again.recorded("/srv/NoConvert", "uuid u-1", "a.mp4", "a.mp4", 5, 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].drive.generation, std::optional<std::uint64_t>(9));
}

// Each batch is committed when add_files returns: another connection (a
// second program, or the history window) sees it at once, in WAL mode.
TEST_F(CatalogTest, ABatchIsCommittedWhenItsCallReturnsInWalMode)
{
    Catalog writer(catalog_path(), records(), BUSY);
    const std::int64_t id = writer.begin_insertion({"/media/unit", "/srv/NoConvert", "", "u-1", "now", "r"});
    writer.add_files(id, "/srv/NoConvert", "uuid u-1", {{"x", "x", 1, 1, HASH_A, CopiedFile::Outcome::copied}});
    Catalog reader(catalog_path(), records(), BUSY);
    EXPECT_EQ(hash_listed(reader, "/srv/NoConvert", "uuid u-1", "x", "x", 1, 1), HASH_A);
    sqlite::Database raw(QFile::encodeName(catalog_path()).toStdString(), 1000);
    sqlite::Statement mode = raw.prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.text(0), "wal");
}

// A second writer waits its turn instead of failing: one writer at a time.
TEST_F(CatalogTest, AWriterWaitsWhileAnotherHoldsTheWriteLock)
{
    Catalog first(catalog_path(), records(), BUSY);
    Catalog second(catalog_path(), records(), std::chrono::milliseconds(0));
    sqlite::Database holder(QFile::encodeName(catalog_path()).toStdString(), 0);
    {
        sqlite::WriteTransaction held(holder);
        EXPECT_THROW(second.begin_insertion({"/d", "/n", "", "u", "now", "r"}), sqlite::Error)
            << "a writer without patience went ahead while another wrote";
    }
    EXPECT_GT(first.begin_insertion({"/d", "/n", "", "u", "now", "r"}), 0);
}

}  // namespace

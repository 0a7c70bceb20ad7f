// Drive names Windows refuses, written by the Windows copier into a real
// folder (under Wine in CI): each is stored under its safe spelling with
// the drive's bytes, verified; the record and the catalog give its path on
// the drive beside the stored one; the next insertion finds it present.
#include "windows_copy_fixture.h"

#include "copy/catalog.h"
#include "copy/offload_record.h"
#include "copy/record_format.h"
#include "copy/stored_names.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RefusedName {
    const char* what;
    std::string drive;    // the name on the drive
    std::string stored;   // what NoConvert holds it as
};

std::vector<RefusedName> refused_names()
{
    const std::string long_name = std::string(296, 'n') + ".mp4";
    return {
        {"a colon (a stream's name)", "a:b", "a%3Ab"},
        {"a question mark", "x?.mp4", "x%3F.mp4"},
        {"a trailing dot", "trailing.", "trailing%2E"},
        {"a 300-byte name", long_name, stored_names::safe_spelling(long_name)},
    };
}

QByteArray content_of(std::size_t index)
{
    return "recording " + QByteArray::number(static_cast<qulonglong>(index));
}

std::wstring source_name(std::size_t index)
{
    return L"drive" + std::to_wstring(index);
}

constexpr std::chrono::milliseconds BUSY{2000};

class WindowsStoredNameTest : public WindowsCopierTest {
protected:
    QString records() const { return text_from_path(work_path_ / "velm-tarrow" / "offloads"); }

    // Copies every refused name as one insertion, listed in a record and
    // the catalog; what was placed, in order.
    std::vector<CopiedFile> insert(const std::shared_ptr<Catalog>& catalog, QString& record_path)
    {
        const std::vector<RefusedName> names = refused_names();
        std::vector<CopiedFile> placed;
        OffloadRecord record(records(), text_from_path(source_), text_from_path(destination_), true, {}, catalog);
        EXPECT_TRUE(record.failure().isEmpty()) << record.failure().toStdString();
        CopierSettings settings = small_steps();
        settings.naming_batch = [&](const std::vector<CopiedFile>& files) {
            record.add_naming(files);
            record.make_durable();
        };
        settings.file_placed = [&](const CopiedFile& file) {
            placed.push_back(file);
            record.add(file);
        };
        settings.batch_committed = [&] { record.make_durable(); };
        std::uint64_t bytes = 0;
        {
            FileCopier copier(destination_, settings);
            const SourceFolder root = SourceFolder::open_root(source_);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const SourceEntry entry = root.open(source_name(i));
                EXPECT_EQ(entry.kind(), SourceKind::file);
                copier.copy(entry, fs::u8path(names[i].drive), names[i].drive, {});
                bytes += static_cast<std::uint64_t>(content_of(i).size());
            }
            copier.finish();
        }
        record_path = record.finish({}, bytes);
        return placed;
    }
};

TEST_F(WindowsStoredNameTest, ANameWindowsRefusesIsStoredSafelyAndListedWithItsDrivePath)
{
    const std::vector<RefusedName> names = refused_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        source(source_name(i), content_of(i));
    ASSERT_TRUE(QDir().mkpath(records()));
    auto catalog = std::make_shared<Catalog>(Catalog::path_beside(records()), records(), BUSY);

    QString record_path;
    const std::vector<CopiedFile> first = insert(catalog, record_path);

    // Stored under the safe spelling, with the drive's bytes, and nothing
    // else stands in NoConvert (no temporary, no stream of "a").
    ASSERT_EQ(first.size(), names.size());
    std::set<std::wstring> expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].what);
        EXPECT_LE(names[i].stored.size(), stored_names::SAFE_BYTES);
        EXPECT_EQ(first[i].stored, names[i].stored);
        EXPECT_EQ(first[i].route, names[i].drive);
        EXPECT_EQ(first[i].outcome, CopiedFile::Outcome::copied_and_verified);
        EXPECT_EQ(read_file(destination_ / fs::u8path(names[i].stored)), content_of(i));
        expected.insert(fs::u8path(names[i].stored).wstring());
    }
    EXPECT_EQ(names_in(destination_), expected);

    // The record lists each drive path beside its stored one and ended.
    QFile file(record_path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << record_path.toStdString();
    const QByteArray text = file.readAll();
    const QByteArray verified = record_format::outcome_word(CopiedFile::Outcome::copied_and_verified) + '\t';
    for (const RefusedName& name : names) {
        const QByteArray columns = QByteArray::fromStdString("\t" + name.stored + "\t" + name.drive);
        bool listed = false;
        for (const QByteArray& line : text.split('\n'))
            listed = listed || (line.startsWith(verified) && line.endsWith(columns));
        EXPECT_TRUE(listed) << name.what << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(record_format::UNFINISHED)) << text.toStdString();

    // The catalog's rows for the insertion say the same.
    const std::vector<Catalog::Listed> insertions = catalog->insertions(1);
    ASSERT_EQ(insertions.size(), 1u);
    EXPECT_EQ(insertions[0].copied, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(insertions[0].beside, static_cast<std::int64_t>(names.size()));
    std::vector<CopiedFile> rows = catalog->files_of(insertions[0].id);
    ASSERT_EQ(rows.size(), names.size());
    for (const RefusedName& name : names) {
        bool listed = false;
        for (const CopiedFile& row : rows)
            listed = listed || (row.stored == name.stored && row.route == name.drive);
        EXPECT_TRUE(listed) << name.what;
    }

    // The next insertion finds every file present under its safe spelling.
    const std::vector<CopiedFile> again = insert(catalog, record_path);
    ASSERT_EQ(again.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].what);
        EXPECT_EQ(again[i].outcome, CopiedFile::Outcome::present);
        EXPECT_EQ(again[i].stored, names[i].stored);
        EXPECT_EQ(again[i].route, names[i].drive);
    }
    EXPECT_EQ(names_in(destination_), expected);
}

}  // namespace

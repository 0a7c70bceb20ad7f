#include "replica/central_records.h"

#include "platform/file_system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace central_records {

namespace {

// A station's name is one folder at the replica.
QString folder_name(const QString& station)
{
    QString name = station;
    name.replace('/', '_').replace('\\', '_');
    return name.isEmpty() || name == "." || name == ".." ? QStringLiteral("station") : name;
}

// The staged file, a link to the finished record where the file system
// allows one. A staged file of the same name is kept (a restart).
void stage(const QString& source, const QString& staged)
{
    if (QFileInfo::exists(staged))
        return;
    std::error_code error;
    fs::create_hard_link(path_from_text(source), path_from_text(staged), error);
    if (error && !QFile::copy(source, staged))
        throw std::runtime_error("Cannot stage " + source.toStdString() + " for the replicas: "
                                 + error.message());
}

QString sha256_of(const QString& path, std::int64_t& size)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw std::runtime_error("Cannot read " + path.toStdString() + ": "
                                 + file.errorString().toStdString());
    size = file.size();
    return QString::fromLatin1(hash.result().toHex());
}

}  // namespace

QString staging_beside(const QString& record_folder)
{
    return QFileInfo(record_folder).absolutePath() + "/central-records";
}

std::vector<ReplicaItem> items_for(const QString& insertion, const QString& record, const QString& station,
                                   const QStringList& targets, const QString& staging)
{
    const QString folder = QStringLiteral("records/") + folder_name(station);
    if (!QDir().mkpath(staging + '/' + folder))
        throw std::runtime_error("Cannot make " + (staging + '/' + folder).toStdString());
    QStringList sources = {record};
    const QString list = record.left(record.size() - QFileInfo(record).suffix().size()) + "sha256";
    if (QFileInfo::exists(list))
        sources << list;
    std::vector<ReplicaItem> items;
    for (const QString& source : sources) {
        const QString stored = folder + '/' + QFileInfo(source).fileName();
        stage(source, staging + '/' + stored);
        std::int64_t size = 0;
        const QString sha256 = sha256_of(staging + '/' + stored, size);
        for (const QString& target : targets)
            items.push_back(ReplicaItem{0, insertion, target, staging, stored.toUtf8(), sha256, size, true});
    }
    return items;
}

}  // namespace central_records

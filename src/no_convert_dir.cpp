#include "no_convert_dir.h"

#include "platform/diagnostics.h"
#include "replica/replica_target.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

const QString NoConvertDir::default_way = QStringLiteral("conf.xml");

namespace {

// A settings file holds one short path; anything larger is not ours and
// is not parsed at all.
constexpr qint64 max_settings_size = 1024 * 1024;
// Characters one entity reference may expand to (the reader's own guard
// against expansion bombs; set explicitly so it does not depend on defaults).
constexpr int max_entity_expansion = 4096;

using diagnostics::print_line;

// Reads the file whole, or nothing when it is missing, unreadable, too big
// or not a regular file: opening a FIFO would wait for a writer, and a
// device may never end.
std::optional<QByteArray> read_small_file(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.read(max_settings_size + 1);
    if (content.size() > max_settings_size)
        return std::nullopt;
    return content;
}

// Skips to the root's first child element; false when there is none.
// A document that declares its own entities is refused before any of them
// can be expanded: a settings file has no use for them, and their expansion
// is the usual way to make a small file cost gigabytes.
bool enter_first_child(QXmlStreamReader& xml)
{
    int depth = 0;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            if (xml.text().contains(QLatin1String("<!ENTITY")))
                return false;
            break;
        case QXmlStreamReader::StartElement:
            if (++depth == 2)
                return true;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

// The character data of the current element up to its end or to the first
// element nested in it; empty when the document breaks before that point.
QString text_before_nested_element(QXmlStreamReader& xml)
{
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Characters:
            text += xml.text();
            break;
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::EndElement:
            return text;
        case QXmlStreamReader::EntityReference:
            // An entity the reader would not (or may not) expand.
            return QString();
        default:
            break;
        }
    }
    return QString();
}

QString first_child_text(const QByteArray& content)
{
    QXmlStreamReader xml(content);
    xml.setEntityExpansionLimit(max_entity_expansion);
    if (!enter_first_child(xml))
        return QString();
    QString text = text_before_nested_element(xml);
    return xml.hasError() ? QString() : text;
}

const QString RELEASE_DRIVE = QStringLiteral("release_drive");

// The option's element among the root's children; the folder's reading
// rules are untouched by it.
bool release_drive_in(const QByteArray& content)
{
    QXmlStreamReader xml(content);
    xml.setEntityExpansionLimit(max_entity_expansion);
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return true;
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth == 2 && xml.name() == RELEASE_DRIVE)
            return xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed()
                != QLatin1String("0");
    }
    return true;
}

// The texts of the root's children named `name`, in order; nothing from a
// document that declares its own entities.
QStringList children_texts(const QByteArray& content, const QString& name)
{
    QStringList texts;
    QXmlStreamReader xml(content);
    xml.setEntityExpansionLimit(max_entity_expansion);
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD)
            return {};
        if (token == QXmlStreamReader::EndElement)
            --depth;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (++depth == 2 && xml.name() == name) {
            texts << xml.readElementText(QXmlStreamReader::SkipChildElements);
            --depth;
        }
    }
    return xml.hasError() ? QStringList() : texts;
}

// XML 1.0 accepts these characters, literally or as references.
bool is_xml_char(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD
        || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD)
        || (code >= 0x10000 && code <= 0x10FFFF);
}

// Text content in US-ASCII: amp/lt/gt entities, every other character
// outside printable ASCII as a decimal reference (a carriage return too, so
// it survives the reader's line-end normalisation). Nothing when the text
// holds a character XML cannot carry.
std::optional<QByteArray> escape_ascii(const QString& text)
{
    QByteArray out;
    const QVector<uint> codes = text.toUcs4();
    for (uint code : codes) {
        if (!is_xml_char(code))
            return std::nullopt;
        if (code == '&')
            out += "&amp;";
        else if (code == '<')
            out += "&lt;";
        else if (code == '>')
            out += "&gt;";
        else if (code == '\t' || code == '\n' || (code >= 0x20 && code < 0x7F))
            out += char(code);
        else
            out += "&#" + QByteArray::number(code) + ';';
    }
    return out;
}

bool replace_settings_file(const QByteArray& content)
{
    // Unbuffered, so a failing write is seen here rather than lost in the
    // flush inside commit(), which would then rename a truncated file in.
    QSaveFile file(NoConvertDir::default_way);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        && file.write(content) == content.size() && file.commit())
        return true;
    print_line(QStringLiteral("Cannot write %1: %2")
                   .arg(NoConvertDir::default_way, file.errorString()));
    return false;
}

}  // namespace

QString NoConvertDir::get_no_convert()
{
    // A missing file and one that vanishes before it is read both read as
    // nothing stored.
    const std::optional<QByteArray> content = read_small_file(default_way);
    if (!content)
        return QString();
    return from_xml(*content);
}

QString NoConvertDir::from_xml(const QByteArray& content)
{
    if (content.size() > max_settings_size)
        return QString();
    return first_child_text(content);
}

bool NoConvertDir::release_drive_from_xml(const QByteArray& content)
{
    if (content.size() > max_settings_size)
        return true;
    return release_drive_in(content);
}

bool NoConvertDir::get_release_drive()
{
    const std::optional<QByteArray> content = read_small_file(default_way);
    return content ? release_drive_from_xml(*content) : true;
}

bool NoConvertDir::set_release_drive(bool release)
{
    const std::optional<QByteArray> content = to_xml(get_no_convert(), release, get_replication());
    return content && replace_settings_file(*content);
}

NoConvertDir::Replication NoConvertDir::replication_from_xml(const QByteArray& content)
{
    Replication replication;
    if (content.size() > max_settings_size)
        return replication;
    for (const QString& replica : children_texts(content, QStringLiteral("replica")))
        if (!replica.trimmed().isEmpty())
            replication.replicas << replica.trimmed();
    const QStringList green = children_texts(content, QStringLiteral("green_after_local"));
    replication.green_after_local = !green.isEmpty() && green.first().trimmed() == QLatin1String("1");
    const QStringList station = children_texts(content, QStringLiteral("station"));
    if (!station.isEmpty())
        replication.station = station.first().trimmed();
    return replication;
}

NoConvertDir::Replication NoConvertDir::get_replication()
{
    const std::optional<QByteArray> content = read_small_file(default_way);
    return content ? replication_from_xml(*content) : Replication{};
}

namespace {

bool store_replication(const NoConvertDir::Replication& replication)
{
    const std::optional<QByteArray> content = NoConvertDir::to_xml(
        NoConvertDir::get_no_convert(), NoConvertDir::get_release_drive(), replication);
    if (!content) {
        print_line(QStringLiteral("Cannot store a replica with characters XML cannot hold"));
        return false;
    }
    return replace_settings_file(*content);
}

bool is_replica(const QString& where)
{
    return replica_target::kind_of(where) != replica_target::Kind::invalid;
}

bool remove_shown(QStringList& replicas, const QString& shown)
{
    const int before = replicas.size();
    replicas.erase(std::remove_if(replicas.begin(), replicas.end(),
                                  [&](const QString& replica) { return replica_target::shown(replica) == shown; }),
                   replicas.end());
    return replicas.size() != before;
}

}  // namespace

bool NoConvertDir::add_replica(const QString& where)
{
    const QString replica = where.trimmed();
    Replication replication = get_replication();
    const QString station = replica_target::station_name(replication.station);
    if (const auto refusal = replica_target::refusal(replica_target::expanded(replica, station), get_no_convert())) {
        print_line(refusal->detail);
        return false;
    }
    if (replica.isEmpty() || !is_replica(replica)) {
        print_line(QStringLiteral("Not a replica: %1 (give an rclone remote path such as "
                                  "central:offloads/{station}, or an absolute folder)")
                       .arg(replica_target::shown(where)));
        return false;
    }
    if (replication.replicas.contains(replica)) {
        print_line(QStringLiteral("The replica %1 is already set").arg(replica_target::shown(replica)));
        return false;
    }
    replication.replicas << replica;
    return store_replication(replication);
}

bool NoConvertDir::remove_replica(const QString& where)
{
    Replication replication = get_replication();
    // By its text, or by the name and path it is shown with.
    const QString replica = where.trimmed();
    if (!replication.replicas.removeAll(replica) && !remove_shown(replication.replicas, replica)) {
        print_line(QStringLiteral("No replica %1 is set").arg(replica_target::shown(where)));
        return false;
    }
    return store_replication(replication);
}

bool NoConvertDir::set_green_after_local(bool on)
{
    Replication replication = get_replication();
    replication.green_after_local = on;
    return store_replication(replication);
}

std::optional<QByteArray> NoConvertDir::to_xml(const QString& path, bool release_drive)
{
    return to_xml(path, release_drive, Replication{});
}

std::optional<QByteArray> NoConvertDir::to_xml(const QString& path, bool release_drive,
                                               const Replication& replication)
{
    const std::optional<QByteArray> text = escape_ascii(path);
    if (!text)
        return std::nullopt;
    QByteArray options = release_drive ? QByteArray() : "<release_drive>0</release_drive>";
    // A credential an older file gave is not written again; the remote
    // stays listed, so that each insertion still says it is refused.
    for (const QString& replica : replication.replicas) {
        const std::optional<QByteArray> escaped = escape_ascii(replica_target::without_secrets(replica));
        if (!escaped)
            return std::nullopt;
        options += "<replica>" + *escaped + "</replica>";
    }
    if (!replication.station.isEmpty()) {
        const std::optional<QByteArray> escaped = escape_ascii(replication.station);
        if (!escaped)
            return std::nullopt;
        options += "<station>" + *escaped + "</station>";
    }
    if (replication.green_after_local)
        options += "<green_after_local>1</green_after_local>";
    return "<data><path>" + *text + "</path>" + options + "</data>";
}

bool NoConvertDir::set_no_convert(const QString& new_path)
{
    const std::optional<QByteArray> content = to_xml(new_path, get_release_drive(), get_replication());
    if (!content) {
        print_line(QStringLiteral("Cannot store a folder name with characters XML cannot hold"));
        return false;
    }
    const FolderProblem problem = prepare_folder(new_path);
    if (problem != FolderProblem::None) {
        print_line(folder_problem_line(problem, new_path));
        return false;
    }
    return replace_settings_file(*content);
}

NoConvertDir::FolderProblem NoConvertDir::prepare_folder(const QString& path)
{
    if (path.isEmpty())
        return FolderProblem::CannotCreate;
    const QFileInfo folder(path);
    if (folder.exists())
        return FolderProblem::None;
    if (!QFileInfo(folder.absolutePath()).isDir())
        return FolderProblem::ParentMissing;
    return QDir().mkdir(path) ? FolderProblem::None : FolderProblem::CannotCreate;
}

QString NoConvertDir::folder_problem_line(FolderProblem problem, const QString& path)
{
    switch (problem) {
    case FolderProblem::None:
        break;
    case FolderProblem::ParentMissing:
        return QStringLiteral("Cannot create the folder %1: %2 is not an existing folder (is its disk "
                              "mounted?); only the last folder is ever created")
            .arg(path, QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    case FolderProblem::CannotCreate:
        return QStringLiteral("Cannot create the folder %1").arg(path);
    }
    return QString();
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The program's settings, kept in conf.xml in the working directory: the
// NoConvert folder (the root's first child element) and whether a drive is
// unmounted once its copy is complete (an element after it, written only
// when the option is off). Nothing is cached: every call uses the file.
class NoConvertDir {
public:
    static const QString default_way;   // "conf.xml"

    // The stored folder, or empty text when there is none or the file is
    // unreadable. Never throws.
    static QString get_no_convert();
    // Makes the folder ready (prepare_folder), then replaces conf.xml
    // atomically. On failure prints one line, leaves conf.xml as it was and
    // returns false.
    static bool set_no_convert(const QString& new_path);

    // Why a NoConvert folder could not be made ready.
    enum class FolderProblem { None, ParentMissing, CannotCreate };
    // Ready when something already stands at `path`; else its last folder
    // is created, only inside a parent folder that exists. Missing parents
    // are never made: with a disk not mounted, they would appear on the disk
    // beneath and the copies with them. Prints nothing.
    static FolderProblem prepare_folder(const QString& path);
    // The one line that says why (English, for standard output).
    static QString folder_problem_line(FolderProblem problem, const QString& path);

    // "Отключать носитель после копирования": true unless conf.xml turns it
    // off. Never throws.
    static bool get_release_drive();
    // Stores the option beside the folder, as set_no_convert stores.
    static bool set_release_drive(bool release);

    // Replicas beside NoConvert (see replica/replica_target.h): each one an
    // element of its own after the others, written only when there are
    // some, with the station's name and the green option likewise; a file
    // without them is written as before, byte for byte.
    struct Replication {
        QStringList replicas;
        // "Зелёный после локальной копии": green once NoConvert holds the
        // drive; the replicas follow in the background.
        bool green_after_local = false;
        QString station;   // empty: the host name
        bool operator==(const Replication& other) const
        {
            return replicas == other.replicas && green_after_local == other.green_after_local
                && station == other.station;
        }
    };
    static Replication get_replication();
    // Adds a replica (an rclone remote path or an absolute folder); prints
    // why and returns false when it is not one, or already listed.
    static bool add_replica(const QString& where);
    static bool remove_replica(const QString& where);
    static bool set_green_after_local(bool on);
    static Replication replication_from_xml(const QByteArray& content);

    // The setting a settings file's content holds, by the reading rules of
    // get_no_convert (empty text for anything else).
    static QString from_xml(const QByteArray& content);
    static bool release_drive_from_xml(const QByteArray& content);
    // The settings file's exact content for `path`; nothing when the path
    // holds a character that XML cannot carry.
    static std::optional<QByteArray> to_xml(const QString& path, bool release_drive = true);
    static std::optional<QByteArray> to_xml(const QString& path, bool release_drive,
                                            const Replication& replication);
};

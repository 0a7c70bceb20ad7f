/*
 * Finds a folder that only this user can enter, to hold the lock. runtime_folder tries
 * XDG_RUNTIME_DIR first and then a folder in the user's cache, and puts both through is_private.
 * An empty result means neither would do, with both reasons in `why` if the caller asked for them.
 */
#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

namespace private_folder {

bool is_private(const QString& path, QString* why)
{
    const auto refuse = [&](const QString& reason) {
        if (why)
            *why = QStringLiteral("%1 %2").arg(path, reason);
        return false;
    };
    if (path.isEmpty())
        return refuse(QStringLiteral("is not set"));
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is refused as not a folder even when its
    // target is one.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return refuse(QStringLiteral("does not exist"));
    if (!S_ISDIR(info.st_mode))
        return refuse(QStringLiteral("is not a folder"));
    if (info.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to user %1, not to this user (%2)").arg(info.st_uid).arg(::geteuid()));
    // Any permission for group or others is enough to refuse: 0750 leaves 050 under the mask,
    // while 0700 leaves 0.
    if ((info.st_mode & 077) != 0)
        return refuse(QStringLiteral("is open to others (mode %1, not 0700)")
                          .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return true;
}

namespace {

// ${XDG_CACHE_HOME:-~/.cache}/velm-tarrow-runtime, made with mode 0700 when
// missing; an existing one is used only when it already is private.
QString fallback_folder(QString* why)
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        *why = QStringLiteral("no cache folder of this user's own");
        return QString();
    }
    const QString folder = cache + QStringLiteral("/velm-tarrow-runtime");
    // An existing folder is no error here, but its owner and mode are unknown, so the check below
    // decides. `why` must not be null in this function.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot make %1").arg(folder);
        return QString();
    }
    return is_private(folder, why) ? folder : QString();
}

}   // namespace

QString runtime_folder(QString* why)
{
    QString runtime_why;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (is_private(runtime, &runtime_why))
        return runtime;
    QString fallback_why;
    const QString fallback = fallback_folder(&fallback_why);
    // Written only when both choices fail; a successful fallback leaves the caller's text alone.
    if (fallback.isEmpty() && why)
        *why = QStringLiteral("no private folder for the lock: XDG_RUNTIME_DIR %1; %2").arg(runtime_why, fallback_why);
    return fallback;
}

}   // namespace private_folder

/*
 * Turns starting at login on and off by writing or removing a desktop entry in an autostart
 * folder. The files themselves are the only state: enabled looks at the disk each time, so changes
 * made by hand count at once. system_login_start picks the folder and returns the object that
 * works on it.
 */
#include "platform/login_start.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString ENTRY_NAME = QStringLiteral("velm-tarrow.desktop");
// The example entry the package ships, if the user copied it by hand.
const QString EXAMPLE_NAME = QStringLiteral("velm-tarrow-autostart.desktop");

// A desktop entry's Exec argument: quoted, with its reserved characters escaped.
QString quoted_argument(const QString& argument)
{
    QString escaped = argument;
    // The backslash must come first, or the ones added for the other characters would be escaped
    // again.
    for (const QChar c : {QLatin1Char('\\'), QLatin1Char('"'), QLatin1Char('`'), QLatin1Char('$')})
        escaped.replace(c, QStringLiteral("\\") + c);
    // A single % would start a field code such as %f in an Exec line.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // A backslash is itself escaped once more by the string-value rules.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // In full, a $ in the path becomes \$ and then \\$, while a backslash becomes two and then
    // four.
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// An XDG autostart entry in ~/.config/autostart (XDG_CONFIG_HOME).
class XdgAutostart : public LoginStart {
public:
    XdgAutostart(LoginStartCommand command, QString folder)
        : command_(std::move(command)), folder_(std::move(folder))
    {
    }

    bool enabled() const override
    {
        return QFileInfo::exists(entry(ENTRY_NAME)) || QFileInfo::exists(entry(EXAMPLE_NAME));
    }

    // Returns whether the change succeeded; turning it off when no entry exists counts as success.
    bool set_enabled(bool on) override { return on ? write() : remove(); }

private:
    QString entry(const QString& name) const { return QDir(folder_).filePath(name); }

    bool write() const
    {
        // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failure
        // on the way leaves an earlier entry whole.
        QSaveFile file(entry(ENTRY_NAME));
        // The folder is made first, since open already creates its temporary file there.
        if (!QDir().mkpath(folder_) || !file.open(QIODevice::WriteOnly)) {
            diagnostics::print_line(QStringLiteral("Cannot write the autostart entry %1: %2")
                                        .arg(entry(ENTRY_NAME), file.errorString()));
            return false;
        }
        QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velm Tarrow\n");
        text += QStringLiteral("Exec=") + quoted_argument(command_.program) + QLatin1Char('\n');
        // The settings file is read from the working directory.
        text += QStringLiteral("Path=") + command_.working_dir + QLatin1Char('\n');
        text += QStringLiteral("Icon=velm-tarrow\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        file.write(text.toUtf8());
        if (!file.commit()) {
            diagnostics::print_line(QStringLiteral("Cannot write the autostart entry %1: %2")
                                        .arg(entry(ENTRY_NAME), file.errorString()));
            return false;
        }
        return true;
    }

    bool remove() const
    {
        bool removed = true;
        // Both names go, because enabled answers true while either exists. A failure with one does
        // not stop the attempt on the other.
        for (const QString& name : {ENTRY_NAME, EXAMPLE_NAME}) {
            QFile file(entry(name));
            if (file.exists() && !file.remove()) {
                diagnostics::print_line(
                    QStringLiteral("Cannot remove the autostart entry %1: %2").arg(file.fileName(), file.errorString()));
                removed = false;
            }
        }
        return removed;
    }

    const LoginStartCommand command_;
    const QString folder_;
};

}  // namespace

std::unique_ptr<LoginStart> system_login_start(const LoginStartCommand& command, const QString& place)
{
    // An empty place selects the user's standard autostart folder; any other value is used as
    // given.
    const QString folder =
        place.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                              + QStringLiteral("/autostart")
                        : place;
    return std::make_unique<XdgAutostart>(command, folder);
}

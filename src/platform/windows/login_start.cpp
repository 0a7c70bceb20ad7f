#include "platform/login_start.h"

#include "platform/diagnostics.h"

#include <QDir>
#include <QSettings>

namespace {

const QString RUN_KEY = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString VALUE_NAME = QStringLiteral("Velm Tarrow");

// The per-user Run key. It starts a command line without a working
// directory of its own, so the program is started through cmd in the
// folder that holds its settings.
class RunKey : public LoginStart {
public:
    RunKey(LoginStartCommand command, QString key) : command_(std::move(command)), key_(std::move(key)) {}

    bool enabled() const override { return settings().contains(VALUE_NAME); }

    bool set_enabled(bool on) override
    {
        QSettings run = settings();
        if (on)
            run.setValue(VALUE_NAME, command_line());
        else
            run.remove(VALUE_NAME);
        run.sync();
        if (run.status() != QSettings::NoError) {
            diagnostics::print_line(QStringLiteral("Cannot change the Run key %1").arg(key_));
            return false;
        }
        return true;
    }

private:
    QSettings settings() const { return QSettings(key_, QSettings::NativeFormat); }

    QString command_line() const
    {
        return QStringLiteral("cmd.exe /c cd /d \"%1\" && start \"\" \"%2\"")
            .arg(QDir::toNativeSeparators(command_.working_dir), QDir::toNativeSeparators(command_.program));
    }

    const LoginStartCommand command_;
    const QString key_;
};

}  // namespace

std::unique_ptr<LoginStart> system_login_start(const LoginStartCommand& command, const QString& place)
{
    return std::make_unique<RunKey>(command, place.isEmpty() ? RUN_KEY : place);
}

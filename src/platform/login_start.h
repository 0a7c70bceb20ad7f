#pragma once

#include <QString>

#include <memory>

// Starting the program when the user logs in, as the user's own desktop
// does it: an XDG autostart entry on Linux, the per-user Run key on Windows.
class LoginStart {
public:
    virtual ~LoginStart() = default;
    virtual bool enabled() const = 0;
    // False, with a diagnostic line, when the setting could not be changed.
    virtual bool set_enabled(bool on) = 0;
};

// What is started: the program, in the folder that holds its settings.
struct LoginStartCommand {
    QString program;
    QString working_dir;
};

// This platform's. `place` is where the entry is kept, for tests: the
// autostart folder on Linux, the registry key on Windows; empty, the
// user's own.
std::unique_ptr<LoginStart> system_login_start(const LoginStartCommand& command,
                                               const QString& place = QString());

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// A system bus, polkitd and (on demand) udisksd of the test's own, in a mount
// namespace of their own: /run/dbus and /run/udisks2 are fresh there, and
// polkit reads its rules only from `rules_folder()` (/etc/polkit-1/rules.d)
// and an empty /usr/share/polkit-1/rules.d. So a rule the installed package
// put on the machine, or a daemon another test runs on the machine's bus,
// changes nothing here. Commands run inside with run(); a mount made there
// goes with the namespace. Needs root; everything started here is stopped and
// waited for on destruction.
class PrivateSystemBus {
public:
    // `work` is a folder of the test's own; the rules folder is made in it.
    explicit PrivateSystemBus(const QString& work);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the bus and polkitd answer, else why not.
    const QString& failure() const { return failure_; }
    QString rules_folder() const { return rules_; }
    // Starts udisksd on this bus; empty text when it answers.
    QString start_udisks();

    struct Result {
        int exit_code = -1;   // -1: did not run to its end
        QString output;       // standard output and error
    };
    // Runs a command in the namespace, as root or, through setpriv, as `user`
    // (its own user and group, no others).
    Result run(const QString& program, const QStringList& arguments) const;
    Result run_as(const QString& user, const QString& program, const QStringList& arguments) const;

private:
    QString enter_namespace(const QString& work);
    std::unique_ptr<QProcess> start_inside(const QString& program, const QStringList& arguments) const;
    bool name_answers(const QString& name) const;

    QString rules_;
    QString failure_;
    std::unique_ptr<QProcess> holder_;   // keeps the namespace while it lives
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> polkitd_;
    std::unique_ptr<QProcess> udisksd_;
};

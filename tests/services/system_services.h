#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <vector>

// The system services that mounting through UDisks2 needs, started by the
// test as on a machine without an init system: a system bus, the udev
// daemon, polkitd where it can run, and udisksd. Each one already running
// is used as it is; what this object started runs as its child, in the
// foreground, and is stopped and waited for when it is destroyed. Needs
// root.
class SystemServices {
public:
    SystemServices();
    ~SystemServices();
    SystemServices(const SystemServices&) = delete;
    SystemServices& operator=(const SystemServices&) = delete;

    // Empty when UDisks2 answers on the system bus, else why not.
    const QString& failure() const { return failure_; }
    bool has_polkit() const { return polkit_; }

    // Stops udisksd (started here) so that the bus has no UDisks2.
    void stop_udisks();
    // Freezes udisksd (started here) with SIGSTOP and thaws it with
    // SIGCONT: on the bus but answering nothing, as a busy service. False
    // when the bus's UDisks2 is not the udisksd started here.
    bool pause_udisks();
    bool resume_udisks();
    // Stops it again at once should another program on this machine have
    // resumed it (an older test signals every udisksd by name).
    void keep_udisks_paused();
    // Makes udev see a block device's file system now, without waiting for
    // UDisks2.
    static void announce_to_udev(const QString& block_name);
    // Makes udev and UDisks2 see a block device's file system now.
    static void announce(const QString& block_name);
    // Whether UDisks2 shows a file system on the block device.
    static bool udisks_sees_file_system(const QString& block_name);
    // Ends a service this test program started and waits for it.
    static void stop_process(std::unique_ptr<QProcess>& process);
    // The mount options of `device` as the mount table has them; empty
    // when it is not mounted.
    static QString mount_options(const QString& device);

    // The one set for the whole test program (see its main); null when not
    // started (not root).
    static SystemServices* shared();
    static void set_shared(SystemServices* services);

private:
    QString start_bus();
    QString start_udev();
    void start_polkit();
    QString start_udisks();
    static bool bus_answers();
    static bool name_on_bus(const QString& name);
    // The process id of the one owning `service` on the system bus; 0 when
    // none does.
    static qint64 owner_pid(const QString& service);

    QString failure_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> udevd_;
    bool polkit_ = false;
    std::unique_ptr<QProcess> polkitd_;
    std::unique_ptr<QProcess> udisksd_;
};

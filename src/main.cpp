#include "interface/no_convert_check.h"
#include "interface/no_convert_folder_dialog.h"
#include "interface/window_translation.h"
#include "platform/console_output.h"
#include "platform/diagnostics.h"
#include "platform/termination_signals.h"
#include "platform/time_zone.h"
#include "program/headless_station.h"
#include "program/program_environment.h"
#include "program/program_options.h"
#include "program/single_instance.h"
#include "replica/replica_target.h"
#include "no_convert_dir.h"
#include "qt_interface.h"
#include "velm_tarrow.h"

#include <QApplication>
#include <QMessageBox>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

#include <cstdio>

using diagnostics::print_line;

namespace {

QStringList arguments_of(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void print_lines(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        print_line(line);
}

// A wrong command line is told on standard error, with the usage.
void print_error_lines(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Headless set-up: the same store and the same check as the chooser's.
int set_no_convert(const QString& given)
{
    const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    if (!passes_no_convert_check(path)) {
        print_line(QStringLiteral("Not stored: the folder's name must be exactly NoConvert: %1").arg(path));
        return 1;
    }
    if (!Velm_Tarrow::set_no_convert(path)) {
        print_line(QStringLiteral("Not stored: %1").arg(path));
        return 1;
    }
    print_line(QStringLiteral("Stored the NoConvert folder %1 in conf.xml of %2")
                   .arg(Velm_Tarrow::get_no_convert(), QDir::currentPath()));
    return 0;
}

// The replicas in conf.xml, changed from the command line.
int change_replication(ProgramOptions::Action action, const QString& value)
{
    bool stored = false;
    if (action == ProgramOptions::Action::AddReplica)
        stored = NoConvertDir::add_replica(value);
    else if (action == ProgramOptions::Action::RemoveReplica)
        stored = NoConvertDir::remove_replica(value);
    else
        stored = NoConvertDir::set_green_after_local(value == QLatin1String("on"));
    if (!stored)
        return 1;
    const NoConvertDir::Replication replication = NoConvertDir::get_replication();
    print_line(QStringLiteral("Replicas in conf.xml of %1: %2; green %3")
                   .arg(QDir::currentPath(),
                        replication.replicas.isEmpty() ? QStringLiteral("none")
                                                       : replica_target::shown(replication.replicas)
                                                             .join(QStringLiteral(", ")),
                        replication.green_after_local || replication.replicas.isEmpty()
                            ? QStringLiteral("after the local copy")
                            : QStringLiteral("after the replicas are verified")));
    return 0;
}

// Without a display Qt would abort; say how to run without one instead.
bool display_missing()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return false;
#else
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

int run_window(int argc, char* argv[], bool verify_copies)
{
    if (display_missing()) {
        print_line(QStringLiteral("No display to show the window on (DISPLAY and WAYLAND_DISPLAY are not "
                                  "set): run the offload station with velm-tarrow --headless"));
        return 1;
    }
    QApplication app(argc, argv);
    // Only the exit ends the event loop, never a closed window.
    app.setQuitOnLastWindowClosed(false);
    QTranslator translator;
    NoConvertFolderDialog::install_translation(translator);   // without it, in English
    QTranslator window_translator;
    if (!install_window_translation(window_translator))
        print_line(QStringLiteral("The Russian texts could not be loaded; the window speaks English"));

    // One unit is never served twice: a second start on this display raises
    // the running window and ends here.
    SingleInstance instance(SingleInstance::default_folder(), SingleInstance::current_display());
    // A start while the previous program finishes its file says so on screen.
    std::unique_ptr<QMessageBox> wait_notice;
    instance.set_wait_notice(
        [&wait_notice] {
            wait_notice = std::make_unique<QMessageBox>(
                QMessageBox::Information, QStringLiteral("Velm Tarrow"),
                QCoreApplication::translate("main", "The previous start of Velm Tarrow is ending: it is "
                                                    "finishing the file in hand. The program opens once it has."),
                QMessageBox::NoButton);
            wait_notice->setWindowModality(Qt::NonModal);
            wait_notice->show();
            QCoreApplication::processEvents();
        },
        [&wait_notice] { wait_notice.reset(); });
    if (!instance.claim())
        return 0;

    // Signals run the ordinary exit; during the final wait for the workers
    // they are held, so the file in hand is still finished.
    MainWindow* exit_target = nullptr;
    TerminationSignals termination([&exit_target] {
        if (exit_target)
            exit_target->exact_close();
    });

    CoreEnvironment env = program_environment(verify_copies);
    const QString icon_file =
        QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("icon.ico");
    {
        MainWindow window(icon_file, env);
        exit_target = &window;
        QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                         &MainWindow::bring_to_front);
        QObject::connect(&instance, &SingleInstance::quit_requested, &window, &MainWindow::exact_close);
        QObject::connect(&window, &MainWindow::exit_started, &instance, &SingleInstance::set_closing);
        window.show();
        QCoreApplication::exec();   // its result is not used
        exit_target = nullptr;
    }
    // The process ends once the detection, copy and blink threads have; the
    // instance lock is released after them, so `--quit` returns only then.
    env.workers->wait_all();
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    set_up_time_zone();
    use_parent_console_when_unredirected();
    const ProgramOptions options = ProgramOptions::parse(arguments_of(argc, argv));
    if (!options.error.isEmpty()) {
        print_error_lines(options.error);
        print_error_lines(ProgramOptions::usage());
        return 2;
    }
    switch (options.action) {
    case ProgramOptions::Action::Help:
        print_lines(ProgramOptions::usage());
        return 0;
    case ProgramOptions::Action::Version:
        print_line(ProgramOptions::version());
        return 0;
    case ProgramOptions::Action::SetNoConvert: {
        QCoreApplication app(argc, argv);
        return set_no_convert(options.path);
    }
    case ProgramOptions::Action::AddReplica:
    case ProgramOptions::Action::RemoveReplica:
    case ProgramOptions::Action::GreenAfterLocal: {
        QCoreApplication app(argc, argv);
        return change_replication(options.action, options.path);
    }
    case ProgramOptions::Action::Quit: {
        QCoreApplication app(argc, argv);
        SingleInstance instance(SingleInstance::default_folder(), SingleInstance::current_display());
        return instance.ask_to_quit();
    }
    case ProgramOptions::Action::Run:
        break;
    }
    if (options.headless) {
        QCoreApplication app(argc, argv);
        return run_headless_station(program_environment(options.verify));
    }
    return run_window(argc, argv, options.verify);
}

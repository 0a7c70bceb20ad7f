#include "program/program_options.h"

ProgramOptions ProgramOptions::parse(const QStringList& arguments)
{
    ProgramOptions options;
    const QString set_option = QStringLiteral("--set-no-convert");
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.action = Action::Help;
        } else if (argument == QLatin1String("--version")) {
            options.action = Action::Version;
        } else if (argument == QLatin1String("--headless")) {
            options.headless = true;
        } else if (argument == QLatin1String("--no-verify")) {
            options.verify = false;
        } else if (argument == QLatin1String("--quit")) {
            options.action = Action::Quit;
        } else if (argument == set_option || argument.startsWith(set_option + '=')) {
            options.action = Action::SetNoConvert;
            if (argument != set_option)
                options.path = argument.mid(set_option.size() + 1);
            else if (i + 1 < arguments.size())
                options.path = arguments[++i];
            if (options.path.isEmpty())
                options.error = QStringLiteral("--set-no-convert needs a folder path");
        } else if (options.error.isEmpty()) {
            options.error = QStringLiteral("Unknown option: %1").arg(argument);
        }
    }
    return options;
}

QString ProgramOptions::version()
{
    return QStringLiteral("velm-tarrow " VELM_VERSION);
}

QString ProgramOptions::usage()
{
    return QStringLiteral(
        "Usage: velm-tarrow [--headless] [--no-verify] | --quit | --set-no-convert PATH\n"
        "                   | --version | --help\n"
        "  (no option)            start the window and the tray icon\n"
        "  --headless             serve units without a display: status lines on\n"
        "                         standard output (an offload station's service)\n"
        "  --no-verify            copies are not read back from NoConvert before\n"
        "                         they are named (hashes and records stay)\n"
        "  --quit                 ask the Velm Tarrow running on this display to quit,\n"
        "                         and wait until it has finished the file in hand\n"
        "  --set-no-convert PATH  store PATH (its last folder must be NoConvert) in\n"
        "                         conf.xml in the working directory, and exit\n"
        "  --version              print the version\n"
        "  --help                 show this text");
}

/*
 * Turns the command line into one ProgramOptions in a single pass from left to right, and holds
 * the texts for --version and --help. Flags set their own field, while an option with a value gets
 * its action from valued_option() and its value from the same argument or the next. Nothing is
 * printed here: a wrong command line is told through `error`, and parsing goes on to the end
 * regardless. When several actions are named, the last one stands.
 */
#include "program/program_options.h"

#include <optional>
#include <utility>

namespace {

// The options that take a value (as the next argument or after '='), with
// their action.
std::optional<std::pair<QString, ProgramOptions::Action>> valued_option(const QString& argument)
{
    using Action = ProgramOptions::Action;
    static const std::pair<const char*, Action> options[] = {
        {"--set-no-convert", Action::SetNoConvert},
        {"--add-replica", Action::AddReplica},
        {"--remove-replica", Action::RemoveReplica},
        {"--green-after-local", Action::GreenAfterLocal},
    };
    for (const auto& [name, action] : options) {
        const QString option = QLatin1String(name);
        // The '=' is part of the match, so `--add-replica=x` is taken and `--add-replicas` stays
        // an unknown option.
        if (argument == option || argument.startsWith(option + '='))
            return std::make_pair(option, action);
    }
    return std::nullopt;
}

}  // namespace

ProgramOptions ProgramOptions::parse(const QStringList& arguments)
{
    ProgramOptions options;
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
        } else if (const auto with_value = valued_option(argument)) {
            const QString& name = with_value->first;
            options.action = with_value->second;
            // `--add-replica=/mnt/b` has a name of 13 characters, so mid(14) leaves "/mnt/b". In
            // the other form ++i steps over the value, which the loop would otherwise read as an
            // option.
            if (argument != name)
                options.path = argument.mid(name.size() + 1);
            else if (i + 1 < arguments.size())
                options.path = arguments[++i];
            // `--set-no-convert=` ends here, since nothing follows the '='.
            if (options.path.isEmpty())
                options.error = QStringLiteral("%1 needs a value").arg(name);
            else if (options.action == Action::GreenAfterLocal && options.path != QLatin1String("on")
                     && options.path != QLatin1String("off"))
                options.error = QStringLiteral("--green-after-local takes on or off");
        } else if (options.error.isEmpty()) {
            // An unknown argument never replaces an earlier message: `--foo --bar` complains about
            // --foo.
            options.error = QStringLiteral("Unknown option: %1").arg(argument);
        }
    }
    return options;
}

QString ProgramOptions::version()
{
    // The two literals are joined by the compiler, so VELM_VERSION must expand to a string
    // literal.
    return QStringLiteral("velm-tarrow " VELM_VERSION);
}

QString ProgramOptions::usage()
{
    // Nothing derives this text from parse() or valued_option(); an option added there has to be
    // written here too.
    return QStringLiteral(
        "Usage: velm-tarrow [--headless] [--no-verify] | --quit | --set-no-convert PATH\n"
        "                   | --add-replica REPLICA | --remove-replica REPLICA\n"
        "                   | --green-after-local on|off | --version | --help\n"
        "  (no option)            start the window and the tray icon\n"
        "  --headless             serve units without a display: status lines on\n"
        "                         standard output (an offload station's service)\n"
        "  --no-verify            copies are not read back from NoConvert before\n"
        "                         they are named (hashes and records stay)\n"
        "  --quit                 ask the Velm Tarrow running on this display to quit,\n"
        "                         and wait until it has finished the file in hand\n"
        "  --set-no-convert PATH  store PATH (its last folder must be NoConvert) in\n"
        "                         conf.xml in the working directory, and exit\n"
        "  --add-replica REPLICA  also keep every offload at REPLICA: an rclone remote\n"
        "                         path (central:offloads/{station}) or an absolute\n"
        "                         folder; green waits until it is verified there\n"
        "  --remove-replica REPLICA  stop replicating to REPLICA\n"
        "  --green-after-local on|off  on: green once NoConvert holds the drive, the\n"
        "                         replicas follow in the background\n"
        "  --version              print the version\n"
        "  --help                 show this text");
}

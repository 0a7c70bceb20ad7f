#include "sim_options.h"

Timing SimOptions::timing() const
{
    return fast ? Timing::scaled_to(std::chrono::milliseconds(50)) : Timing();
}

const char* SimOptions::usage()
{
    return "usage: velm-tarrow-sim [--gui] [--no-ext] [--fast] [--timeout SECONDS] SOURCE_DIR";
}

SimOptions SimOptions::parse(const QStringList& arguments, QString& error)
{
    SimOptions options;
    error.clear();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg == QLatin1String("--no-ext")) {
            options.no_ext = true;
        } else if (arg == QLatin1String("--gui")) {
            options.gui = true;
        } else if (arg == QLatin1String("--fast")) {
            options.fast = true;
        } else if (arg == QLatin1String("--timeout")) {
            bool ok = false;
            const double seconds = i + 1 < arguments.size() ? arguments.at(++i).toDouble(&ok) : 0;
            if (!ok || seconds <= 0) {
                error = QStringLiteral("--timeout needs a positive number of seconds");
                return options;
            }
            options.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        } else if (arg.startsWith(QLatin1String("--")) || !options.source_dir.isEmpty()) {
            error = QStringLiteral("unexpected argument: ") + arg;
            return options;
        } else {
            options.source_dir = arg;
        }
    }
    if (options.source_dir.isEmpty())
        error = QStringLiteral("SOURCE_DIR is missing");
    return options;
}

bool SimOptions::wants_gui(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (QLatin1String(argv[i]) == QLatin1String("--gui"))
            return true;
    return false;
}

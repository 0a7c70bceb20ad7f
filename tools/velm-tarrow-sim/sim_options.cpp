/*
 * Turns the command line into a SimOptions through one table of options, which both parse and
 * usage read, so a new entry is accepted and documented at once. parse looks up each argument,
 * lets the entry's function store and check the value, and stops at the first error. Rules that
 * involve several options are checked after the loop, when all values are known.
 */
#include "sim_options.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// One command-line option: a flag, or an option with one value. `apply`
// returns an error text, empty when the value is fine.
struct Option {
    const char* name;
    const char* value_name;   // null for a flag
    // A flag gets an empty value here and ignores it.
    std::function<QString(SimOptions&, const QString& value)> apply;
};

// A positive number of seconds, or an error naming the option.
QString to_duration(const QString& value, const char* option, std::chrono::milliseconds& out)
{
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    if (!ok || seconds <= 0)
        return QString::fromLatin1(option) + QStringLiteral(" needs a positive number of seconds");
    // The fraction below a millisecond is cut off: 1.5 gives 1500 ms, 0.0125 gives 12 ms. On an
    // error out keeps its old value.
    out = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    return {};
}

const std::vector<Option>& option_table()
{
    static const std::vector<Option> table = {
        {"--help", nullptr, [](SimOptions& o, const QString&) { o.help = true; return QString(); }},
        {"--gui", nullptr, [](SimOptions& o, const QString&) { o.gui = true; return QString(); }},
        {"--headless", nullptr,
         [](SimOptions& o, const QString&) { o.headless = true; return QString(); }},
        {"--drive-device", "DEVICE",
         [](SimOptions& o, const QString& v) {
             // The value is stored even when it is refused; the error text is what stops the
             // caller from using it.
             o.drive_device = v;
             return v.startsWith(QLatin1String("/dev/")) ? QString()
                                                         : QStringLiteral("--drive-device needs /dev/NAME");
         }},
        {"--no-ext", nullptr,
         [](SimOptions& o, const QString&) { o.no_ext = true; return QString(); }},
        {"--fast", nullptr, [](SimOptions& o, const QString&) { o.fast = true; return QString(); }},
        {"--no-verify", nullptr,
         [](SimOptions& o, const QString&) { o.no_verify = true; return QString(); }},
        {"--timeout", "SECONDS",
         [](SimOptions& o, const QString& v) { return to_duration(v, "--timeout", o.timeout); }},
        {"--other-drive", "DIR",
         [](SimOptions& o, const QString& v) {
             o.other_drive = v;
             return v.isEmpty() ? QStringLiteral("--other-drive needs a folder") : QString();
         }},
        {"--late-drive", "SECONDS",
         [](SimOptions& o, const QString& v) {
             // to_duration needs a plain duration to write to, while late_drive also records
             // whether the option was given at all, which parse tests later.
             std::chrono::milliseconds late{0};
             const QString error = to_duration(v, "--late-drive", late);
             o.late_drive = late;
             return error;
         }},
    };
    return table;
}

const Option* find_option(const QString& name)
{
    // Names must match exactly, so --timeout=5 is not found and parse reports it as unexpected.
    // The returned pointer stays valid because the table is static.
    for (const Option& option : option_table())
        if (name == QLatin1String(option.name))
            return &option;
    return nullptr;
}

}   // namespace

Timing SimOptions::timing() const
{
    return fast ? Timing::scaled_to(std::chrono::milliseconds(50)) : Timing();
}

const char* SimOptions::usage()
{
    // Static, so that the returned pointer outlives the call. An option with a value adds a part
    // such as [--timeout SECONDS], a flag just [--fast].
    static const std::string text = [] {
        std::string line = "usage: velm-tarrow-sim";
        for (const Option& option : option_table()) {
            line += std::string(" [") + option.name;
            if (option.value_name)
                line += std::string(" ") + option.value_name;
            line += "]";
        }
        return line + " [SOURCE_DIR]";
    }();
    return text.c_str();
}

SimOptions SimOptions::parse(const QStringList& arguments, QString& error)
{
    SimOptions options;
    error.clear();
    for (int i = 0; i < arguments.size() && error.isEmpty(); ++i) {
        const QString& arg = arguments.at(i);
        if (const Option* option = find_option(arg)) {
            QString value;
            if (option->value_name) {
                if (i + 1 >= arguments.size()) {
                    error = arg + QStringLiteral(" needs ") + QLatin1String(option->value_name);
                    break;
                }
                // Moves past the value, so the loop does not read it as an argument of its own. In
                // "--timeout 5 src", i goes from 0 to 1 here and the loop continues with src. The
                // next argument is taken whatever it looks like, even if it starts with two
                // dashes.
                value = arguments.at(++i);
            }
            // A repeated option runs again, so its last value stays.
            error = option->apply(options, value);
        } else if (arg.startsWith(QLatin1String("--")) || !options.source_dir.isEmpty()) {
            // Reached by an unknown option or by a second folder.
            error = QStringLiteral("unexpected argument: ") + arg;
        } else {
            options.source_dir = arg;
        }
    }
    // Help needs no source, so the checks below are skipped; an error from the loop is still
    // handed back.
    if (options.help)
        return options;
    if (error.isEmpty() && options.source_dir.isEmpty() && options.drive_device.isEmpty())
        error = QStringLiteral("SOURCE_DIR is missing");
    if (error.isEmpty() && !options.source_dir.isEmpty() && !options.drive_device.isEmpty())
        error = QStringLiteral("SOURCE_DIR and --drive-device exclude each other");
    // Each check runs only while error is empty, so the first problem found is the one reported.
    if (error.isEmpty() && options.no_ext && options.late_drive)
        error = QStringLiteral("--no-ext and --late-drive exclude each other");
    return options;
}

// Scans the raw arguments, because it is called before an application object exists and so before
// parse.
bool SimOptions::wants_gui(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (QLatin1String(argv[i]) == QLatin1String("--gui"))
            return true;
    return false;
}

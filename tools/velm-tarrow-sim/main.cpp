#include "sim_options.h"
#include "simulated_unit.h"
#include "text_session.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    const SimOptions options = SimOptions::parse(app.arguments().mid(1), error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n%s\n", error.toUtf8().constData(), SimOptions::usage());
        return 1;
    }
    SimulatedUnit unit(options.source_dir, !options.no_ext, options.timing());
    return TextSession(options, unit).run();
}

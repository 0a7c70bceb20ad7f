#include "window_translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

// Outside any namespace, as the resource macro requires.
static void register_translation_resource()
{
    // The resource sits in the window's static library: it is registered
    // by hand, since the linker would drop its unreferenced object.
    Q_INIT_RESOURCE(window_translations);
}

bool install_window_translation(QTranslator& translator)
{
    register_translation_resource();
    if (!translator.load(QStringLiteral(":/translations/velm-tarrow_ru.qm"))
        || !QCoreApplication::installTranslator(&translator))
        return false;
    // Numbers, sizes and speeds in the same language as the words.
    QLocale::setDefault(QLocale(translator.language()));
    return true;
}

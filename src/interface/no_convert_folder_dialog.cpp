#include "no_convert_folder_dialog.h"

#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

NoConvertFolderDialog::NoConvertFolderDialog(QWidget* parent, const QString& caption,
                                             const QString& start)
    : QFileDialog(parent, caption, start)
{
    setFileMode(QFileDialog::Directory);
    setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

QString NoConvertFolderDialog::choose(QWidget* parent, const QString& caption, const QString& start)
{
    NoConvertFolderDialog dialog(parent, caption, start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QDir::fromNativeSeparators(dialog.selectedFiles().first());
}

void NoConvertFolderDialog::accept()
{
    for (const QString& path : selectedFiles()) {
        const QString folder = QDir::fromNativeSeparators(path);
        if (folder.section(QLatin1Char('/'), -1) == QLatin1String("NoConvert")
            && !QFileInfo::exists(folder) && !QDir().mkpath(folder))
            diagnostics::print_line(QStringLiteral("Cannot create the folder %1").arg(folder));
    }
    QFileDialog::accept();
}

bool NoConvertFolderDialog::install_translation(QTranslator& translator)
{
    if (!translator.load(QStringLiteral("qtbase_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

#pragma once

#include <QFileDialog>

class QTranslator;

// The folder chooser. A typed path whose last component is "NoConvert"
// and that does not exist yet is created on acceptance, as storing a chosen
// folder would; the toolkit's own dialog would refuse it. Always Qt's own
// dialog, so its texts follow the program's translation.
class NoConvertFolderDialog : public QFileDialog {
    Q_OBJECT
public:
    NoConvertFolderDialog(QWidget* parent, const QString& caption, const QString& start);

    // Runs the dialog modally: the chosen folder with '/' separators, or
    // empty text when cancelled.
    static QString choose(QWidget* parent, const QString& caption, const QString& start);

    void accept() override;

    // Installs Qt's own Russian texts (qttranslations5-l10n), so the dialog
    // speaks the window's language; false when they are not installed.
    static bool install_translation(QTranslator& translator);
};

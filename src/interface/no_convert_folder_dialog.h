#pragma once

#include <QFileDialog>

class QLabel;
class QPushButton;
class QTranslator;

// The folder chooser. Only a folder named NoConvert can be chosen: for any
// other, the dialog itself says why and its button stays off. A typed path
// whose last component is "NoConvert" and that does not exist yet can be
// chosen with the button, and is created on acceptance, as storing a
// chosen folder would (only the last folder, inside a parent that exists;
// otherwise the dialog says why); the toolkit's own dialog would refuse it. Always
// Qt's own dialog, so its texts follow the program's translation.
class NoConvertFolderDialog : public QFileDialog {
    Q_OBJECT
public:
    NoConvertFolderDialog(QWidget* parent, const QString& caption, const QString& start);

    // Runs the dialog modally: the chosen folder with '/' separators, or
    // empty text when cancelled.
    static QString choose(QWidget* parent, const QString& caption, const QString& start);

    void accept() override;

    // The line that says why the folder in view cannot be chosen (hidden
    // while it can).
    QLabel* refusal() const { return refusal_; }

    // Installs Qt's own Russian texts (qttranslations5-l10n), so the dialog
    // speaks the window's language; false when they are not installed.
    static bool install_translation(QTranslator& translator);

private:
    QString candidate() const;
    // Shows why `folder` cannot be chosen; empty text: it can.
    void refuse(const QString& reason);
    void update_choice();
    QPushButton* choose_button() const;

    QLabel* refusal_ = nullptr;
};

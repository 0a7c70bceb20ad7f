/*
 * Lets the user pick a folder and takes only a path whose last part is NoConvert. update_choice()
 * follows the selection and turns the button on or off, while accept() tests the name again and
 * has the folder prepared before the dialog may close. Both judge candidate() and give their
 * reason through refuse(), where an empty reason hides the label. choose() wraps it all in one
 * blocking call that gives an empty string on cancel.
 */
#include "no_convert_folder_dialog.h"

#include "no_convert_check.h"
#include "no_convert_dir.h"
#include "platform/diagnostics.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTranslator>

NoConvertFolderDialog::NoConvertFolderDialog(QWidget* parent, const QString& caption,
                                             const QString& start)
    : QFileDialog(parent, caption, start)
{
    setFileMode(QFileDialog::Directory);
    // Qt's own dialog is required: a native one would not show the label added here, nor use the
    // line edit and button looked up by object name.
    setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    refusal_ = new QLabel(this);
    refusal_->setObjectName(QStringLiteral("refusal"));
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setWordWrap(true);
    refusal_->setStyleSheet(QStringLiteral("color: #c00000"));
    refusal_->hide();
    // The label takes a new last row across all columns. Qt does not promise this inner layout, so
    // the cast is tested.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(refusal_, grid->rowCount(), 0, 1, grid->columnCount());
    // Queued, so the choice is judged after the dialog's own updates of its
    // button, which would otherwise turn it off for a path not there yet.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(edit, &QLineEdit::textChanged, this, &NoConvertFolderDialog::update_choice,
                Qt::QueuedConnection);
    connect(this, &QFileDialog::directoryEntered, this, &NoConvertFolderDialog::update_choice,
            Qt::QueuedConnection);
    connect(this, &QFileDialog::currentChanged, this, &NoConvertFolderDialog::update_choice,
            Qt::QueuedConnection);
}

QString NoConvertFolderDialog::choose(QWidget* parent, const QString& caption, const QString& start)
{
    NoConvertFolderDialog dialog(parent, caption, start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return QDir::fromNativeSeparators(dialog.selectedFiles().first());
}

// The typed path, else the folder selected or in view.
QString NoConvertFolderDialog::candidate() const
{
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : QDir::fromNativeSeparators(files.first());
}

void NoConvertFolderDialog::update_choice()
{
    // Only the name is judged while choosing; whether the folder exists or can be created is left
    // to accept(), so browsing creates nothing.
    const bool named = passes_no_convert_check(candidate());
    refuse(named ? QString() : tr("The folder must be named NoConvert."));
    if (QPushButton* button = choose_button())
        button->setEnabled(named);
}

void NoConvertFolderDialog::accept()
{
    const QString folder = candidate();
    // The button follows the text through a queued call and may lag behind it, so the name is
    // tested once more.
    if (!passes_no_convert_check(folder)) {
        refuse(tr("The folder must be named NoConvert."));
        return;
    }
    // The same rule as storing the folder: only its last folder is created.
    const NoConvertDir::FolderProblem problem = NoConvertDir::prepare_folder(folder);
    if (problem != NoConvertDir::FolderProblem::None) {
        diagnostics::print_line(NoConvertDir::folder_problem_line(problem, folder));
        refuse(problem == NoConvertDir::FolderProblem::ParentMissing
                   ? tr("The folder %1 does not exist, so NoConvert cannot be created in it. Is its "
                        "disk connected?").arg(QDir::toNativeSeparators(QFileInfo(folder).absolutePath()))
                   : tr("The folder cannot be created: %1").arg(folder));
        // Returning without QFileDialog::accept() keeps the dialog open, with the reason in view,
        // for another choice.
        return;
    }
    refuse(QString());
    QFileDialog::accept();
}

void NoConvertFolderDialog::refuse(const QString& reason)
{
    refusal_->setText(reason);
    refusal_->setVisible(!reason.isEmpty());
}

QPushButton* NoConvertFolderDialog::choose_button() const
{
    auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    // Open is the button's standard role in the box, whatever its label says; null when the box is
    // not found.
    return buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
}

bool NoConvertFolderDialog::install_translation(QTranslator& translator)
{
    // When the load fails nothing is installed. After success the application keeps only a
    // pointer, so the caller's translator must outlive its use.
    if (!translator.load(QStringLiteral("qtbase_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&translator);
}

/*
 * Implements the dialog seam with Qt widgets: most calls build their dialog on the stack, run it
 * with exec and turn the button or the Accepted result into the answer, an empty optional when the
 * user cancels. openMessage is the exception: its box lives on the heap, is opened without
 * blocking and deletes itself on close, reporting through its callback. dismissAll rejects every
 * visible dialog, so each pending exec returns as after Cancel.
 */
#include "WidgetDialogs.h"

#include "AboutDialog.h"
#include "FileFilter.h"
#include "PortSettingsDialog.h"
#include "TransferDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

namespace kestrel {

namespace {

// Warning serves both for Warning and for any value the switch does not name.
QMessageBox::Icon boxIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::Warning:
        break;
    }
    return QMessageBox::Warning;
}

} // namespace

void WidgetDialogs::message(QWidget* parent, const QString& text, BoxIcon icon) {
    QMessageBox box(boxIcon(icon), QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

QWidget* WidgetDialogs::openMessage(QWidget* parent, const QString& text,
                                    std::function<void()> closed) {
    // Owned by its parent until it closes, then gone.
    auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                                QMessageBox::Ok, parent);
    // The box deletes itself once closed, so the caller must keep the returned pointer only in
    // something that notices deletion, such as a QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Using the box as context ties the connection to the box; finished is also emitted when code
    // closes the box, so `closed` runs then too.
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    // open() shows the box window-modal and returns at once, unlike exec.
    box->open();
    return box;
}

bool WidgetDialogs::question(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Return answers Yes; Escape or closing the box answers No.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// Any name is taken, not only existing files: a receive target need not exist
// yet, and the transfers report a file they cannot open.
std::optional<QString> chooseFileName(QWidget* parent, const FileChooserRequest& request,
                                      QFileDialog::AcceptMode mode) {
    const bool saving = mode == QFileDialog::AcceptSave;
    QFileDialog chooser(parent, saving ? QStringLiteral("Save As") : QStringLiteral("Open"));
    chooser.setAcceptMode(mode);
    // For a file that is appended to, the overwrite question is left out.
    if (saving && request.appends) chooser.setOption(QFileDialog::DontConfirmOverwrite);
    chooser.setFileMode(QFileDialog::AnyFile);
    // The program's "pattern | pattern ||" filter string is turned into Qt's name filters here.
    chooser.setNameFilters(nameFiltersFromPatternList(request.filter));
    if (!request.defaultSuffix.isEmpty()) chooser.setDefaultSuffix(request.defaultSuffix);
    // A wildcard initial name means "show everything", which the filter does.
    if (!request.initialName.contains(QLatin1Char('*'))) chooser.selectFile(request.initialName);
    // A rejected chooser, or one that selected nothing, gives no name.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
    return chooser.selectedFiles().front();
}

} // namespace

std::optional<QString> WidgetDialogs::openFileName(QWidget* parent,
                                                   const FileChooserRequest& request) {
    return chooseFileName(parent, request, QFileDialog::AcceptOpen);
}

std::optional<QString> WidgetDialogs::saveFileName(QWidget* parent,
                                                   const FileChooserRequest& request) {
    return chooseFileName(parent, request, QFileDialog::AcceptSave);
}

std::optional<QFont> WidgetDialogs::chooseFont(QWidget* parent, const QFont& initial) {
    bool ok = false;
    const QFont font =
        QFontDialog::getFont(&ok, initial, parent, QString(),
                             QFontDialog::ScalableFonts | QFontDialog::NonScalableFonts);
    if (!ok) return {};
    return font;
}

std::optional<PortDialogFields> WidgetDialogs::portSettings(QWidget* parent,
                                                            const PortDialogFields& fields) {
    PortSettingsDialog dialog(parent);
    dialog.setFields(fields);
    // The fields are read back only after OK; Cancel gives nothing.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.fields();
}

std::optional<DownloadRequest> WidgetDialogs::download(QWidget* parent) {
    // The dialog gets this same seam, so its Browse button uses openFileName above.
    DownloadDialog dialog(parent, *this);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.request();
}

std::optional<ReceiveRequest> WidgetDialogs::receive(QWidget* parent) {
    ReceiveDialog dialog(parent, *this);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.request();
}

void WidgetDialogs::about(QWidget* parent) {
    AboutDialog dialog(parent);
    dialog.exec();
}

void WidgetDialogs::help(QWidget* parent, const QString& text) {
    // The caption is a fixed help title, not the application name the other boxes use.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kestrel Help"), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

// openMessage's boxes are dialogs too, so they are rejected here, and their `closed` callbacks
// run.
void WidgetDialogs::dismissAll() {
    // Each reject ends a dialog's own loop once control is back in it; the
    // code that opened it goes on as after Cancel.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
}

} // namespace kestrel

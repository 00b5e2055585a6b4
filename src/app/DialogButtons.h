#pragma once
// The buttons at the top right of the dialogs: OK above Cancel.
#include <QDialogButtonBox>

class QDialog;
class QPushButton;

namespace kestrel {

// A dialog push button with the given text, at least as wide as the dialogs
// have always drawn them (twelve and a half average characters of its font),
// so it keeps its proportions at any font size.
QPushButton* dialogButton(const QString& text);

// OK (the default button) above Cancel, or OK alone, in a column that
// accepts or rejects the dialog.
QDialogButtonBox* okCancelColumn(QDialog* dialog, QPushButton* ok, QPushButton* cancel = nullptr);

} // namespace kestrel

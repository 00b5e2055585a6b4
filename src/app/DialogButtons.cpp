/*
 * Builds the dialogs' push buttons, sized to their own font, and the vertical box that puts OK
 * above an optional Cancel and wires them to the dialog's accept and reject.
 */
#include "DialogButtons.h"

#include <QDialog>
#include <QPushButton>

#include <cmath>

namespace kestrel {

QPushButton* dialogButton(const QString& text) {
    auto* button = new QPushButton(text);
    // At an average character width of 7 pixels this is 87.5, rounded up to 88 so the button is
    // never narrower.
    const double width = button->fontMetrics().averageCharWidth() * 12.5;
    button->setMinimumWidth(static_cast<int>(std::ceil(width)));
    return button;
}

QDialogButtonBox* okCancelColumn(QDialog* dialog, QPushButton* ok, QPushButton* cancel) {
    auto* buttons = new QDialogButtonBox(Qt::Vertical);
    ok->setDefault(true);
    buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    if (cancel) {
        buttons->addButton(cancel, QDialogButtonBox::RejectRole);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }
    return buttons;
}

} // namespace kestrel

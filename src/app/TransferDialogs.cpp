#include "TransferDialogs.h"

#include "ControlIds.h"
#include "DialogUnits.h"
#include "HexValidator.h"
#include "NumberText.h"
#include "Strings.h"
#include "UserDialogs.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace kestrel {

FileChooserRequest dataFileChooserRequest() {
    return {QStringLiteral("All Files (*.*) | *.* ||"), QStringLiteral("Dload"),
            QStringLiteral("*.*")};
}

TransferDialog::TransferDialog(QWidget* parent, UserDialogs& dialogs, const Layout& layout,
                               std::initializer_list<HexField> hexFields)
    : QDialog(parent), dialogs_(dialogs) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (layout.closeBox) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(layout.title);
    setFont(dialogFont());
    frameGroupsAroundTitles(this);
    const DialogUnits units(font());
    setFixedSize(units.size(layout.dialogUnits.width(), layout.dialogUnits.height()));

    auto* fileBox = new QGroupBox(QStringLiteral("Filename"), this);
    units.place(fileBox, 7, 4, 160, 47);
    auto* file = new QLineEdit(this);
    setControlId(file, FileNameFieldId);
    units.place(file, 14, 16, 146, 12);
    fields_.push_back({file, strings::NoFilename});
    auto* browseButton = new QPushButton(QStringLiteral("&Browse"), this);
    setControlId(browseButton, BrowseButtonId);
    browseButton->setAutoDefault(false);
    units.place(browseButton, 110, 32, 50, 14);
    connect(browseButton, &QPushButton::clicked, this, &TransferDialog::browse);

    int top = 55;
    for (const HexField& hex : hexFields) {
        auto* box = new QGroupBox(hex.caption, this);
        units.place(box, 7, top, 160, 30);
        auto* edit = new QLineEdit(this);
        setControlId(edit, hex.id);
        edit->setValidator(new HexValidator(hex.minimum, hex.maximum, edit));
        units.place(edit, 14, top + 12, 146, 12);
        fields_.push_back({edit, hex.refusal});
        top += 34;
    }

    const int buttonsLeft = layout.dialogUnits.width() - 57;
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    setControlId(ok_, 1);
    ok_->setDefault(true);
    units.place(ok_, buttonsLeft, 7, 50, 14);
    connect(ok_, &QPushButton::clicked, this, &TransferDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    setControlId(cancel, 2);
    cancel->setAutoDefault(false);
    units.place(cancel, buttonsLeft, 24, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &TransferDialog::reject);
    for (const Field& field : fields_)
        connect(field.edit, &QLineEdit::textChanged, this, &TransferDialog::updateOk);
    updateOk();
    file->setFocus();
}

QString TransferDialog::fileName() const {
    return fieldText(FileNameFieldId);
}

QString TransferDialog::fieldText(int id) const {
    for (const Field& field : fields_)
        if (field.edit->property("controlId").toInt() == id) return field.edit->text();
    return {};
}

const TransferDialog::Field* TransferDialog::firstInvalidField() const {
    for (const Field& field : fields_) {
        // The file field has no validator: a name of any form is taken, and
        // the transfer reports a file it cannot open.
        const bool valid = field.edit->validator() ? field.edit->hasAcceptableInput()
                                                   : !field.edit->text().isEmpty();
        if (!valid) return &field;
    }
    return nullptr;
}

// The disabled OK says, on hover, which field it waits for.
void TransferDialog::updateOk() {
    const Field* invalid = firstInvalidField();
    ok_->setEnabled(invalid == nullptr);
    ok_->setToolTip(invalid ? strings::text(invalid->refusal) : QString());
}

void TransferDialog::accept() {
    if (firstInvalidField()) return;
    QDialog::accept();
}

void TransferDialog::browse() {
    if (const std::optional<QString> chosen = dialogs_.openFileName(this, dataFileChooserRequest()))
        fields_.front().edit->setText(*chosen);
}

DownloadDialog::DownloadDialog(QWidget* parent, UserDialogs& dialogs)
    : TransferDialog(parent, dialogs,
                     {QStringLiteral("File to download..."), QSize(236, 95), false},
                     {{QStringLiteral("Address (hex)"), AddressFieldId, strings::NoLoadAddress, 0,
                       0xFFFFFFFF}}) {}

DownloadRequest DownloadDialog::request() const {
    return {fileName(), fieldText(AddressFieldId)};
}

ReceiveDialog::ReceiveDialog(QWidget* parent, UserDialogs& dialogs)
    : TransferDialog(
          parent, dialogs, {QStringLiteral("Receive File"), QSize(233, 126), true},
          {{QStringLiteral("Address (hex)"), AddressFieldId, strings::NoLoadAddress, 0, 0xFFFFFFFF},
           {QStringLiteral("Length (hex)"), LengthFieldId, strings::NoLength, 1,
            LargestReceiveLength}}) {}

ReceiveRequest ReceiveDialog::request() const {
    return {fileName(), fieldText(AddressFieldId), fieldText(LengthFieldId)};
}

} // namespace kestrel

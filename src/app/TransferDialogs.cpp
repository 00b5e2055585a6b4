/*
 * Builds the two transfer dialogs: a file field with a Browse button, then one validated
 * hexadecimal field per HexField, stacked in a column beside OK and Cancel. Every field's
 * textChanged runs updateOk, which asks firstInvalidField for the first field that fails and
 * enables OK only when there is none, otherwise putting that field's refusal text in OK's tooltip.
 * The subclasses only choose the title, the close box and the number fields, and read the typed
 * texts back by id for their requests.
 */
#include "TransferDialogs.h"

#include "ControlIds.h"
#include "DialogButtons.h"
#include "HexValidator.h"
#include "NumberText.h"
#include "Strings.h"
#include "UserDialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrel {

// The second string is the default suffix; the initial name is a wildcard, which the widget
// chooser does not preselect, so everything the filter allows is shown.
FileChooserRequest dataFileChooserRequest() {
    return {QStringLiteral("All Files (*.*) | *.* ||"), QStringLiteral("Dload"),
            QStringLiteral("*.*")};
}

TransferDialog::TransferDialog(QWidget* parent, UserDialogs& dialogs, const Layout& layout,
                               std::initializer_list<HexField> hexFields)
    : QDialog(parent), dialogs_(dialogs) {
    // With CustomizeWindowHint and only the title hint there is no close button; one is added only
    // when the layout asks for it (Receive does, Download does not).
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (layout.closeBox) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowTitle(layout.title);

    // The fields' frames one below the other on the left, OK and Cancel at
    // the top right.
    auto* columns = new QHBoxLayout(this);
    // SetFixedSize holds the dialog at its layout's size hint, so it cannot be resized.
    columns->setSizeConstraint(QLayout::SetFixedSize);
    auto* frames = new QVBoxLayout;
    columns->addLayout(frames);

    // Wide enough for a path of some length, as every field is: the frames
    // line up in one column.
    const int fieldWidth = fontMetrics().averageCharWidth() * 36;
    auto* fileBox = new QGroupBox(QStringLiteral("Filename"));
    auto* file = new QLineEdit;
    // fieldText finds this field again by this id, so the ids within one dialog must differ.
    setControlId(file, FileNameFieldId);
    file->setMinimumWidth(fieldWidth);
    // Pushed first: browse writes into fields_.front(), and firstInvalidField checks in push
    // order, so a missing file name is the refusal shown before any number's.
    fields_.push_back({file, strings::NoFilename});
    auto* browseButton = dialogButton(QStringLiteral("&Browse"));
    setControlId(browseButton, BrowseButtonId);
    // Not auto-default, so taking the focus does not make Browse the button that Return presses.
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::clicked, this, &TransferDialog::browse);
    auto* fileLayout = new QVBoxLayout(fileBox);
    fileLayout->addWidget(file);
    fileLayout->addWidget(browseButton, 0, Qt::AlignRight);
    frames->addWidget(fileBox);

    for (const HexField& hex : hexFields) {
        auto* box = new QGroupBox(hex.caption);
        auto* edit = new QLineEdit;
        setControlId(edit, hex.id);
        // The validator's parent is the edit, so it goes with the edit.
        edit->setValidator(new HexValidator(hex.minimum, hex.maximum, edit));
        edit->setMinimumWidth(fieldWidth);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->addWidget(edit);
        fields_.push_back({edit, hex.refusal});
        frames->addWidget(box);
    }

    ok_ = dialogButton(QStringLiteral("OK"));
    setControlId(ok_, 1);
    auto* cancel = dialogButton(QStringLiteral("Cancel"));
    setControlId(cancel, 2);
    cancel->setAutoDefault(false);
    columns->addWidget(okCancelColumn(this, ok_, cancel), 0, Qt::AlignTop);

    // Connected only after all fields exist, then run once by hand: the fields start empty and no
    // textChanged has fired, so without that call OK would start enabled.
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
    // accept can be reached without OK's click, so the check is repeated; returning here leaves
    // the dialog open.
    if (firstInvalidField()) return;
    QDialog::accept();
}

void TransferDialog::browse() {
    // A cancelled chooser leaves the field as it was; setText fires textChanged, so updateOk runs
    // for the new path.
    if (const std::optional<QString> chosen = dialogs_.openFileName(this, dataFileChooserRequest()))
        fields_.front().edit->setText(*chosen);
}

// No close box; the address takes the whole 32-bit range.
DownloadDialog::DownloadDialog(QWidget* parent, UserDialogs& dialogs)
    : TransferDialog(parent, dialogs, {QStringLiteral("File to download..."), false},
                     {{QStringLiteral("Address (hex)"), AddressFieldId, strings::NoLoadAddress, 0,
                       0xFFFFFFFF}}) {}

// The texts go out as typed, not converted.
DownloadRequest DownloadDialog::request() const {
    return {fileName(), fieldText(AddressFieldId)};
}

// With a close box; the length starts at 1, so an empty receive cannot pass.
ReceiveDialog::ReceiveDialog(QWidget* parent, UserDialogs& dialogs)
    : TransferDialog(
          parent, dialogs, {QStringLiteral("Receive File"), true},
          {{QStringLiteral("Address (hex)"), AddressFieldId, strings::NoLoadAddress, 0, 0xFFFFFFFF},
           {QStringLiteral("Length (hex)"), LengthFieldId, strings::NoLength, 1,
            LargestReceiveLength}}) {}

ReceiveRequest ReceiveDialog::request() const {
    return {fileName(), fieldText(AddressFieldId), fieldText(LengthFieldId)};
}

} // namespace kestrel

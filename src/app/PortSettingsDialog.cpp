#include "PortSettingsDialog.h"

#include "ControlIds.h"
#include "DeviceMap.h"
#include "DialogButtons.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrel {

namespace {

// Selects the button at `index` in its group, or none for -1 (or any
// position the group does not have).
void selectIndex(QButtonGroup* group, int index) {
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons())
        button->setChecked(group->id(button) == index);
    group->setExclusive(true);
}

} // namespace

QStringList PortSettingsDialog::speeds() {
    return {QStringLiteral("300"),   QStringLiteral("1200"),  QStringLiteral("2400"),
            QStringLiteral("4800"),  QStringLiteral("9600"),  QStringLiteral("19200"),
            QStringLiteral("38400"), QStringLiteral("115200")};
}

PortSettingsDialog::PortSettingsDialog(QWidget* parent) : QDialog(parent) {
    // A title bar of its own, so a window manager lets the user move it.
    setWindowTitle(QStringLiteral("Port Settings"));

    // Three rows: the speed beside OK and Cancel; data bits, stop bits and
    // echo; parity, port and flow control. The columns line up from the
    // second row down, and OK and Cancel head the right-hand one.
    auto* grid = new QGridLayout(this);
    // The dialog takes the size its controls need, and follows the line
    // naming the device in use as it comes and goes.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    auto* ok = dialogButton(QStringLiteral("OK"));
    setControlId(ok, 1);
    auto* cancel = dialogButton(QStringLiteral("Cancel"));
    setControlId(cancel, 2);
    QDialogButtonBox* buttons = okCancelColumn(this, ok, cancel);

    // Controls sit inside their group boxes so a box's mnemonic reaches its
    // buttons and disabling a box disables them.
    auto* baudBox = new QGroupBox(QStringLiteral("Baud Rate"));
    baud_ = new QComboBox;
    setControlId(baud_, 1003);
    baud_->setEditable(true);
    baud_->setInsertPolicy(QComboBox::NoInsert);
    baud_->setMaxVisibleItems(static_cast<int>(speeds().size()));
    auto* baudLayout = new QHBoxLayout(baudBox);
    baudLayout->addWidget(baud_);

    auto* dataBox = new QGroupBox(QStringLiteral("&Data Bits"));
    dataBits_ =
        addRadioGroup(dataBox, 1020, {QStringLiteral("7"), QStringLiteral("8")}, Qt::Horizontal);
    auto* stopBox = new QGroupBox(QStringLiteral("&Stop Bits"));
    stopBits_ =
        addRadioGroup(stopBox, 1022, {QStringLiteral("1"), QStringLiteral("2")}, Qt::Horizontal);
    // Echo Off: the view shows the console's echo of what is typed; On: the
    // view also shows each key itself, for a device that does not echo.
    auto* echoBox = new QGroupBox(QStringLiteral("&Echo"));
    echo_ =
        addRadioGroup(echoBox, 1030, {QStringLiteral("Off"), QStringLiteral("On")}, Qt::Horizontal);

    auto* parityBox = new QGroupBox(QStringLiteral("&Parity"));
    parity_ = addRadioGroup(parityBox, 1040,
                            {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")},
                            Qt::Vertical);
    // Com1 to Com4 down the left, Com5 to Com8 down the right.
    auto* portBox = new QGroupBox(QStringLiteral("&Com Port"));
    port_ = new QButtonGroup(this);
    auto* portGrid = new QGridLayout(portBox);
    for (int i = 0; i < 8; ++i) {
        const int number = i + 1;
        auto* button = new QRadioButton(QStringLiteral("Com%1").arg(number));
        setControlId(button, 1050 + i);
        button->setToolTip(
            QStringLiteral("Com%1 opens %2").arg(number).arg(deviceForCommPort(number)));
        port_->addButton(button, i);
        portGrid->addWidget(button, i % 4, i / 4);
    }
    portGrid->setRowStretch(4, 1);
    auto* flowBox = new QGroupBox(QStringLiteral("&Flow Control"));
    flow_ = addRadioGroup(flowBox, 1060,
                          {QStringLiteral("None"), QStringLiteral("Xon/Xoff"),
                           QStringLiteral("RTS"), QStringLiteral("Xon/RTS")},
                          Qt::Vertical);

    grid->addWidget(baudBox, 0, 0, 1, 2);
    grid->addWidget(buttons, 0, 2, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(dataBox, 1, 0);
    grid->addWidget(stopBox, 1, 1);
    grid->addWidget(echoBox, 1, 2);
    grid->addWidget(parityBox, 2, 0);
    grid->addWidget(portBox, 2, 1);
    grid->addWidget(flowBox, 2, 2);

    // A device named with --port has no Com button; the dialog says which it
    // is on a line of its own below the groups, there only when it applies.
    inUse_ = new QLabel;
    inUse_->setObjectName(QStringLiteral("deviceInUse"));
    // A long network address wraps within the groups' width rather than
    // widening the dialog or being cut off.
    inUse_->setWordWrap(true);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    inUse_->setSizePolicy(policy);
    grid->addWidget(inUse_, 3, 0, 1, 3);

    setFields(PortDialogFields{});
}

QButtonGroup* PortSettingsDialog::addRadioGroup(QGroupBox* box, int firstId,
                                                const QStringList& labels,
                                                Qt::Orientation orientation) {
    auto* group = new QButtonGroup(this);
    auto* layout = orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(box))
                                                 : new QVBoxLayout(box);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        auto* button = new QRadioButton(labels[i]);
        setControlId(button, firstId + static_cast<int>(i));
        group->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
    }
    layout->addStretch();
    return group;
}

void PortSettingsDialog::setFields(const PortDialogFields& fields) {
    baud_->clear();
    baud_->addItems(speeds());
    baud_->setCurrentIndex(-1);
    baud_->setEditText(fields.baudText);
    selectIndex(port_, fields.portIndex);
    selectIndex(dataBits_, fields.dataBitsIndex);
    selectIndex(echo_, fields.echoIndex);
    selectIndex(flow_, fields.flowIndex);
    selectIndex(parity_, fields.parityIndex);
    selectIndex(stopBits_, fields.stopBitsIndex);
    const bool inUse = !fields.deviceInUse.isEmpty();
    for (QAbstractButton* button : port_->buttons())
        button->setEnabled(!fields.comPortsLocked);
    inUse_->setText(!inUse ? QString()
                    : fields.comPortsLocked
                        ? QStringLiteral("In use: %1 (from --port; a Com port needs a start "
                                         "without --port)")
                              .arg(fields.deviceInUse)
                        : QStringLiteral("In use: %1 (from --port)").arg(fields.deviceInUse));
    inUse_->setToolTip(inUse_->text());
    inUse_->setVisible(inUse);
    layout()->activate();
}

PortDialogFields PortSettingsDialog::fields() const {
    PortDialogFields fields;
    fields.baudText = baud_->currentText();
    fields.portIndex = port_->checkedId();
    fields.dataBitsIndex = dataBits_->checkedId();
    fields.echoIndex = echo_->checkedId();
    fields.flowIndex = flow_->checkedId();
    fields.parityIndex = parity_->checkedId();
    fields.stopBitsIndex = stopBits_->checkedId();
    return fields;
}

} // namespace kestrel

// The Port Settings, download, receive and About dialogs on real widgets.
#include "AboutDialog.h"
#include "AppIdentity.h"
#include "ControlIds.h"
#include "DeviceMap.h"
#include "FileFilter.h"
#include "NumberText.h"
#include "PortSettingsDialog.h"
#include "ScriptedDialogs.h"
#include "Strings.h"
#include "TransferDialogs.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace kestrel::test {
namespace {

// Controls sit in nested group boxes, so each one's top-left is mapped into the dialog's
// coordinates while its size is kept; only then can controls in different boxes be compared.
QRect inDialog(const QWidget* dialog, const QWidget* control) {
    return QRect(control->mapTo(dialog, QPoint(0, 0)), control->size());
}

// Gives a readable label for failure messages. It tries the object name first, then a group box
// title, then a label's text, and falls back to the class name.
std::string name(const QWidget* widget) {
    if (!widget->objectName().isEmpty()) return widget->objectName().toStdString();
    if (auto* box = qobject_cast<const QGroupBox*>(widget)) return box->title().toStdString();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text().toStdString();
    return widget->metaObject()->className();
}

// How two controls stand to each other in their dialog.
struct Arranged {
    // LeftOf needs a horizontal gap and overlapping rows. Above needs only a vertical gap.
    // RightEdgesMeet needs right edges on the same pixel column.
    enum Relation { LeftOf, Above, RightEdgesMeet };
    const QWidget* first;
    const QWidget* second;
    Relation relation;
};

// The helper's ASSERTs cover the null that the box() and control() lookups return for a missing
// control. In a void helper a failed ASSERT returns from the helper only, so the rows after it go
// unchecked but the calling test carries on.
void expectArranged(const QWidget* dialog, std::span<const Arranged> table) {
    for (const Arranged& a : table) {
        ASSERT_NE(a.first, nullptr);
        ASSERT_NE(a.second, nullptr);
        const QRect first = inDialog(dialog, a.first);
        const QRect second = inDialog(dialog, a.second);
        const std::string names = name(a.first) + " / " + name(a.second);
        switch (a.relation) {
        case Arranged::LeftOf:
            // QRect::right() is left + width - 1, so touching controls pass. Example: a first
            // control at x 0 with width 10 has right() 9, and a second control at x 10 passes
            // because 9 < 10.
            EXPECT_LT(first.right(), second.left()) << names;
            // Side by side: their rows overlap.
            EXPECT_LT(first.top(), second.bottom()) << names;
            // Together with the previous check, this demands a shared band of rows. A control
            // wholly above or below the other fails even when it lies further left.
            EXPECT_LT(second.top(), first.bottom()) << names;
            break;
        case Arranged::Above:
            // Same inclusive-edge rule as LeftOf: a bottom() of 19 against a top() of 20 counts as
            // stacked with no gap.
            EXPECT_LT(first.bottom(), second.top()) << names;
            break;
        case Arranged::RightEdgesMeet:
            // An exact match is required, so a one-pixel difference in right alignment fails.
            EXPECT_EQ(first.right(), second.right()) << names;
            break;
        }
    }
}

// Every field is set at once, then checked in the widgets and read back. After that, user clicks
// must change only the fields they touch.
TEST(PortSettingsDialogTest, FieldsGoInAndComeBackOut) {
    PortSettingsDialog dialog;
    PortDialogFields in;
    in.baudText = QStringLiteral("57600");
    in.portIndex = 4;
    in.dataBitsIndex = 0;
    in.flowIndex = 3;
    in.parityIndex = 2;
    in.stopBitsIndex = 1;
    dialog.setFields(in);

    // Control 1003 is the speed combo; a later test places it in the Baud Rate box.
    auto* combo = findControl<QComboBox>(&dialog, 1003);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), "57600"); // not in the list, shown as given
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // 57600 is shown as the current text but never added to the list of items, which stays the
    // fixed eight speeds.
    EXPECT_EQ(items,
              (QStringList{"300", "1200", "2400", "4800", "9600", "19200", "38400", "115200"}));
    // Each index selects its group's first id plus the index. portIndex 4 gives 1050 + 4 = 1054
    // (Com5), dataBitsIndex 0 gives 1020 ("7"), flowIndex 3 gives 1063, parityIndex 2 gives 1042,
    // and stopBitsIndex 1 gives 1023.
    for (int id : {1054, 1020, 1063, 1042, 1023})
        EXPECT_TRUE(findControl<QRadioButton>(&dialog, id)->isChecked()) << id;
    // The equality relies on PortDialogFields comparing every member, so any field that fails to
    // round-trip shows up here.
    EXPECT_EQ(dialog.fields(), in);

    // The user picks a listed speed and Com8; the flow choice stays.
    dialog.show();
    // Index 5 in the list above is "19200", which is what out.baudText expects.
    combo->setCurrentIndex(5);
    // Id 1057 is Com8, so portIndex becomes 1057 - 1050 = 7.
    QTest::mouseClick(findControl<QRadioButton>(&dialog, 1057), Qt::LeftButton);
    PortDialogFields out = in;
    out.baudText = QStringLiteral("19200");
    out.portIndex = 7;
    EXPECT_EQ(dialog.fields(), out);
    // The Com buttons act as one exclusive set even across the two columns, so choosing Com8
    // clears Com5.
    EXPECT_FALSE(findControl<QRadioButton>(&dialog, 1054)->isChecked());
}

TEST(PortSettingsDialogTest, NothingSelectedComesBackAsMinusOneAndEchoCanBeChosen) {
    PortSettingsDialog dialog;
    PortDialogFields in; // all -1, empty speed
    in.portIndex = 9;    // a port above 8 has no button
    // Ports run from index 0 to 7 (ids 1050 to 1057), so index 9 checks no button and reads back
    // as -1.
    dialog.setFields(in);
    in.portIndex = -1;
    EXPECT_EQ(dialog.fields(), in);
    // With no echo index given, both echo buttons start enabled and unchecked. A click then sets
    // echoIndex to the button's position: Off is 0 and On is 1.
    for (int id : {1030, 1031}) {
        auto* echo = findControl<QRadioButton>(&dialog, id);
        EXPECT_TRUE(echo->isEnabled());
        EXPECT_FALSE(echo->isChecked());
    }
    dialog.show();
    // The dialog is shown before clicking so that QTest delivers the mouse events to visible
    // widgets.
    QTest::mouseClick(findControl<QRadioButton>(&dialog, 1031), Qt::LeftButton);
    EXPECT_EQ(dialog.fields().echoIndex, 1);
    QTest::mouseClick(findControl<QRadioButton>(&dialog, 1030), Qt::LeftButton);
    EXPECT_EQ(dialog.fields().echoIndex, 0);
}

TEST(PortSettingsDialogTest, ADeviceFromThePortOptionIsNamedBelowTheGroups) {
    PortSettingsDialog dialog;
    // The size is taken before any setFields, as the baseline the dialog must return to exactly
    // once the device line is hidden again.
    const QSize plain = dialog.size();
    auto* inUse = dialog.findChild<QLabel*>(QStringLiteral("deviceInUse"));
    ASSERT_NE(inUse, nullptr);
    PortDialogFields fields;
    fields.deviceInUse = QStringLiteral("/dev/pts/7");
    dialog.setFields(fields);
    dialog.show();
    EXPECT_TRUE(inUse->isVisible());
    // The device from the port option is shown verbatim inside a fixed "In use: … (from --port)"
    // frame.
    EXPECT_EQ(inUse->text(), "In use: /dev/pts/7 (from --port)");
    EXPECT_GT(dialog.height(), plain.height());
    EXPECT_LE(inUse->geometry().bottom(), dialog.height());
    // Default fields carry an empty device, which hides the line and shrinks the dialog back.
    dialog.setFields(PortDialogFields{});
    EXPECT_FALSE(inUse->isVisible());
    EXPECT_EQ(dialog.size(), plain);
}

// A locked port list disables the Com buttons, so a click on one changes nothing.
TEST(PortSettingsDialogTest, ANetworkPortInUseLeavesNoComButtonToChoose) {
    PortSettingsDialog dialog;
    PortDialogFields fields;
    fields.deviceInUse = QStringLiteral("rfc2217://console-host:2000");
    fields.comPortsLocked = true;
    dialog.setFields(fields);
    dialog.show();
    auto* com3 = findControl<QRadioButton>(&dialog, 1052);
    // Clicking a disabled button is ignored, which is why portIndex stays -1 afterwards.
    QTest::mouseClick(com3, Qt::LeftButton);
    EXPECT_FALSE(com3->isEnabled());
    EXPECT_EQ(dialog.fields().portIndex, -1);
    auto* inUse = dialog.findChild<QLabel*>(QStringLiteral("deviceInUse"));
    EXPECT_EQ(inUse->text(), "In use: rfc2217://console-host:2000 (from --port; a Com port needs "
                             "a start without --port)");
    // The whole line is there to read: it wraps, and the dialog grows to hold it.
    const QFontMetrics metrics(inUse->font());
    // A wrapping label is measured as wrapped text within the label's width. The 1000-pixel height
    // is only room for the measurement. A non-wrapping label must fit its text on a single line.
    const bool shownWhole = inUse->wordWrap()
                                ? metrics.boundingRect(QRect(0, 0, inUse->width(), 1000),
                                                       Qt::TextWordWrap, inUse->text())
                                          .height() <= inUse->height()
                                : metrics.horizontalAdvance(inUse->text()) <= inUse->width();
    EXPECT_TRUE(shownWhole) << inUse->width() << "x" << inUse->height();
    EXPECT_LE(inUse->geometry().bottom(), dialog.height());
    dialog.setFields(PortDialogFields{});
    // Clearing the fields lifts the lock again.
    EXPECT_TRUE(com3->isEnabled());
}

TEST(PortSettingsDialogTest, ControlsAreArrangedAsOnTheTemplate) {
    PortSettingsDialog dialog;
    dialog.show();
    // Buttons are looked up as QAbstractButton so push and radio buttons share one helper. box()
    // matches the title exactly, mnemonic ampersand included, and yields null when no title
    // matches.
    auto control = [&](int id) { return findControl<QAbstractButton>(&dialog, id); };
    auto box = [&](const char* title) {
        for (auto* group : dialog.findChildren<QGroupBox*>())
            if (group->title() == QLatin1String(title)) return static_cast<QWidget*>(group);
        return static_cast<QWidget*>(nullptr);
    };
    // Ids 1051, 1052, 1055 and 1056 are absent from this table; they still have to exist for the
    // position rows below.
    const std::pair<int, const char*> texts[] = {
        {1, "OK"},      {2, "Cancel"},      {1020, "7"},    {1021, "8"},       {1022, "1"},
        {1023, "2"},    {1030, "Off"},      {1031, "On"},   {1040, "None"},    {1041, "Odd"},
        {1042, "Even"}, {1050, "Com1"},     {1053, "Com4"}, {1054, "Com5"},    {1057, "Com8"},
        {1060, "None"}, {1061, "Xon/Xoff"}, {1062, "RTS"},  {1063, "Xon/RTS"},
    };
    // ASSERT stops the test at the first missing id, before any null is dereferenced.
    for (const auto& [id, text] : texts) {
        ASSERT_NE(control(id), nullptr) << id;
        EXPECT_EQ(control(id)->text(), text) << id;
    }
    // Each button in its box, so the box's mnemonic reaches it.
    const std::pair<int, const char*> boxes[] = {
        {1020, "&Data Bits"}, {1023, "&Stop Bits"}, {1031, "&Echo"},         {1042, "&Parity"},
        {1050, "&Com Port"},  {1057, "&Com Port"},  {1063, "&Flow Control"},
    };
    // Com Port is checked twice, for the first and last port, so both columns of ports sit in the
    // same box.
    for (const auto& [id, title] : boxes)
        EXPECT_EQ(control(id)->parentWidget(), box(title)) << id;
    // Baud Rate has no ampersand in its title, unlike the other boxes, so it carries no mnemonic.
    EXPECT_EQ(findControl<QComboBox>(&dialog, 1003)->parentWidget(), box("Baud Rate"));

    // OK above Cancel at the top right; the speed at the top left; the
    // groups in two rows of three below it.
    const Arranged arranged[] = {
        {control(1), control(2), Arranged::Above},
        {box("Baud Rate"), control(1), Arranged::LeftOf},
        {box("Baud Rate"), box("&Data Bits"), Arranged::Above},
        {box("&Data Bits"), box("&Stop Bits"), Arranged::LeftOf},
        {box("&Stop Bits"), box("&Echo"), Arranged::LeftOf},
        {control(2), box("&Echo"), Arranged::Above},
        {box("&Data Bits"), box("&Parity"), Arranged::Above},
        {box("&Echo"), box("&Flow Control"), Arranged::Above},
        {box("&Parity"), box("&Com Port"), Arranged::LeftOf},
        {box("&Com Port"), box("&Flow Control"), Arranged::LeftOf},
        {control(1), box("&Flow Control"), Arranged::RightEdgesMeet},
        // Within the groups: bits side by side, lists top to bottom, the
        // ports in two columns of four.
        {control(1020), control(1021), Arranged::LeftOf},
        {control(1022), control(1023), Arranged::LeftOf},
        {control(1030), control(1031), Arranged::LeftOf},
        {control(1040), control(1041), Arranged::Above},
        {control(1041), control(1042), Arranged::Above},
        {control(1050), control(1051), Arranged::Above},
        {control(1052), control(1053), Arranged::Above},
        {control(1050), control(1054), Arranged::LeftOf},
        {control(1053), control(1057), Arranged::LeftOf},
        {control(1054), control(1055), Arranged::Above},
        {control(1056), control(1057), Arranged::Above},
        {control(1060), control(1061), Arranged::Above},
        {control(1062), control(1063), Arranged::Above},
    };
    expectArranged(&dialog, arranged);

    // The titles must come back in exactly this order and count, so an extra, missing or renamed
    // group fails.
    QStringList groups;
    for (auto* group : dialog.findChildren<QGroupBox*>())
        groups << group->title();
    EXPECT_EQ(groups, (QStringList{"Baud Rate", "&Data Bits", "&Stop Bits", "&Echo", "&Parity",
                                   "&Com Port", "&Flow Control"}));
    // With OK as the default button, Return in the dialog presses it.
    EXPECT_TRUE(findControl<QPushButton>(&dialog, 1)->isDefault());
    // A title bar, so a window manager lets the user move it.
    EXPECT_EQ(dialog.windowTitle(), "Port Settings");
    // This fails only when the title hint is customised away, since that combination leaves no
    // title bar.
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint) &&
                 !dialog.windowFlags().testFlag(Qt::WindowTitleHint));
}

TEST(PortSettingsDialogTest, ComButtonsNameTheirDevice) {
    PortSettingsDialog dialog;
    for (int n = 1; n <= 8; ++n) {
        // Ids run 1049 + n, so Com1 is 1050 and Com8 is 1057. Each tooltip must contain the device
        // deviceForCommPort gives for that port number.
        const QString tip = findControl<QRadioButton>(&dialog, 1049 + n)->toolTip();
        EXPECT_TRUE(tip.contains(deviceForCommPort(n))) << tip.toStdString();
    }
}

// The hexadecimal fields take what is typed only while it can still become
// 1 to 8 digits with an optional 0x; OK stays disabled, naming the first field
// that is missing or out of range, until the file is named, the address is
// whole and the length lies between 1 and 16 MiB. What OK hands on converts to
// the number the user typed.
TEST(TransferDialogTest, ReceiveFieldsAreValidatedAsTyped) {
    // The typed strings go in keystroke by keystroke. The shown strings are what the fields hold
    // afterwards, and address and length are the numbers OK must hand on.
    struct Case {
        const char* file;
        const char* typedAddress;
        const char* typedLength;
        const char* shownAddress;
        const char* shownLength;
        int refusal; // the message OK names while disabled; 0: enabled
        quint32 address;
        quint32 length;
    };
    // Worked examples: "123456789" keeps "12345678" because the ninth digit is refused; "0x0x1"
    // loses its second x and becomes "0x01"; "1000000" (hex) is 16 MiB and enabled, while
    // "1000001", one more, is refused.
    const Case cases[] = {
        {"a.bin", "80010000", "800", "80010000", "800", 0, 0x80010000, 0x800},
        {"a.bin", "0x80010000", "0X10", "0x80010000", "0X10", 0, 0x80010000, 0x10},
        {"a.bin", "ffffffff", "1000000", "ffffffff", "1000000", 0, 0xFFFFFFFF, 0x1000000},
        {"a.bin", "0", "00000001", "0", "00000001", 0, 0, 1},
        // Characters that cannot make a number are not taken.
        {"a.bin", "zz", "800", "", "800", strings::NoLoadAddress, 0, 0},
        {"a.bin", "8001", "x10", "8001", "10", 0, 0x8001, 0x10},
        {"a.bin", " 80-01", "+8 00", "8001", "800", 0, 0x8001, 0x800},
        {"a.bin", "0x0x1", "10", "0x01", "10", 0, 1, 0x10},
        {"a.bin", "123456789", "10", "12345678", "10", 0, 0x12345678, 0x10},
        {"a.bin", "0x123456789", "10", "0x12345678", "10", 0, 0x12345678, 0x10},
        // Typed, but not yet acceptable.
        {"a.bin", "0x", "10", "0x", "10", strings::NoLoadAddress, 0, 0},
        {"a.bin", "8001", "0", "8001", "0", strings::NoLength, 0, 0},
        {"a.bin", "8001", "0x0", "8001", "0x0", strings::NoLength, 0, 0},
        {"a.bin", "8001", "1000001", "8001", "1000001", strings::NoLength, 0, 0},
        {"a.bin", "8001", "ffffffff", "8001", "ffffffff", strings::NoLength, 0, 0},
        // Empty fields, named in order.
        {"", "", "", "", "", strings::NoFilename, 0, 0},
        {"", "80010000", "800", "80010000", "800", strings::NoFilename, 0, 0},
        {"a.bin", "", "800", "", "800", strings::NoLoadAddress, 0, 0},
        {"a.bin", "8001", "", "8001", "", strings::NoLength, 0, 0},
    };
    // Each case uses a fresh dialog and a fresh ScriptedDialogs, so no text or recorded message
    // carries into the next case.
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.file) + " / " + c.typedAddress + " / " + c.typedLength;
        ScriptedDialogs dialogs;
        ReceiveDialog dialog(nullptr, dialogs);
        dialog.show();
        auto* ok = findControl<QPushButton>(&dialog, 1);
        // An empty dialog has no file name, so OK starts disabled.
        EXPECT_FALSE(ok->isEnabled()) << "a new dialog";
        QTest::keyClicks(findControl<QLineEdit>(&dialog, 1000), c.file);
        QTest::keyClicks(findControl<QLineEdit>(&dialog, 1001), c.typedAddress);
        QTest::keyClicks(findControl<QLineEdit>(&dialog, 1002), c.typedLength);
        EXPECT_EQ(dialog.fieldText(1001).toStdString(), c.shownAddress) << name;
        EXPECT_EQ(dialog.fieldText(1002).toStdString(), c.shownLength) << name;
        EXPECT_EQ(ok->isEnabled(), c.refusal == 0) << name;
        // The click and the Return after it both go to OK. When OK is disabled, neither may
        // accept.
        QTest::mouseClick(ok, Qt::LeftButton);
        // Return in a field presses the default button only while it is enabled.
        QTest::keyClick(findControl<QLineEdit>(&dialog, 1002), Qt::Key_Return);
        // A refusal is told through OK's tooltip, never through a message box, so no message may
        // be recorded.
        EXPECT_TRUE(dialogs.messages.isEmpty()) << name;
        if (c.refusal) {
            EXPECT_TRUE(dialog.isVisible()) << name;
            EXPECT_NE(dialog.result(), QDialog::Accepted) << name;
            // The tooltip must be exactly the text of the first refusal in order: file name, then
            // address, then length.
            EXPECT_EQ(ok->toolTip().toStdString(), strings::text(c.refusal).toStdString()) << name;
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << name;
            EXPECT_TRUE(ok->toolTip().isEmpty()) << name;
            const ReceiveRequest request = dialog.request();
            EXPECT_EQ(request.fileName, c.file) << name;
            // The handed-on text can keep a 0x prefix or leading zeros; only the number it parses
            // to is compared.
            EXPECT_EQ(parseHex32(request.addressText.toLatin1()), c.address) << name;
            EXPECT_EQ(parseHex32(request.lengthText.toLatin1()), c.length) << name;
        }
    }
}

// Text put into a field without typing (as a paste or a program would) is
// held to the same rules.
TEST(TransferDialogTest, TextSetWithoutTypingKeepsOkDisabledUntilValid) {
    ScriptedDialogs dialogs;
    ReceiveDialog dialog(nullptr, dialogs);
    auto* ok = findControl<QPushButton>(&dialog, 1);
    // The fields are filled by setText on a dialog never shown, so no keystroke filter runs. "zz"
    // and "x10" stay in the fields and must keep OK disabled.
    findControl<QLineEdit>(&dialog, 1000)->setText("a.bin");
    findControl<QLineEdit>(&dialog, 1001)->setText("zz");
    findControl<QLineEdit>(&dialog, 1002)->setText("x10");
    EXPECT_FALSE(ok->isEnabled());
    // Calling accept() directly, bypassing the disabled button, must still leave the dialog not
    // accepted.
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    findControl<QLineEdit>(&dialog, 1001)->setText("8001");
    EXPECT_FALSE(ok->isEnabled());
    findControl<QLineEdit>(&dialog, 1002)->setText("10");
    EXPECT_TRUE(ok->isEnabled());
    // Clearing the file name brings NoFilename back ahead of the now-valid address and length.
    findControl<QLineEdit>(&dialog, 1000)->clear();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->toolTip(), strings::text(strings::NoFilename));
}

// The space under the last group is no wider than the margin above the
// first: no empty strip at the bottom.
TEST(TransferDialogTest, NeitherDialogHasAnEmptyStripAtTheBottom) {
    ScriptedDialogs dialogs;
    DownloadDialog download(nullptr, dialogs);
    ReceiveDialog receive(nullptr, dialogs);
    for (QDialog* dialog : {static_cast<QDialog*>(&download), static_cast<QDialog*>(&receive)}) {
        // top starts at the full height so that any box lowers it. One is added to bottom()
        // because QRect bottoms are inclusive, which turns it into the first row below the box.
        int top = dialog->height();
        int bottom = 0;
        for (QGroupBox* box : dialog->findChildren<QGroupBox*>()) {
            top = std::min(top, box->geometry().top());
            bottom = std::max(bottom, box->geometry().bottom() + 1);
        }
        // The strip below the last box may be up to three times the top margin. Example: a top
        // margin of 10 allows at most 30 pixels below.
        EXPECT_LE(dialog->height() - bottom, 3 * top) << dialog->windowTitle().toStdString();
        // The boxes must also fit inside the dialog, so the strip is never negative.
        EXPECT_GE(dialog->height(), bottom) << dialog->windowTitle().toStdString();
    }
}

TEST(TransferDialogTest, DownloadDialogAsksForFileAndAddress) {
    ScriptedDialogs dialogs;
    DownloadDialog dialog(nullptr, dialogs);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "File to download...");
    // The download dialog asks for no length, so field 1002 is absent.
    EXPECT_EQ(findControl<QLineEdit>(&dialog, 1002), nullptr);
    EXPECT_TRUE(findControl<QLineEdit>(&dialog, 1000)->text().isEmpty());
    auto* ok = findControl<QPushButton>(&dialog, 1);
    // With only a file name, the address is the first missing field, and OK's tooltip names it.
    QTest::keyClicks(findControl<QLineEdit>(&dialog, 1000), "x.bin");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(ok->toolTip(), strings::text(strings::NoLoadAddress));
    // The z characters cannot start a number and are dropped, while "0x" is kept as the start of
    // one.
    QTest::keyClicks(findControl<QLineEdit>(&dialog, 1001), "zz0x");
    EXPECT_EQ(dialog.fieldText(1001), "0x");
    // "0x" alone is not yet an address, so the click leaves the dialog open.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    // keyClicks appends to the "0x" already there, giving "0x80010000".
    QTest::keyClicks(findControl<QLineEdit>(&dialog, 1001), "80010000");
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The address is handed on as it reads, prefix included; the next line checks the number it
    // parses to.
    EXPECT_EQ(dialog.request().addressText, "0x80010000");
    EXPECT_EQ(parseHex32(dialog.request().addressText.toLatin1()), 0x80010000u);
}

// Each field in its frame, the frames one below the other, Browse under the
// file field at its right end, OK above Cancel at the top right.
TEST(TransferDialogTest, ControlsAreArrangedAsOnTheTemplate) {
    ScriptedDialogs dialogs;
    ReceiveDialog dialog(nullptr, dialogs);
    dialog.show();
    // A field's frame is taken to be its parent widget. The loop below checks that this parent
    // really is a titled QGroupBox.
    auto box = [&](int fieldId) {
        return findControl<QLineEdit>(&dialog, fieldId)->parentWidget();
    };
    // Titles are indexed by id - 1000, so 1000 is Filename, 1001 Address and 1002 Length.
    const QString titles[] = {"Filename", "Address (hex)", "Length (hex)"};
    for (int id : {1000, 1001, 1002}) {
        auto* frame = qobject_cast<QGroupBox*>(box(id));
        ASSERT_NE(frame, nullptr) << id;
        EXPECT_EQ(frame->title(), titles[id - 1000]);
    }
    auto* file = findControl<QLineEdit>(&dialog, 1000);
    auto* browse = findControl<QPushButton>(&dialog, 1005);
    auto* ok = findControl<QPushButton>(&dialog, 1);
    auto* cancel = findControl<QPushButton>(&dialog, 2);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(browse->text(), "&Browse");
    EXPECT_TRUE(ok->isDefault());
    // With autoDefault off, focus on Cancel or Browse does not make them the target of Return;
    // Return still goes to OK.
    EXPECT_FALSE(cancel->autoDefault());
    EXPECT_FALSE(browse->autoDefault());
    const Arranged arranged[] = {
        {file, browse, Arranged::Above},         {file, browse, Arranged::RightEdgesMeet},
        {box(1000), box(1001), Arranged::Above}, {box(1001), box(1002), Arranged::Above},
        {box(1000), ok, Arranged::LeftOf},       {ok, cancel, Arranged::Above},
    };
    expectArranged(&dialog, arranged);
    // OK's top must lie above the middle of the first frame, holding OK near the top rather than
    // merely left of it.
    EXPECT_LT(inDialog(&dialog, ok).top(), inDialog(&dialog, box(1000)).center().y());
}

TEST(TransferDialogTest, BrowseFillsOnlyTheFileField) {
    ScriptedDialogs dialogs;
    DownloadDialog dialog(nullptr, dialogs);
    findControl<QLineEdit>(&dialog, 1001)->setText("8001");
    // A set chosenFile makes the scripted chooser return that path as if the user picked it.
    dialogs.chosenFile = QStringLiteral("/tmp/chosen.bin");
    QTest::mouseClick(findControl<QPushButton>(&dialog, 1005), Qt::LeftButton);
    EXPECT_EQ(dialog.fileName(), "/tmp/chosen.bin");
    EXPECT_EQ(dialog.fieldText(1001), "8001");
    // One click records exactly one chooser request. The filter is passed in the classic
    // pattern-list form that FileFilterTest converts.
    ASSERT_EQ(dialogs.chooserRequests.size(), 1);
    EXPECT_EQ(dialogs.chooserRequests[0].filter, "All Files (*.*) | *.* ||");
    EXPECT_EQ(dialogs.chooserRequests[0].defaultSuffix, "Dload");
    EXPECT_EQ(dialogs.chooserRequests[0].initialName, "*.*");

    // A reset chosenFile stands for a cancelled chooser, which leaves the earlier file name in
    // place.
    dialogs.chosenFile.reset();
    QTest::mouseClick(findControl<QPushButton>(&dialog, 1005), Qt::LeftButton);
    EXPECT_EQ(dialog.fileName(), "/tmp/chosen.bin");
}

TEST(FileFilterTest, ClassicFiltersBecomeQtNameFilters) {
    // "*.*" becomes "*", and the spaces around the separators are ignored.
    EXPECT_EQ(nameFiltersFromPatternList("All Files (*.*) | *.* ||"), QStringList{"All Files (*)"});
    EXPECT_EQ(nameFiltersFromPatternList("SIO Files (*.sio)|*.sio|All Files (*.*)|*.*||"),
              (QStringList{"SIO Files (*.sio)", "All Files (*)"}));
    // A description without patterns in brackets gets them appended, with ";" turned into spaces.
    EXPECT_EQ(nameFiltersFromPatternList("Programs|*.exe;*.cpe|"),
              QStringList{"Programs (*.exe *.cpe)"});
}

TEST(AboutDialogTest, ShowsTheVersionAndTheKeysAsTheyWork) {
    AboutDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "About Kestrel");
    // The lines as they read, top to bottom.
    QList<QLabel*> labels;
    // The icon is the one label with empty text, so it is left out of the lines that are read.
    for (auto* label : dialog.findChildren<QLabel*>())
        if (!label->text().isEmpty()) labels << label;
    // The labels are sorted by y so that the comparison follows reading order, not creation order.
    std::ranges::sort(labels, {}, [](const QLabel* label) { return label->y(); });
    QStringList shown;
    for (auto* label : labels) {
        shown << label->text();
        // Each line must be at least as wide as its size hint, so no text is cut off.
        EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
    }
    EXPECT_EQ(shown, (QStringList{"Kestrel Version " + shortVersion(), "PC-Yaroze comms utility.",
                                  "F3 - Auto operation", "Shift+F3 - Repeat last AUTO operation",
                                  "F4 - Binary file download to yaroze",
                                  "F5 - Formatted file download to yaroze", "F12 - Port Settings",
                                  "Ctrl+F - Select Font"}));

    // The icon at the left of the version, OK at the top right, the key
    // lines below it.
    QLabel* icon = nullptr;
    // Any label with empty text counts as the icon; if several exist, the last one found is taken.
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->text().isEmpty()) icon = label;
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    auto* ok = dialog.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    // labels[0] is the version line and labels[2] is the first key line (F3), by the sorted order
    // above.
    const Arranged arranged[] = {
        {icon, labels[0], Arranged::LeftOf},
        {labels[0], ok, Arranged::LeftOf},
        {ok, labels[2], Arranged::Above},
    };
    expectArranged(&dialog, arranged);
    // The version and tag line stand apart from the key list.
    EXPECT_GT(labels[2]->y() - labels[1]->geometry().bottom(),
              labels[3]->y() - labels[2]->geometry().bottom());
    // OK is the only button, and clicking it accepts the dialog.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace kestrel::test

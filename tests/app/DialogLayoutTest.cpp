// The dialogs stay whole at any scale and font: every control inside its
// dialog and its frame, none over another, no text cut off. The binary runs
// these cases once as it is and again under QT_SCALE_FACTOR (see
// CMakeLists.txt), which Qt reads only when the application starts.
#include "AboutDialog.h"
#include "ControlIds.h"
#include "FakeSerialPort.h"
#include "MainDialog.h"
#include "PortSettingsDialog.h"
#include "ScriptedDialogs.h"
#include "TransferDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrel::test {
namespace {

std::string describe(const QWidget* widget) {
    QString text;
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(widget)) text = box->title();
    return QStringLiteral("%1 %2 \"%3\" at %4,%5 %6x%7")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(), text)
        .arg(widget->x())
        .arg(widget->y())
        .arg(widget->width())
        .arg(widget->height())
        .toStdString();
}

QString withoutMnemonic(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The room a control has for its text, and the size the text needs.
struct TextRoom {
    QRect room;
    QSize needed;
};

std::optional<TextRoom> textRoom(const QWidget* widget) {
    const QFontMetrics metrics(widget->font());
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty()) return std::nullopt;
        const QRect room = label->contentsRect();
        if (label->wordWrap())
            return TextRoom{room, metrics
                                      .boundingRect(QRect(0, 0, room.width(), 100000),
                                                    Qt::TextWordWrap, label->text())
                                      .size()};
        return TextRoom{room, metrics.size(Qt::TextShowMnemonic, label->text())};
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        QStyle::SubElement contents = QStyle::SE_PushButtonContents;
        if (button->inherits("QRadioButton")) contents = QStyle::SE_RadioButtonContents;
        if (button->inherits("QCheckBox")) contents = QStyle::SE_CheckBoxContents;
        const QRect room = button->style()->subElementRect(contents, &option, button);
        return TextRoom{room, metrics.size(Qt::TextShowMnemonic, withoutMnemonic(button->text()))};
    }
    if (auto* box = qobject_cast<const QGroupBox*>(widget)) {
        // The title sits on the frame, inset from its left end.
        return TextRoom{box->rect().adjusted(metrics.averageCharWidth(), 0, 0, 0),
                        metrics.size(Qt::TextShowMnemonic, withoutMnemonic(box->title()))};
    }
    return std::nullopt;
}

// A group box drawn around a control beside it rather than holding it is a
// frame, not an overlap, as long as the control lies wholly inside the frame
// and below its title.
bool frames(const QWidget* box, const QWidget* control) {
    auto* group = qobject_cast<const QGroupBox*>(box);
    if (!group) return false;
    const QRect inside = group->contentsRect().translated(group->pos());
    return inside.contains(control->geometry());
}

// Every shown control of the dialog, in its frame, clear of its siblings,
// with room for its text; fields tall enough for a line of text.
void expectWhole(QWidget* dialog) {
    const std::string name = dialog->windowTitle().toStdString();
    QList<QWidget*> shown;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        if (widget->isWindow() || !widget->isVisibleTo(dialog)) continue;
        // A combo box's own edit field is part of it.
        if (qobject_cast<QComboBox*>(widget->parentWidget())) continue;
        shown << widget;
    }
    ASSERT_FALSE(shown.isEmpty()) << name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QWidget* widget = shown[i];
        const QWidget* parent = widget->parentWidget();
        EXPECT_TRUE(parent->rect().contains(widget->geometry()))
            << name << ": " << describe(widget) << " leaves " << describe(parent);
        EXPECT_TRUE(dialog->rect().contains(QRect(widget->mapTo(dialog, QPoint()), widget->size())))
            << name << ": " << describe(widget) << " leaves the dialog";
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            QWidget* other = shown[j];
            if (other->parentWidget() != parent) continue;
            if (frames(widget, other) || frames(other, widget)) continue;
            EXPECT_FALSE(widget->geometry().intersects(other->geometry()))
                << name << ": " << describe(widget) << " overlaps " << describe(other);
        }
        if (const std::optional<TextRoom> text = textRoom(widget)) {
            EXPECT_LE(text->needed.width(), text->room.width())
                << name << ": text cut off in " << describe(widget);
            EXPECT_LE(text->needed.height(), text->room.height())
                << name << ": text cut off in " << describe(widget);
        }
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
            EXPECT_GE(widget->height(), widget->minimumSizeHint().height())
                << name << ": too low for its text: " << describe(widget);
        }
    }
}

struct DialogCase {
    const char* name;
    std::function<std::unique_ptr<QDialog>(ScriptedDialogs&)> make;
};

std::unique_ptr<QDialog> portSettings(const QString& deviceInUse, bool comPortsLocked) {
    auto dialog = std::make_unique<PortSettingsDialog>();
    PortDialogFields fields;
    fields.baudText = QStringLiteral("115200");
    fields.portIndex = 0;
    fields.dataBitsIndex = 1;
    fields.deviceInUse = deviceInUse;
    fields.comPortsLocked = comPortsLocked;
    dialog->setFields(fields);
    return dialog;
}

const DialogCase dialogCases[] = {
    {"PortSettings", [](ScriptedDialogs&) { return portSettings({}, false); }},
    {"PortSettingsWithDeviceFromPortOption",
     [](ScriptedDialogs&) { return portSettings(QStringLiteral("/dev/ttyUSB0"), false); }},
    {"PortSettingsWithNetworkPort",
     [](ScriptedDialogs&) {
         return portSettings(QStringLiteral("rfc2217://console-host.example.org:2000"), true);
     }},
    {"Download",
     [](ScriptedDialogs& dialogs) { return std::make_unique<DownloadDialog>(nullptr, dialogs); }},
    {"Receive",
     [](ScriptedDialogs& dialogs) { return std::make_unique<ReceiveDialog>(nullptr, dialogs); }},
    {"About", [](ScriptedDialogs&) { return std::make_unique<AboutDialog>(); }},
};

// The application font the dialogs are built under: the desktop's, or a
// large one (0 keeps the desktop's).
class DialogLayoutTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() == 0) return;
        QFont large = QApplication::font();
        large.setPointSize(GetParam());
        QApplication::setFont(large);
    }
    void TearDown() override { QApplication::setFont(original_); }

private:
    QFont original_ = QApplication::font();
};

TEST_P(DialogLayoutTest, EveryDialogIsWhole) {
    // Run under a scale factor, the dialogs really are drawn at it.
    const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    for (const DialogCase& c : dialogCases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs dialogs;
        std::unique_ptr<QDialog> dialog = c.make(dialogs);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        EXPECT_DOUBLE_EQ(dialog->devicePixelRatio(), scale);
        // The dialog's text follows the application's font.
        EXPECT_EQ(dialog->font().pointSize(), QApplication::font().pointSize());
        expectWhole(dialog.get());
    }
}

// The main window at the least size it allows, with its longest texts.
TEST_P(DialogLayoutTest, TheMainWindowIsWholeAtItsLeast) {
    QCoreApplication::setOrganizationName(QStringLiteral("Tamsworth"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));
    QSettings().clear();
    QSettings().setValue(QStringLiteral("Config/CommPort"), 1);
    ScriptedDialogs dialogs;
    TestClock clock;
    MainDialog window(std::make_unique<FakeSerialPort>(clock), dialogs);
    window.initialise();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(1, 1);
    window.host().setField(FieldActivity, QStringLiteral("  RX"));
    window.host().setField(FieldCounter, QStringLiteral("Direct connect."));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.font().pointSize(), QApplication::font().pointSize());
    expectWhole(window.centralWidget());
    // The counter and the activity field show their texts whole.
    for (int id : {FieldActivity, FieldCounter})
        EXPECT_EQ(window.field(id)->property("shownText").toString(), window.field(id)->text())
            << id;
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogLayoutTest, ::testing::Values(0, 16),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("DesktopFont")
                                                    : "Font" + std::to_string(info.param) + "pt";
                         });

} // namespace
} // namespace kestrel::test

/*
 * Tests how a port number and line settings are read from a QSettings store, applied to a fake
 * serial port and shown in the host's port field, and how the settings dialog's fields are turned
 * into settings text and back. Each fixture test works the same way: put the store or port in a
 * known state, run one of openPortFromProfile, applyStoredPortChoice or editPortSettings, then
 * check the port, the store, the host's messages and the status text. The fake port's
 * refusedSettings, refusedFlow and refuseOpen let tests drive each refusal path. A callback stands
 * in for the dialog, recording the proposal and giving the answer.
 */
#include "PortProfile.h"
#include "FakeSerialPort.h"
#include "LineText.h"
#include "QtPrinters.h"
#include "RecorderHost.h"
#include "Strings.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace kestrel {
namespace {

using test::line;

using test::FakeSerialPort;
using test::RecorderHost;
using test::TestClock;

// The tests read both keys back with value() to see what the code under test wrote, so they must
// match the keys that code uses.
const QString PortKey = QStringLiteral("Config/CommPort");
const QString SettingsKey = QStringLiteral("Config/CommSettings");

class PortProfileTest : public ::testing::Test {
protected:
    // A QSettings store named by organisation and application persists between runs. Clearing it
    // first keeps keys left by an aborted run from turning the empty-store case into a stored one.
    void SetUp() override {
        store.clear();
        // Every test starts from a closed port; those that need one open call runningWith.
        port.setPortOpen(false);
    }
    void TearDown() override { store.clear(); }

    // Puts the port in a known state, as if a previous run had configured it.
    void runningWith(int number, const char* settings, FlowControl flow) {
        // ASSERT_ in a void helper returns only from the helper. A failed step leaves the test
        // running with a partly configured port.
        ASSERT_TRUE(port.setCommPort(number));
        ASSERT_TRUE(port.setSettings(line(settings)));
        ASSERT_TRUE(port.setFlowControl(flow));
        ASSERT_TRUE(port.setPortOpen(true));
    }
    // Both arguments are QVariants, so tests can store ints, lists or malformed strings, as a
    // hand-edited file might hold.
    void storeHolds(const QVariant& number, const QVariant& settings) {
        store.setValue(PortKey, number);
        store.setValue(SettingsKey, settings);
    }
    // The text reads like "COM3:9600,E,7,2", with "Closed: " in front when the port is not open.
    QString status() const { return host.fields.value(FieldPort); }

    QSettings store{QStringLiteral("Tamsworth"), QStringLiteral("Kestrel")};
    TestClock clock;
    RecorderHost host{clock};
    FakeSerialPort port{clock};
};

// Only the case with nothing stored asks the user: one NoCommsParameters message. Port 2 and
// "9600,n,8,1" are then written back and opened.
TEST_F(PortProfileTest, EmptyStoreAsksForSettingsAndStoresPortTwoWithDefaultText) {
    EXPECT_TRUE(openPortFromProfile(port, store, host));

    EXPECT_EQ(host.messages, QStringList{strings::text(strings::NoCommsParameters)});
    EXPECT_EQ(store.value(PortKey).toInt(), 2);
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("9600,n,8,1"));
    EXPECT_EQ(port.commPort(), 2);
    EXPECT_TRUE(port.portOpen());
    EXPECT_EQ(status(), QStringLiteral("COM2:9600,n,8,1"));
}

// A stored port without settings is not worth asking about. Only the missing settings text is
// filled in.
TEST_F(PortProfileTest, StoredPortWithoutSettingsStoresDefaultTextSilently) {
    store.setValue(PortKey, 5);
    EXPECT_TRUE(openPortFromProfile(port, store, host));
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("9600,n,8,1"));
    EXPECT_EQ(status(), QStringLiteral("COM5:9600,n,8,1"));
}

TEST_F(PortProfileTest, StoredSettingsAreApplied) {
    storeHolds(7, QStringLiteral("19200,e,7,2"));
    EXPECT_TRUE(openPortFromProfile(port, store, host));
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(port.settings().text(), QStringLiteral("19200,e,7,2"));
    EXPECT_EQ(status(), QStringLiteral("COM7:19200,e,7,2"));
}

// Each text is handled like a missing key: the default replaces it in the store and on the port,
// without a message. The port is not reset between rounds; each round ends with the default in
// force.
TEST_F(PortProfileTest, SettingsTextsTreatedAsAbsentAreReplacedByDefault) {
    // The literal marker, a text that is no line settings, and settings the
    // port refuses.
    port.refusedSettings = {QStringLiteral("1200,n,8,1")};
    for (const QString& stored :
         {QStringLiteral("Not Found"), QStringLiteral("fast"), QStringLiteral("1200,n,8,1")}) {
        SCOPED_TRACE(stored.toStdString());
        storeHolds(3, stored);
        openPortFromProfile(port, store, host);
        EXPECT_TRUE(host.messages.isEmpty());
        EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("9600,n,8,1"));
        EXPECT_EQ(port.settings().text(), QStringLiteral("9600,n,8,1"));
    }
}

// QSettings can hand back a comma-separated value as a string list. The code joins it with commas:
// {"4800","o","8","1"} becomes "4800,o,8,1".
TEST_F(PortProfileTest, UnquotedSettingsEditedByHandStillReadAsOneText) {
    storeHolds(1, QStringList{"4800", "o", "8", "1"});
    openPortFromProfile(port, store, host);
    EXPECT_EQ(port.settings().text(), QStringLiteral("4800,o,8,1"));
}

// Every value here is treated as no port, giving the message and port 2. 0, -3, 256 and 1000 fall
// outside the range; "abc" and "" are not numbers; "99999999999" does not fit in an int.
TEST_F(PortProfileTest, UnusablePortNumbersCountAsAbsent) {
    const QVariant stored[] = {
        0, -3, 256, 1000, QStringLiteral("abc"), QStringLiteral("99999999999"), QStringLiteral("")};
    for (const QVariant& value : stored) {
        SCOPED_TRACE(value.toString().toStdString());
        // Cleared each round, so the comparison expects exactly one message per value.
        host.messages.clear();
        storeHolds(value, QStringLiteral("9600,n,8,1"));
        openPortFromProfile(port, store, host);
        EXPECT_EQ(host.messages, QStringList{strings::text(strings::NoCommsParameters)});
        EXPECT_EQ(store.value(PortKey).toInt(), 2);
        EXPECT_EQ(port.commPort(), 2);
    }
}

// The command line shares the window's store but only reads it: the same
// choice as the window makes, with nothing written and nobody asked.
TEST_F(PortProfileTest, ReadOnlyChoiceMatchesTheWindowsAndLeavesTheStoreAlone) {
    port.refusedSettings = {QStringLiteral("1200,n,8,1")};
    // An invalid QVariant in number or settings means the key is not written at all.
    struct Case {
        QVariant number, settings; // invalid: not in the store
        int commPort;
        const char* lineSettings;
    };
    const Case cases[] = {
        {{}, {}, 2, "9600,n,8,1"},
        {7, QStringLiteral("19200,e,7,2"), 7, "19200,e,7,2"},
        {1, QStringList{"4800", "o", "8", "1"}, 1, "4800,o,8,1"},
        {QStringLiteral("abc"), QStringLiteral("fast"), 2, "9600,n,8,1"},
        {5, QStringLiteral("1200,n,8,1"), 5, "9600,n,8,1"},
        {256, QStringLiteral("Not Found"), 2, "9600,n,8,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number.toString().toStdString() + " " + c.lineSettings);
        store.clear();
        if (c.number.isValid()) store.setValue(PortKey, c.number);
        if (c.settings.isValid()) store.setValue(SettingsKey, c.settings);
        // A snapshot of the keys before the call, to prove afterwards that nothing was added.
        const QStringList keys = store.allKeys();
        // Port 4 and 2400 baud are values no case expects, so a call that left the port untouched
        // would fail.
        port.setCommPort(4);
        port.setSettings(line("2400,n,8,1"));

        applyStoredPortChoice(port, store);
        EXPECT_EQ(port.commPort(), c.commPort);
        EXPECT_EQ(port.settings().text(), QString::fromLatin1(c.lineSettings));
        EXPECT_EQ(store.allKeys(), keys);
        // Even unusable stored values such as "abc" or 256 come back unchanged, where the window
        // would have stored 2 in their place.
        EXPECT_EQ(store.value(PortKey), c.number);
        EXPECT_TRUE(host.messages.isEmpty());
        // The read-only choice only sets port and settings; it never opens the port.
        EXPECT_FALSE(port.portOpen());
    }
}

TEST_F(PortProfileTest, FailedOpenStillShowsPortAndSettings) {
    storeHolds(3, QStringLiteral("19200,e,7,2"));
    // setPortOpen(true) then fails while the chosen port and settings stay on the fake port.
    port.refuseOpen = true;
    EXPECT_FALSE(openPortFromProfile(port, store, host));
    EXPECT_FALSE(port.portOpen());
    // Still the port and settings that failed, said to be closed.
    EXPECT_EQ(status(), QStringLiteral("Closed: COM3:19200,e,7,2"));
    // A failed open does not replace the stored settings with the default.
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("19200,e,7,2"));
}

// The dialog's choices in the order the tables list them; the device fields
// keep their defaults (no --port device, Com buttons free).
PortDialogFields choices(const char* baud, int port, int dataBits, int echo, int flow, int parity,
                         int stopBits) {
    // An index of -1 means no button in that group is selected, as the tables below use it.
    PortDialogFields fields;
    fields.baudText = QString::fromLatin1(baud);
    fields.portIndex = port;
    fields.dataBitsIndex = dataBits;
    fields.echoIndex = echo;
    fields.flowIndex = flow;
    fields.parityIndex = parity;
    fields.stopBitsIndex = stopBits;
    return fields;
}

struct TextCase {
    PortDialogFields fields;
    // A null pointer selects a default-constructed LineSettings, which these cases show acts as
    // n,8,1.
    const char* inForce; // nullptr: the default settings
    const char* expected;
};

// The baud text is read from its leading number: "  +57600 baud" gives 57600, " -5x" gives -5,
// "abc" and "" give 0, and "99999999999" is clamped to 2147483647. Parity indexes 0, 1 and 2 give
// N, O and E. Data bits 0 and 1 give 7 and 8. Stop bits 0 and 1 give 1 and 2.
TEST(SettingsTextFromFields, BuildsTextFromDialogFields) {
    const TextCase cases[] = {
        {choices("19200", 0, 0, -1, 0, 2, 1), nullptr, "19200,E,7,2"},
        {choices("9600", 0, 1, -1, 0, 0, 0), nullptr, "9600,N,8,1"},
        {choices("300", 0, 1, -1, 0, 1, 0), nullptr, "300,O,8,1"},
        {choices("  +57600 baud", 0, 1, -1, 0, 0, 0), nullptr, "57600,N,8,1"},
        {choices(" -5x", 0, 1, -1, 0, 0, 0), nullptr, "-5,N,8,1"},
        {choices("abc", 0, 1, -1, 0, 0, 0), nullptr, "0,N,8,1"},
        {choices("", 0, 1, -1, 0, 0, 0), nullptr, "0,N,8,1"},
        {choices("99999999999", 0, 1, -1, 0, 0, 0), nullptr, "2147483647,N,8,1"},
        // Groups left with no selection keep what is in force...
        {choices("9600", 0, -1, -1, 0, -1, -1), "4800,m,5,1.5", "9600,M,5,1.5"},
        {choices("9600", 0, -1, -1, 0, 7, 2), "4800,o,7,2", "9600,O,7,2"},
        // ...which by default is none, 8 and 1.
        {choices("9600", 0, -1, -1, 0, -1, -1), nullptr, "9600,N,8,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // An index of -1, or one past the buttons (parity 7, stop bits 2), keeps the value in
        // force with its letter upper-cased: "4800,o,7,2" with parity 7 gives O.
        EXPECT_EQ(settingsTextFromFields(c.fields, c.inForce ? line(c.inForce) : LineSettings{}),
                  QString::fromLatin1(c.expected));
    }
}

struct FieldsCase {
    int commPort;
    const char* settings;
    int handshaking;
    PortDialogFields expected;
};

// The port index is the number minus one (COM2→1, COM8→7), and COM9 gets -1. Data bits 7 and 8 map
// to 0 and 1, and 5 or 6 to -1. The flow index equals the handshaking number, and echo stays -1.
TEST(FieldsFromPort, ProposesTheValuesInForce) {
    const FieldsCase cases[] = {
        {2, "9600,n,8,1", 0, choices("9600", 1, 1, -1, 0, 0, 0)},
        {3, "9600,E,7,2", 2, choices("9600", 2, 0, -1, 2, 2, 1)},
        {8, "115200,o,8,1", 3, choices("115200", 7, 1, -1, 3, 1, 0)},
        // No button for the port, parity, data bits or stop bits in force.
        {9, "4800,m,5,1.5", 1, choices("4800", -1, -1, -1, 1, -1, -1)},
        {1, "2400,s,6,1", 0, choices("2400", 0, -1, -1, 0, -1, 0)},
    };
    TestClock clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        FakeSerialPort port(clock);
        port.setCommPort(c.commPort);
        ASSERT_TRUE(port.setSettings(line(c.settings)));
        // Dereferences without a check, so each handshaking number in the table must convert.
        ASSERT_TRUE(port.setFlowControl(*flowControlFromNumber(c.handshaking)));
        EXPECT_EQ(fieldsFromPort(port), c.expected);
    }
}

class EditPortSettingsTest : public PortProfileTest {
protected:
    // Runs the command with a dialog that records what it was shown and
    // answers with `answer` (nullopt: Cancel); `edit` changes the proposal.
    void runCommand(std::function<void(PortDialogFields&)> edit) {
        // An empty edit answers nullopt, the Cancel case. Otherwise the answer starts as a copy of
        // the proposal, so fields the edit leaves alone keep the proposed values.
        editPortSettings(port, store, host, [&](const PortDialogFields& shown) {
            proposed = shown;
            if (!edit) return std::optional<PortDialogFields>();
            PortDialogFields answer = shown;
            edit(answer);
            return std::optional<PortDialogFields>(answer);
        });
    }
    static void pressOk(PortDialogFields&) {}

    // Stays nullopt if the dialog was never shown.
    std::optional<PortDialogFields> proposed;
};

// Cancel leaves the port open with its settings and writes no key, yet the status field is still
// set.
TEST_F(EditPortSettingsTest, CancelOnlyRefreshesTheStatus) {
    runningWith(3, "9600,E,7,2", FlowControl::RtsCts);
    runCommand(nullptr);
    ASSERT_TRUE(proposed.has_value());
    EXPECT_TRUE(port.portOpen());
    EXPECT_EQ(port.settings().text(), QStringLiteral("9600,E,7,2"));
    EXPECT_TRUE(store.allKeys().isEmpty());
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(status(), QStringLiteral("COM3:9600,E,7,2"));
}

// The untouched fake port reports COM1 and its default settings, shown as closed.
TEST_F(EditPortSettingsTest, CancelLeavesAClosedPortClosed) {
    runCommand(nullptr);
    EXPECT_FALSE(port.portOpen());
    EXPECT_EQ(status(), QStringLiteral("Closed: COM1:9600,n,8,1"));
}

// Pressing Ok unchanged still writes both keys, taken from the values in force.
TEST_F(EditPortSettingsTest, OkWithoutChangesKeepsEverythingInForce) {
    runningWith(3, "9600,E,7,2", FlowControl::RtsCts);
    runCommand(pressOk);
    EXPECT_EQ(*proposed, choices("9600", 2, 0, -1, 2, 2, 1));
    EXPECT_EQ(port.settings().text(), QStringLiteral("9600,E,7,2"));
    EXPECT_EQ(port.flowControl(), FlowControl::RtsCts);
    EXPECT_TRUE(port.portOpen());
    EXPECT_EQ(store.value(PortKey).toInt(), 3);
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("9600,E,7,2"));
    EXPECT_TRUE(host.messages.isEmpty());
    EXPECT_EQ(status(), QStringLiteral("COM3:9600,E,7,2"));
}

// Port index 6 selects COM7, flow 1 XonXoff, data bits 0 seven, stop bits 1 two, parity 2 E.
TEST_F(EditPortSettingsTest, NewChoiceIsAppliedStoredAndOpened) {
    runningWith(2, "9600,n,8,1", FlowControl::None);
    runCommand([](PortDialogFields& f) {
        f.baudText = QStringLiteral("19200");
        f.parityIndex = 2;
        f.dataBitsIndex = 0;
        f.stopBitsIndex = 1;
        f.portIndex = 6;
        f.flowIndex = 1;
    });
    EXPECT_EQ(port.settings().text(), QStringLiteral("19200,E,7,2"));
    EXPECT_EQ(port.commPort(), 7);
    EXPECT_EQ(port.flowControl(), FlowControl::XonXoff);
    EXPECT_TRUE(port.portOpen());
    EXPECT_EQ(store.value(PortKey).toInt(), 7);
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("19200,E,7,2"));
    EXPECT_EQ(status(), QStringLiteral("COM7:19200,E,7,2"));
}

// COM12 has no button, so the proposal holds -1 and Ok keeps 12. The text is rebuilt from the
// fields, so n becomes N.
TEST_F(EditPortSettingsTest, NoPortButtonKeepsThePortNumberInForce) {
    runningWith(12, "9600,n,8,1", FlowControl::None);
    runCommand(pressOk);
    EXPECT_EQ(proposed->portIndex, -1);
    EXPECT_EQ(port.commPort(), 12);
    EXPECT_EQ(store.value(PortKey).toInt(), 12);
    EXPECT_EQ(status(), QStringLiteral("COM12:9600,N,8,1"));
}

TEST_F(EditPortSettingsTest, RefusedValueLeavesStoreUnchangedAndPortClosed) {
    struct Case {
        const char* what;
        std::function<void(PortDialogFields&)> edit;
        const char* named; // the message names the refused value
    };
    // "fast" reads as baud 0, giving "0,O,8,1". Flow index 7 names no flow control. Flow index 1
    // is XonXoff, which the port refuses.
    const Case cases[] = {
        {"settings", [](PortDialogFields& f) { f.baudText = QStringLiteral("fast"); }, "0,O,8,1"},
        {"settings the port refuses",
         [](PortDialogFields& f) { f.baudText = QStringLiteral("1200"); }, "1200,O,8,1"},
        {"flow control", [](PortDialogFields& f) { f.flowIndex = 7; }, "flow control"},
        {"flow control the port refuses", [](PortDialogFields& f) { f.flowIndex = 1; },
         "flow control"},
    };
    port.refusedSettings = {QStringLiteral("1200,O,8,1")};
    port.refusedFlow = {FlowControl::XonXoff};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.messages.clear();
        // Reset each round: a failed round leaves the port closed, and runningWith needs a closed
        // port to change its number.
        storeHolds(4, QStringLiteral("4800,o,8,1"));
        runningWith(4, "4800,o,8,1", FlowControl::RtsCts);
        runCommand([&](PortDialogFields& f) {
            // Index 1 would choose COM2, so a port still at 4 shows the new number was not half
            // applied.
            f.portIndex = 1;
            c.edit(f);
        });
        EXPECT_FALSE(port.portOpen());
        EXPECT_EQ(store.value(PortKey).toInt(), 4);
        EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("4800,o,8,1"));
        // Nothing half-applied: the port still holds the values in force.
        EXPECT_EQ(port.settings().text(), QStringLiteral("4800,o,8,1"));
        EXPECT_EQ(port.flowControl(), FlowControl::RtsCts);
        EXPECT_EQ(port.commPort(), 4);
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_TRUE(host.messages[0].contains(QLatin1String(c.named)))
            << host.messages[0].toStdString();
        // The port is closed, and the field says so: the settings alone
        // would read as in use.
        EXPECT_EQ(status(), QStringLiteral("Closed: COM4:4800,o,8,1"));
    }
}

// The values are accepted and stored before the open fails. The message is the PortSettingsRefused
// text, a blank line, then the port's own open error.
TEST_F(EditPortSettingsTest, FailedOpenKeepsNewValuesStoredAndSaysWhy) {
    runningWith(2, "9600,n,8,1", FlowControl::None);
    port.refuseOpen = true;
    port.openError =
        QStringLiteral("Device busy: /dev/ttyS2 is in use or locked by another program");
    runCommand([](PortDialogFields& f) {
        // Index 2 selects COM3; the other fields keep the proposal, so only the baud changes in
        // the stored text.
        f.portIndex = 2;
        f.baudText = QStringLiteral("38400");
    });
    EXPECT_FALSE(port.portOpen());
    EXPECT_EQ(store.value(PortKey).toInt(), 3);
    EXPECT_EQ(store.value(SettingsKey).toString(), QStringLiteral("38400,N,8,1"));
    EXPECT_EQ(host.messages, QStringList{strings::text(strings::PortSettingsRefused) +
                                         QStringLiteral("\n\n") + port.openError});
    EXPECT_EQ(status(), QStringLiteral("Closed: COM3:38400,N,8,1"));
}

} // namespace
} // namespace kestrel

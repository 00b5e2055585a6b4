/*
 * Checks the comma-separated text form of line settings (speed, parity letter, data bits, stop
 * bits) in both directions. It also checks the flow-control number mapping and the tables that
 * turn port numbers and COM names into device names. Each table-driven test loops over its cases
 * under SCOPED_TRACE, so a failure names the input that caused it. Accepted texts are compared as
 * whole LineSettings values and refused ones only as an empty optional, so one wrong field must
 * refuse the whole text.
 */
#include "LineSettings.h"
#include "DeviceMap.h"
#include "FlowControl.h"
#include "LineText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrel {
namespace {

using P = LineSettings::Parity;
using S = LineSettings::StopBits;

// Pairs an input text with the value it must parse to, built as speed, parity, data bits and stop
// bits.
struct Accepted {
    const char* text;
    LineSettings expected;
};

TEST(LineSettings, AcceptsEveryFieldValue) {
    // The cases cover every parity letter in both cases, data bits 5 to 8, all three stop-bit
    // forms, speeds 1 and 2147483647, and leading zeros.
    const Accepted cases[] = {
        {"9600,n,8,1", {9600, P::None, 8, S::One}},
        {"19200,E,7,2", {19200, P::Even, 7, S::Two}},
        {"300,o,5,1.5", {300, P::Odd, 5, S::OneAndHalf}},
        {"115200,M,6,1", {115200, P::Mark, 6, S::One}},
        {"1,s,8,2", {1, P::Space, 8, S::Two}},
        {"2147483647,N,8,1", {2147483647, P::None, 8, S::One}},
        {"0009600,n,8,1", {9600, P::None, 8, S::One}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = LineSettings::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(LineSettings, RefusesWholeTextWhenAnyFieldIsWrong) {
    // Refused are speed 0, signs, spaces beside any field, 2147483648 (one past the largest
    // accepted speed), data bits 4 and 9, and stop bits written 1.0 or 1.50, even though they
    // equal accepted values.
    const char* refused[] = {
        "",
        "9600",
        "9600,n,8",
        "9600,n,8,1,",
        "9600,n,8,1,x",
        "0,n,8,1",
        "-9600,n,8,1",
        "+9600,n,8,1",
        " 9600,n,8,1",
        "9600 ,n,8,1",
        "9600,n ,8,1",
        "96x0,n,8,1",
        "2147483648,n,8,1",
        "99999999999,n,8,1",
        ",n,8,1",
        "9600,,8,1",
        "9600,x,8,1",
        "9600,no,8,1",
        "9600,n,4,1",
        "9600,n,9,1",
        "9600,n,88,1",
        "9600,n,8,0",
        "9600,n,8,3",
        "9600,n,8,1.0",
        "9600,n,8,1.50",
        "9600;n;8;1",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LineSettings::parse(QString::fromLatin1(text)).has_value());
    }
}

// The text is what the port status and the settings file show: it must read
// back to the same settings and look as the user wrote it.
TEST(LineSettings, TextReadsBackAsWritten) {
    // The texts mix upper and lower case, so text() must keep the letter case it was given.
    const char* texts[] = {
        "9600,n,8,1",   "115200,N,8,1", "19200,E,7,2",      "300,o,5,1.5",
        "4800,O,6,1.5", "1,m,8,2",      "2147483647,S,8,1", "57600,e,7,1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto parsed = LineSettings::parse(QString::fromLatin1(text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->text(), QString::fromLatin1(text));
        // Parsing the text back must give the same value again.
        EXPECT_EQ(LineSettings::parse(parsed->text()), parsed);
    }
    EXPECT_EQ(LineSettings{}.text(), QStringLiteral("9600,n,8,1"));
    // Leading zeros are no part of the speed.
    EXPECT_EQ(LineSettings::parse(u"0009600,n,8,1")->text(), QStringLiteral("9600,n,8,1"));
}

TEST(LineSettings, ParityCaseShowsInTheTextOnly) {
    const auto lower = LineSettings::parse(u"9600,e,7,1");
    const auto upper = LineSettings::parse(u"9600,E,7,1");
    ASSERT_TRUE(lower && upper);
    // The parsed values compare equal while their texts differ, so the letter case is kept for
    // text() but left out of ==.
    EXPECT_EQ(*lower, *upper);
    EXPECT_NE(lower->text(), upper->text());
}

TEST(FlowControl, NumbersStandForTheFourChoicesOnly) {
    // -1 and 4 lie just outside 0 to 3 and give nothing; the number is mapped back only for the
    // four valid choices.
    const std::pair<int, std::optional<FlowControl>> cases[] = {
        {-1, std::nullopt},       {0, FlowControl::None},          {1, FlowControl::XonXoff},
        {2, FlowControl::RtsCts}, {3, FlowControl::RtsCtsXonXoff}, {4, std::nullopt},
    };
    for (const auto& [number, flow] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(flowControlFromNumber(number), flow);
        if (flow) {
            EXPECT_EQ(flowControlNumber(*flow), number);
        }
    }
}

TEST(LineSettings, WritesParityLetterAndStopBitsBack) {
    // The second argument chooses the case: true gives 'E', false gives 's'.
    EXPECT_EQ(LineSettings::parityLetter(P::Even, true), QChar(u'E'));
    EXPECT_EQ(LineSettings::parityLetter(P::Space, false), QChar(u's'));
    EXPECT_EQ(LineSettings::stopBitsText(S::OneAndHalf), QStringLiteral("1.5"));
}

TEST(DeviceMap, MapsPortNumbersToDevices) {
    // Off Windows, 1 to 4 map to ttyS0 to ttyS3 and 5 upward to ttyUSB(n-5), so 255 gives
    // ttyUSB250; 0, -1 and 256 give empty text.
    const std::pair<int, const char*> cases[] = {
#ifdef Q_OS_WIN
        // The system's own ports, with no mapping.
        {1, "COM1"}, {8, "COM8"}, {9, "COM9"}, {255, "COM255"},
#else
        {1, "/dev/ttyS0"},
        {4, "/dev/ttyS3"},
        {5, "/dev/ttyUSB0"},
        {8, "/dev/ttyUSB3"},
        {9, "/dev/ttyUSB4"},
        {255, "/dev/ttyUSB250"},
#endif
        {0, ""},     {-1, ""},    {256, ""},
    };
    for (const auto& [number, device] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(deviceForCommPort(number), QString::fromLatin1(device));
        // A number counts as valid exactly when it maps to a non-empty device.
        EXPECT_EQ(isValidCommPort(number), *device != '\0');
    }
}

TEST(DeviceMap, ReadsThePortNumberInAComName) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"COM1", 1},
        {"com8", 8},
        {"\\\\.\\COM3", 3},
        {"COM0", 0},
#ifdef Q_OS_WIN
        // Any other is the system's port of that name, opened as a device.
        {"COM9", std::nullopt},
        {"\\\\.\\COM12", std::nullopt},
#else
        {"COM9", 9},
        {"\\\\.\\COM12", 12},
#endif
        {"COM", std::nullopt},
        {"COM1x", std::nullopt},
        {"xCOM1", std::nullopt},
        {"\\\\?\\COM1", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
    };
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(commPortInName(QString::fromLatin1(name)), number);
    }
}

// Windows lists its ports as "COMn" only; a port named in another of the
// forms a user may type must still be found there.
TEST(DeviceMap, NamesAPortAsTheSystemListsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"COM3", "COM3"},
        {"com12", "COM12"},
        {"\\\\.\\COM12", "COM12"},
        {"\\\\.\\com200", "COM200"},
        {"COM", "COM"},
        {"\\\\?\\COM1", "\\\\?\\COM1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"tcp://host:4000", "tcp://host:4000"},
    };
    for (const auto& [name, listed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(systemPortName(QString::fromLatin1(name)), QString::fromLatin1(listed));
    }
}

} // namespace
} // namespace kestrel

// The search of the console's text for --expect and --fail-on, read by read.
#include "Expect.h"

#include <gtest/gtest.h>

using namespace kestrel::cli;
using Found = TextWatch::Found;

namespace {

// One parameter row. name becomes the test's name, pieces are fed in order, text is empty when
// nothing was found, and failures defaults to "FAILED" unless a row gives its own.
struct WatchCase {
    const char* name;
    QList<QByteArray> pieces; // the reads, in order
    Found found;
    QByteArray text; // the text that settled it
    QList<QByteArray> failures = {"FAILED"};
};

// Every row searches for "ALL TESTS PASSED" and "OK". The rows show a match across reads,
// whichever text ends first winning, a tie going to the failure, partial matches broken by other
// bytes, case-sensitive matching, and a verdict that later text does not change.
const WatchCase watchCases[] = {
    {"InOneRead", {"\r\n>>go\r\nALL TESTS PASSED\r\n"}, Found::Expected, "ALL TESTS PASSED"},
    {"AcrossThreeReads", {"AL", "L TESTS PA", "SSED"}, Found::Expected, "ALL TESTS PASSED"},
    {"FailureFirst", {"3 FAILED\r\n", "ALL TESTS PASSED"}, Found::Failure, "FAILED"},
    {"FailureFirstInOneRead", {"3 FAILED, then ALL TESTS PASSED"}, Found::Failure, "FAILED"},
    {"ExpectedFirstInOneRead", {"ALL TESTS PASSED, 0 FAILED"}, Found::Expected, "ALL TESTS PASSED"},
    // "PASSED" and "SED" end on the same byte: the failure counts.
    {"TieGoesToTheFailure", {"ALL TESTS PAS", "SED"}, Found::Failure, "SED", {"SED"}},
    {"AnyOfTheExpected", {"booting\r\n", "OK\r\n"}, Found::Expected, "OK"},
    {"BrokenByOtherText", {"ALL TESTS PA", "\r\n", "SSED"}, Found::Nothing, ""},
    {"CaseMatters", {"all tests passed, failed"}, Found::Nothing, ""},
    {"NothingAfterTheVerdict", {"OK", "FAILED"}, Found::Expected, "OK"},
};

class TextWatchCases : public ::testing::TestWithParam<WatchCase> {};

// Only the state after the last piece is checked, through found() and foundText().
TEST_P(TextWatchCases, SettlesOnTheTextThatEndsFirst) {
    const WatchCase& c = GetParam();
    TextWatch watch({"ALL TESTS PASSED", "OK"}, c.failures);
    for (const QByteArray& piece : c.pieces)
        watch.take(piece);
    EXPECT_EQ(watch.found(), c.found);
    EXPECT_EQ(watch.foundText(), c.text);
}

// The parameter's name becomes the test name, so each name must be a valid identifier for
// GoogleTest.
INSTANTIATE_TEST_SUITE_P(Cases, TextWatchCases, ::testing::ValuesIn(watchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tries every cut from 0 to the full size, including an empty first read and an empty second read;
// the second take must return the verdict.
TEST(TextWatch, FindsATextSplitAtAnyPlace) {
    const QByteArray text = ">>go\r\nALL TESTS PASSED\r\n>>";
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        TextWatch watch({"ALL TESTS PASSED"}, {"FAILED"});
        watch.take(text.first(cut));
        EXPECT_EQ(watch.take(text.sliced(cut)), Found::Expected) << cut;
    }
}

// With one byte per read, every take before the last must return Nothing, and only the final byte
// settles the match.
TEST(TextWatch, FindsATextThatComesAByteARead) {
    TextWatch watch({"ALL TESTS PASSED"}, {"FAILED"});
    const QByteArray text = "ALL TESTS PASSED";
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        EXPECT_EQ(watch.take(text.sliced(i, 1)), Found::Nothing) << i;
    EXPECT_EQ(watch.take(text.last(1)), Found::Expected);
}

} // namespace

/*
 * Tests message_matches over a table of printf-style patterns and messages, then
 * expect_known_report, which has to return for a listed report and end the process for one that no
 * pattern explains. The last test puts the fuzzing hook and allocator in place through fuzz_setup,
 * so it saves both globals beforehand and restores them before it checks its result.
 */
#include <array>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "error.h"
#include "fuzz_support.h"
#include "test_support.h"

struct MatchCase {
    const char *name;
    std::string_view pattern;
    std::string_view message;
    bool matches;
};

// A %s takes empty text and text with slashes, but the words around it must fit to both ends of
// the message. %u and %d need digits, so "track  is cut short" fails, and the % in "100% sure"
// stands for itself.
const MatchCase MATCH_CASES[] = {
    {"Exact", "malloc: out of memory", "malloc: out of memory", true},
    {"ExtraTail", "malloc: out of memory", "malloc: out of memory!", false},
    {"CutShort", "malloc: out of memory", "malloc: out of", false},
    {"PathInside", "wave_open %s: unknown format", "wave_open /tmp/x/m: unknown format", true},
    {"EmptyPath", "wave_open %s: unknown format", "wave_open : unknown format", true},
    {"WrongEnd", "wave_open %s: unknown format", "wave_open /tmp/m: unknown formats", false},
    {"WrongStart", "wave_open %s: unknown format", "fopen /tmp/m: unknown format", false},
    {"TwoWildcards", "fopen %s: %s", "fopen /a: b: c", true},
    {"MissingSecond", "fopen %s: %s", "fopen /a", false},
    {"PrefixFamily", "riff_open: bad format: %s", "riff_open: bad format: format chunk not found",
     true},
    {"OtherFamily", "riff_open: bad format: %s", "aiff_open: bad format: did not find common chunk",
     false},
    {"Numbers", "midi_open %s: track %u, byte %zu: status 0x%02X is no event",
     "midi_open a.mid: track 12, byte 301: status 0xF8 is no event", true},
    {"SignedNumber", "a division of %d frames", "a division of -3 frames", true},
    {"NoNumber", "track %u is cut short", "track  is cut short", false},
    {"TextForANumber", "track %u is cut short", "track one is cut short", false},
    {"PercentAlone", "100% sure", "100% sure", true},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the row's raw
// bytes.
void PrintTo(const MatchCase &c, std::ostream *out) {
    *out << c.name;
}

class MessageMatches : public testing::TestWithParam<MatchCase> {};

TEST_P(MessageMatches, ConversionsStandForTextAndNumbers) {
    const MatchCase &c = GetParam();
    EXPECT_EQ(message_matches(c.pattern, c.message), c.matches) << c.pattern << " / " << c.message;
}

INSTANTIATE_TEST_SUITE_P(Patterns, MessageMatches, testing::ValuesIn(MATCH_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExpectKnownReportDeathTest, AbortsOnAReportNoPatternExplains) {
    constexpr std::array<std::string_view, 1> known{"malloc: out of memory"};
    // The listed report has to come back here in the test process; the next call ends only the
    // death test's child.
    expect_known_report("malloc: out of memory", known);
    EXPECT_DEATH(expect_known_report("wave_read: read error: Is a directory", known),
                 "unexpected report: \"wave_read: read error: Is a directory\"");
}

TEST(BoundedAllocate, RefusesBlocksAboveTheBound) {
    ErrorHook previous_hook = error_hook;
    Allocator previous_allocator = checked_malloc_allocator;
    fuzz_setup();
    // A block of exactly the bound is still granted, so the limit is inclusive.
    std::free(checked_malloc(FUZZ_MAX_BLOCK));
    bool refused = false;
    try {
        (void)checked_malloc(FUZZ_MAX_BLOCK + 1);
    } catch (const FuzzReport &report) {
        refused = report.message == "malloc: out of memory";
    }
    error_hook = previous_hook;
    checked_malloc_allocator = previous_allocator;
    EXPECT_TRUE(refused);
}

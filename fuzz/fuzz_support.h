// What every fuzz target shares: a throwing error hook, the reports a target accepts, bounded
// allocation and a scratch directory of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What fuzz_hook throws: the reported message without its line feed.
struct FuzzReport {
    std::string message;
};

// The error hook of a fuzz target: every report unwinds to the target's entry function.
[[noreturn]] void fuzz_hook(const char *message);

// True when message matches pattern, in which each "%s" stands for any text, the empty text
// included, each "%u", "%zu", "%d" or "%02X" for a number, and everything else stands for itself.
bool message_matches(std::string_view pattern, std::string_view message);

// Aborts, printing the message, unless it matches one of the patterns: a report the input cannot
// explain is a finding.
void expect_known_report(std::string_view message, std::span<const std::string_view> patterns);

// Aborts, printing "broken promise: " and what, unless holds: a promise of the code that an
// input breaks is a finding.
void fuzz_check(bool holds, const char *what);

// The largest block checked_malloc hands out in a fuzz run: a header that asks for more gets
// "malloc: out of memory", as on a machine with little memory, instead of exhausting this one.
constexpr std::size_t FUZZ_MAX_BLOCK = std::size_t{1} << 20;

// std::malloc for blocks up to FUZZ_MAX_BLOCK, null for larger ones.
void *bounded_allocate(std::size_t size);

// Installs fuzz_hook and bounded_allocate; called at the start of every input.
void fuzz_setup();

// A directory of this process for the files of one input, removed at exit. On a memory file
// system where one is available.
std::string fuzz_dir();

void fuzz_write_file(const std::string &path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> fuzz_read_file(const std::string &path);

// True when path exists as anything at all, a dangling link included.
bool fuzz_path_exists(const std::string &path);

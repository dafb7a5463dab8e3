// Holds the fuzz targets' lists of known reports to the formats the code passes to error_report.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "known_messages.h"

namespace {

// The string literal that starts at text[at], escapes kept as written; at moves past it.
std::string literal_at(const std::string &text, std::size_t &at) {
    // On entry, at stands on the opening quote, which the loop steps over first.
    std::string value;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        // A backslash is copied here and the character after it below, so an escaped quote does
        // not end the literal. A newline escape stays two characters, and a list entry matches
        // only if it is spelled that way too.
        if (text[at] == '\\' && at + 1 < text.size()) {
            value += text[at++];
        }
        value += text[at];
    }
    ++at;
    return value;
}

void skip_space(const std::string &text, std::size_t &at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
        ++at;
    }
}

// Every format passed to error_report in the core libraries, the MIDI reader, the converting
// reader and the command line, adjacent literals joined; error_report_kind's after its kind.
std::set<std::string> formats_in_sources() {
    std::set<std::string> formats;
    for (const char *folder : {"error", "fft", "sound", "midi", "engine", "convert", "cli"}) {
        const auto root = std::filesystem::path(SORVENDA_SOURCE_DIR) / folder;
        for (const auto &entry : std::filesystem::directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") {
                continue;
            }
            std::ifstream in(entry.path());
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            // The bracket is part of each name, so a call of error_report_kind is not also found
            // as one of error_report.
            for (const std::string call : {"error_report(", "error_report_kind("}) {
                for (std::size_t at = text.find(call); at != std::string::npos;
                     at = text.find(call, at)) {
                    at += call.size();
                    // The format is the second argument here. The scan goes on after the first
                    // comma, so the kind itself must hold none.
                    if (call == "error_report_kind(") {
                        at = text.find(',', at) + 1;
                    }
                    std::string joined;
                    // Literals with only white space between them are one string to the compiler,
                    // so they are joined until something else, such as a comma, follows.
                    for (skip_space(text, at); at < text.size() && text[at] == '"';
                         skip_space(text, at)) {
                        joined += literal_at(text, at);
                    }
                    // A declaration, or a call whose format is not written as a literal, leaves
                    // joined empty and adds nothing.
                    if (!joined.empty()) {
                        formats.insert(joined);
                    }
                }
            }
        }
    }
    return formats;
}

std::set<std::string> listed() {
    std::set<std::string> all;
    // The spans give arrays of different lengths one type, so that a single loop can walk them.
    for (auto list : {std::span<const std::string_view>(OPEN_AND_READ_MESSAGES),
                      std::span<const std::string_view>(RUN_MESSAGES),
                      std::span<const std::string_view>(CONVERT_MESSAGES),
                      std::span<const std::string_view>(MIDI_MESSAGES),
                      std::span<const std::string_view>(UNEXPLAINED_MESSAGES)}) {
        for (std::string_view message : list) {
            // A set would swallow a duplicate silently; insert's second value is false for one,
            // and the walk goes on to show them all.
            EXPECT_TRUE(all.insert(std::string(message)).second) << "listed twice: " << message;
        }
    }
    return all;
}

} // namespace

TEST(KnownMessages, EveryReportOfTheCodeIsPlaced) {
    std::set<std::string> in_code = formats_in_sources();
    // With nothing found in the sources, the first loop below would pass without checking
    // anything.
    ASSERT_FALSE(in_code.empty());
    std::set<std::string> in_lists = listed();
    for (const std::string &format : in_code) {
        EXPECT_TRUE(in_lists.contains(format)) << "not in fuzz/known_messages.h: " << format;
    }
    for (const std::string &message : in_lists) {
        EXPECT_TRUE(in_code.contains(message)) << "no longer reported by the code: " << message;
    }
}

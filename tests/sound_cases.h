// Tables of cases that the AIFF and the RIFF WAVE tests share: layouts that open, with what they
// hold, and damage, with what it is reported as.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "wave.h"

// A layout that opens: the values found and the first samples.
struct OpenCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::int32_t rate;
    int bits;
    int channels;
    std::int32_t length;
    std::vector<std::int16_t> first;
};

inline void PrintTo(const OpenCase &c, std::ostream *os) {
    *os << c.name;
}

// Writes the case's bytes to file_name in a fresh directory and expects wave_open to find the
// format row, the values and the first samples.
inline void expect_opens(const OpenCase &c, std::int32_t format, const std::string &file_name) {
    TempDir dir;
    std::string path = dir.file(file_name);
    write_bytes(path, c.bytes);
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    EXPECT_EQ(info.format, format);
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.length, c.length);
    std::vector<std::int16_t> samples(c.first.size());
    EXPECT_EQ(wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size())),
              samples.size());
    EXPECT_EQ(samples, c.first);
}

// Damage and what it is reported as.
struct DamageCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    const char *message;
};

inline void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.name;
}

// Writes the case's bytes to file_name in a fresh directory and expects wave_open to report the
// message, line feed included.
inline void expect_reported(const DamageCase &c, const std::string &file_name) {
    TempDir dir;
    std::string path = dir.file(file_name);
    write_bytes(path, c.bytes);
    WaveInfo info{};
    EXPECT_EQ(reported_message([&] { wave_open(path.c_str(), info); }),
              std::string(c.message) + "\n");
}

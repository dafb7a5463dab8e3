// convert_open on arbitrary bytes: what libsndfile makes of them, through the converting reader
// of sorvenda-cli. A file that opens is read in pieces up to a bound, rewound and read again; the
// samples it gives must be the same both times and never more than its length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert.h"
#include "fuzz_support.h"
#include "known_messages.h"
#include "wave.h"

namespace {

constexpr std::uint32_t CHUNK = 1000;
// A header may promise far more samples than the bytes hold (read as zeros): enough to cover
// every real sample of an input of the fuzzer's sizes, and no more, so that each input stays fast.
constexpr std::size_t BOUND = std::size_t{1} << 18;

std::vector<std::int16_t> read_some(WaveFile *file) {
    std::vector<std::int16_t> samples;
    std::int16_t chunk[CHUNK];
    while (samples.size() < BOUND) {
        std::uint32_t got = wave_read(file, chunk, CHUNK);
        fuzz_check(got <= CHUNK, "wave_read stored more than it was asked for");
        if (got == 0) {
            break;
        }
        samples.insert(samples.end(), chunk, chunk + got);
        fuzz_check(file->position <= file->length, "read past the length");
    }
    return samples;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_setup();
    const std::string input = fuzz_dir() + "/input";
    fuzz_write_file(input, {data, size});
    // The first byte's low bits choose the channel: 0 averages.
    const int channel = size > 0 ? data[0] & 3 : 0;
    try {
        WaveInfo info{};
        std::string description;
        WavePtr file(convert_open(input.c_str(), channel, info, description));
        fuzz_check(info.bits == 16 && info.channels == 1 && info.format == WAVE_FORMAT_OTHER,
                   "converted input is not 16-bit mono");
        fuzz_check(info.length >= 0 && info.rate > 0, "negative length or no rate");
        fuzz_check(!description.empty(), "no description");
        std::vector<std::int16_t> first = read_some(file.get());
        fuzz_check(first.size() <= static_cast<std::size_t>(info.length),
                   "more samples than the length");
        wave_seek(file.get(), 0);
        fuzz_check(read_some(file.get()) == first, "rewound file reads differently");
    } catch (const FuzzReport &report) {
        expect_known_report(report.message, CONVERT_MESSAGES);
    }
    return 0;
}

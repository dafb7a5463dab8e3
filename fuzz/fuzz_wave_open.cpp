// wave_open on arbitrary bytes. A file that opens is read to its end, rewound as the carrier is
// and read again; a mono 8- or 16-bit file is then written back in its own format and must read
// back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "known_messages.h"
#include "wave.h"

namespace {

constexpr std::uint32_t CHUNK = 1000;

// Every sample up to the first read that gives nothing.
std::vector<std::int16_t> read_all(WaveFile *file, std::size_t bound) {
    std::vector<std::int16_t> samples;
    std::int16_t chunk[CHUNK];
    for (;;) {
        std::uint32_t got = wave_read(file, chunk, CHUNK);
        fuzz_check(got <= CHUNK, "wave_read stored more than it was asked for");
        if (got == 0) {
            return samples;
        }
        samples.insert(samples.end(), chunk, chunk + got);
        fuzz_check(samples.size() <= bound, "wave_read goes on past the end of the file");
        fuzz_check(file->position >= 0 && file->position <= file->length,
                   "position outside 0 .. length");
    }
}

void round_trip(const WaveInfo &info, const std::vector<std::int16_t> &samples) {
    const std::string copy = fuzz_dir() + "/copy";
    WavePtr out(wave_create(copy.c_str(), info));
    wave_write(out.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    out.reset();

    WaveInfo again{};
    WavePtr in(wave_open(copy.c_str(), again));
    fuzz_check(again.format == info.format, "written file comes back in another format");
    fuzz_check(again.rate == info.rate && again.bits == info.bits && again.channels == 1,
               "written file comes back with another rate, width or channel count");
    fuzz_check(again.length == static_cast<std::int32_t>(samples.size()),
               "written file comes back with another length");
    fuzz_check(read_all(in.get(), samples.size()) == samples, "written samples come back changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz_setup();
    const std::string input = fuzz_dir() + "/input";
    fuzz_write_file(input, {data, size});
    try {
        WaveInfo info{};
        WavePtr file(wave_open(input.c_str(), info));
        fuzz_check(info.format == WAVE_FORMAT_AIFF || info.format == WAVE_FORMAT_RIFF,
                   "format outside the table");
        fuzz_check(file->length == info.length && file->position == 0 && file->mode == 0,
                   "handle does not match the WaveInfo");
        fuzz_check(info.length >= 0, "negative length");

        // Samples past the physical end read as silence within one call; the next call
        // gives nothing, so no file yields more than its bytes and one chunk.
        const std::size_t bound = size + CHUNK;
        std::vector<std::int16_t> first = read_all(file.get(), bound);
        std::int16_t one = 0;
        fuzz_check(wave_read(file.get(), &one, 1) == 0, "a read after the end gives samples");
        wave_seek(file.get(), 0);
        fuzz_check(read_all(file.get(), bound) == first, "rewound file reads differently");

        if (info.channels == 1) {
            round_trip(info, first);
        }
    } catch (const FuzzReport &report) {
        expect_known_report(report.message, OPEN_AND_READ_MESSAGES);
    }
    return 0;
}

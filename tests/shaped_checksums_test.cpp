// The shaped outputs pinned byte for byte: sorvenda-cli run on the examples with each shaping
// option and each preset, on one thread and on four, its output's checksum against a table made
// once from a reviewed run. The other tests check what the options do; this one sees any change
// in how they do it (a window off by half a sample, a voice's phase, the noise's sequence).
// A change that is meant: run this test, take the checksums its failures print, and give the
// reason in the commit that puts them here.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

const std::string CLI_PATH = SORVENDA_CLI;
const std::string EXAMPLES = std::string(SORVENDA_SOURCE_DIR) + "/examples/";

// FNV-1a, 64 bits: a checksum that any reader of the table can recompute.
std::uint64_t fnv1a(const std::vector<std::uint8_t> &bytes) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::uint8_t byte : bytes) {
        hash = (hash ^ byte) * 0x100000001B3u;
    }
    return hash;
}

struct ShapedCase {
    const char *name;
    std::vector<std::string> options;
    bool carrier_file; // the example carrier is given; otherwise the options make the carrier
    std::uint64_t checksum;
};

void PrintTo(const ShapedCase &c, std::ostream *out) {
    *out << c.name;
}

class ShapedChecksum : public testing::TestWithParam<ShapedCase> {};

TEST_P(ShapedChecksum, IsTheReviewedOne) {
    const ShapedCase &c = GetParam();
    TempDir dir;
    for (const char *threads : {"--threads=1", "--threads=4"}) {
        std::vector<std::string> args = {CLI_PATH, "-q", threads};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(EXAMPLES + "modulator.wav");
        if (c.carrier_file) {
            args.push_back(EXAMPLES + "carrier.wav");
        }
        const std::string output = dir.file(std::string(threads + 2) + ".wav");
        args.push_back(output);
        const ProcessResult run = run_process(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::uint64_t checksum = fnv1a(read_bytes(output));
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(checksum));
        EXPECT_EQ(checksum, c.checksum) << c.name << " " << threads << " gives " << text;
    }
}

const std::string MELODY = "--carrier-midi=" + EXAMPLES + "melody.mid";

// clang-format off
const ShapedCase shaped_cases[] = {
    {"PresetClassic", {"--preset=classic"}, true, 0x2A44A4918A76CD78},
    {"PresetClear", {"--preset=clear"}, true, 0xFA10540657F7D3B5},
    {"PresetRobot", {"--preset=robot"}, false, 0x4184F772CFAB7025},
    {"PresetWhisper", {"--preset=whisper"}, false, 0x263932AA3E35C935},
    {"PresetChoir", {"--preset=choir"}, false, 0xAF88834A648769BF},
    {"PresetSing", {"--preset=sing", MELODY}, false, 0x27A34C2F64A0F79B},
    {"LogBands", {"--band-spacing=log"}, true, 0x5A1B4CE79E4B0215},
    {"LowEdge", {"--low-hz=300"}, true, 0x94686BF628227C1A},
    {"HighEdge", {"--high-hz=3000"}, true, 0x3335899EBF71EC44},
    {"LogBandsInARange", {"--band-spacing=log", "--low-hz=80", "--high-hz=8000", "--bands=24"}, true, 0xA889B3535F35526A},
    {"HannAnalysis", {"--analysis-window=hann"}, true, 0x06D08DC58E8882D0},
    {"Noise", {"--noise=20"}, true, 0xFF83C81302DB382B},
    {"Gate", {"--gate=-40"}, true, 0x08AAFBEAD345D5EC},
    {"SawChord", {"--carrier-synth=saw:110,165"}, false, 0xB4C000F2076BF5C2},
    {"Square", {"--carrier-synth=square:220"}, false, 0xBDAF24F98037B952},
    {"TriangleChord", {"--carrier-synth=triangle:110,220,330"}, false, 0xB61949CBA5847958},
    {"Pulse", {"--carrier-synth=pulse:150"}, false, 0x578B23A96B301153},
    {"NoiseCarrier", {"--carrier-synth=noise"}, false, 0x564B66C629033722},
    {"MidiCarrier", {MELODY}, false, 0xA0D43D229C95C307},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Options, ShapedChecksum, testing::ValuesIn(shaped_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

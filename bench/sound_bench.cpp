// The sample layer: reading and writing whole files in the block size the engine uses.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "wave.h"

namespace {

// One minute at 44.1 kHz.
constexpr std::uint32_t RATE = 44100;
// This is 2,646,000 samples: 2583 whole blocks of BLOCK and a last one of 1008, so the length does
// not end on a block boundary.
constexpr std::size_t LENGTH = 60 * RATE;
// The step S of the default window (N = 2048, V = 1024).
constexpr std::uint32_t BLOCK = 1024;

const char *format_name(int format) {
    return format == WAVE_FORMAT_AIFF ? "aiff" : "wav";
}

// Arguments: format row, bits per sample; both rows of wave_formats, each at 16 and 8 bits.
void formats_and_widths(benchmark::internal::Benchmark *bench) {
    // The names follow the order within each Args pair, and the benchmarks read the pair back by
    // position: range(0) is the format, range(1) the bits.
    bench->ArgNames({"format", "bits"});
    for (int format : {WAVE_FORMAT_RIFF, WAVE_FORMAT_AIFF}) {
        for (int bits : {16, 8}) {
            bench->Args({format, bits});
        }
    }
}

void BM_wave_read(benchmark::State &state) {
    int format = static_cast<int>(state.range(0));
    int bits = static_cast<int>(state.range(1));
    ScratchDir dir;
    std::string path = dir.file(std::string("in.") + format_name(format));
    // The samples are made and the file written before the timed loop, which then times opening,
    // reading and closing alone.
    write_sound(path, speech_like(LENGTH, RATE, bits), RATE, bits, format);
    std::vector<std::int16_t> block(BLOCK);
    for (auto _ : state) {
        WaveInfo info{};
        WaveFile *file = wave_open(path.c_str(), info);
        // Ends when wave_read gives 0. DoNotOptimize keeps the compiler from treating the block as
        // unused.
        while (wave_read(file, block.data(), BLOCK) != 0) {
            benchmark::DoNotOptimize(block.data());
        }
        wave_close(file);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(LENGTH));
    // Counts sample bytes at the file's width, not the 16 bits held in memory: 5,292,000 an
    // iteration at 16 bits, 2,646,000 at 8.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(LENGTH) * (bits / 8));
}
BENCHMARK(BM_wave_read)->Apply(formats_and_widths)->Unit(benchmark::kMillisecond);

void BM_wave_write(benchmark::State &state) {
    int format = static_cast<int>(state.range(0));
    int bits = static_cast<int>(state.range(1));
    ScratchDir dir;
    std::string path = dir.file(std::string("out.") + format_name(format));
    std::vector<std::int16_t> samples = speech_like(LENGTH, RATE, bits);
    WaveInfo info{};
    info.rate = RATE;
    info.bits = static_cast<std::int8_t>(bits);
    info.channels = 1;
    info.format = format;
    for (auto _ : state) {
        WaveFile *file = wave_create(path.c_str(), info);
        for (std::size_t at = 0; at < LENGTH; at += BLOCK) {
            // The last block starts at sample 2,644,992 and has 1008 left; a full BLOCK there
            // would run past LENGTH.
            std::size_t count = std::min<std::size_t>(BLOCK, LENGTH - at);
            wave_write(file, samples.data() + at, static_cast<std::uint32_t>(count));
        }
        wave_close(file);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(LENGTH));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(LENGTH) * (bits / 8));
}
BENCHMARK(BM_wave_write)->Apply(formats_and_widths)->Unit(benchmark::kMillisecond);

} // namespace

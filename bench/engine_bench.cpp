// The engine: one window of band vocoding, and whole runs on files made here.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core.h"
#include "vocoder.h"

namespace {

int ignore_step(std::int32_t) {
    return 0;
}
void ignore_begin(std::uint32_t) {}
void ignore_end() {}
constexpr ProgressHooks QUIET_HOOKS{ignore_begin, ignore_step, ignore_end};

// Argument: N. 16 bands, normalize on, as at the defaults.
void BM_vocode_window(benchmark::State &state) {
    std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
    VocoderJob job;
    job.window_length = n;
    job.band_count = 16;
    job.normalize = 1;
    std::vector<double> modulator = noise_real(n);
    std::vector<Complex> carrier(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        carrier[i] = {modulator[(i * 7 + 3) % n], 0.0};
    }
    std::vector<double> window(n);
    std::vector<Complex> carrier_spectrum(n);
    std::vector<Complex> output_spectrum(n);
    // The tables, workspace and band layout a run makes.
    FftTables tables = fft_make_tables(static_cast<int>(n));
    fft_derive_tables(tables, static_cast<int>(n));
    const FftSpectrumWorkspace workspace = fft_make_spectrum_workspace(static_cast<int>(n));
    VocoderPlan plan;
    plan.window_length = n;
    plan.band_count = 16;
    plan.band_end = n / 2;
    std::vector<std::uint32_t> edges(plan.band_count + 1);
    vocode_plan_band_edges(plan, VocoderShaping{}, edges.data());
    VocoderBands bands;
    bands.window_length = n;
    bands.band_count = plan.band_count;
    bands.edges = edges.data();
    for (auto _ : state) {
        std::memcpy(window.data(), modulator.data(), n * sizeof(double));
        std::memcpy(carrier_spectrum.data(), carrier.data(), n * sizeof(Complex));
        vocode_bands_window(bands, window.data(), carrier_spectrum.data(), output_spectrum.data(),
                            &tables, &workspace);
        benchmark::DoNotOptimize(output_spectrum.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_vocode_window)->Arg(512)->Arg(2048)->Arg(16384);

// A whole run on 30 seconds of 16-bit RIFF WAVE input. Arguments: rate, window in ms, overlap
// in percent.
void BM_vocode_run(benchmark::State &state) {
    std::uint32_t rate = static_cast<std::uint32_t>(state.range(0));
    std::uint32_t window_ms = static_cast<std::uint32_t>(state.range(1));
    std::uint32_t overlap = static_cast<std::uint32_t>(state.range(2));
    std::size_t length = 30 * static_cast<std::size_t>(rate);
    ScratchDir dir;
    std::string modulator = dir.file("modulator.wav");
    std::string carrier = dir.file("carrier.wav");
    std::string output = dir.file("output.wav");
    write_sound(modulator, speech_like(length, rate, 16), rate, 16, WAVE_FORMAT_RIFF);
    write_sound(carrier, chord(length, rate, 16), rate, 16, WAVE_FORMAT_RIFF);
    for (auto _ : state) {
        VocoderJob job;
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = output.c_str();
        job.hooks = QUIET_HOOKS;
        vocode_open_files(job);
        vocode_derive_sizes(job, window_ms, overlap);
        vocode_run(job);
        vocode_release(job);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 30.0,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_vocode_run)
    ->ArgNames({"rate", "ms", "overlap"})
    ->Args({44100, 67, 50})
    ->Args({8000, 67, 50})
    ->Args({48000, 500, 50})
    ->Args({44100, 67, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

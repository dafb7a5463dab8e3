// The engine: one window of band vocoding, and whole runs on files made here.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core.h"
#include "notes.h"
#include "stream.h"
#include "vocoder.h"

namespace {

int ignore_step(std::int32_t) {
    return 0;
}
void ignore_begin(std::uint32_t) {}
void ignore_end() {}
// Hooks with empty bodies, so that BM_vocode_run does not time any progress display.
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
        // The carrier is the modulator's noise in another order. Since 7 has no common factor with
        // a power-of-two N, the index visits every sample once: 3, 10, 17 and so on, wrapping at
        // N.
        carrier[i] = {modulator[(i * 7 + 3) % n], 0.0};
    }
    std::vector<double> window(n);
    std::vector<Complex> carrier_spectrum(n);
    std::vector<Complex> output_spectrum(n);
    // The tables, workspace and band layout a run makes.
    FftTables tables = fft_make_tables(static_cast<int>(n));
    // Adds the derived layouts to the tables made above, so it has to follow fft_make_tables and
    // use the same length.
    fft_derive_tables(tables, static_cast<int>(n));
    const FftSpectrumWorkspace workspace = fft_make_spectrum_workspace(static_cast<int>(n));
    VocoderPlan plan;
    plan.window_length = n;
    plan.band_count = 16;
    plan.band_end = n / 2;
    // Neighbouring bands share an edge, so 16 bands need 17 entries. The bands struct below only
    // points into this vector, which must therefore outlive the timed loop.
    std::vector<std::uint32_t> edges(plan.band_count + 1);
    vocode_plan_band_edges(plan, VocoderShaping{}, edges.data());
    VocoderBands bands;
    bands.window_length = n;
    bands.band_count = plan.band_count;
    bands.edges = edges.data();
    for (auto _ : state) {
        // Both inputs are copied in afresh so that every iteration starts from the same data,
        // whatever the call leaves in these buffers. The copies count towards the measured time.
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
    // Samples in 30 seconds; widened before multiplying so the product is computed in size_t.
    std::size_t length = 30 * static_cast<std::size_t>(rate);
    ScratchDir dir;
    std::string modulator = dir.file("modulator.wav");
    std::string carrier = dir.file("carrier.wav");
    std::string output = dir.file("output.wav");
    // The inputs are generated and written before the loop, so only the vocoding run and its own
    // file access are timed.
    write_sound(modulator, speech_like(length, rate, 16), rate, 16, WAVE_FORMAT_RIFF);
    write_sound(carrier, chord(length, rate, 16), rate, 16, WAVE_FORMAT_RIFF);
    for (auto _ : state) {
        // Each iteration takes a new job through opening, sizing, running and releasing, in that
        // order, so the set-up and release are part of the figure. The job gets raw pointers to
        // the path strings, which live outside the loop.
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
    // kIsRate divides by the measured time, which makes this the number of seconds of sound
    // vocoded per second: 10 iterations in 2 s give 300 / 2 = 150.
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * 30.0,
                                                    benchmark::Counter::kIsRate);
}
// With the window rounded down to a power of two, the four rows run at N = 2048, 512, 16384 and
// 2048; the last row has no overlap and so no crossfade.
BENCHMARK(BM_vocode_run)
    ->ArgNames({"rate", "ms", "overlap"})
    ->Args({44100, 67, 50})
    ->Args({8000, 67, 50})
    ->Args({48000, 500, 50})
    ->Args({44100, 67, 0})
    ->Unit(benchmark::kMillisecond);

// The window work of a file run on one thread, without its reading and writing: 30 seconds of
// 44.1 kHz speech and a chord at the defaults (N = 2048), each window vocoded by the core's
// quantised stage, crossfaded and its inputs slid on, as the driver's loop does. The yardstick
// of BM_stream_float.
void BM_file_window_work(benchmark::State &state) {
    constexpr std::uint32_t rate = 44100;
    const std::size_t length = 30 * static_cast<std::size_t>(rate);
    const std::vector<std::int16_t> modulator = speech_like(length, rate, 16);
    const std::vector<std::int16_t> carrier = chord(length, rate, 16);
    const VocoderPlan plan = vocode_plan(VocoderSettings{}, rate);
    const std::uint32_t n = plan.window_length;
    const std::uint32_t v = plan.window_overlap;
    // The hop: how far the window advances, and how many new samples it needs. With N = 2048 and
    // an overlap of 1024 it is 1024.
    const std::uint32_t s = n - v;
    std::vector<std::uint32_t> edges(plan.band_count + 1);
    vocode_plan_band_edges(plan, VocoderShaping{}, edges.data());
    VocoderWindowWork work;
    work.bands.window_length = n;
    work.bands.band_count = plan.band_count;
    work.bands.edges = edges.data();
    FftTables tables = fft_make_tables(static_cast<int>(n));
    fft_derive_tables(tables, static_cast<int>(n));
    const FftSpectrumWorkspace spectrum = fft_make_spectrum_workspace(static_cast<int>(n));
    std::vector<double> modulator_window(n);
    std::vector<Complex> carrier_spectrum(n);
    std::vector<Complex> output_spectrum(n);
    // The workspace holds only pointers, so the tables and buffers above must stay alive and must
    // not be resized while it is in use.
    VocoderWorkspace space;
    space.tables = &tables;
    space.spectrum = &spectrum;
    space.modulator_window = modulator_window.data();
    space.carrier_spectrum = carrier_spectrum.data();
    space.output_spectrum = output_spectrum.data();
    std::vector<std::int16_t> mod_window(n);
    std::vector<std::int16_t> car_window(n);
    // Two buffers take turns, because a window's crossfade still needs the tail of the window
    // before it.
    std::vector<std::int16_t> outputs[2] = {std::vector<std::int16_t>(n),
                                            std::vector<std::int16_t>(n)};
    for (auto _ : state) {
        int current = 0;
        // The loop stops before a window that would reach past the input, so no partial window is
        // read. With N = 2048 and a hop of 1024, the 1323000 samples give 1290 windows.
        for (std::size_t at = 0, w = 0; at + n <= length; at += s, ++w) {
            // Only the s new samples are loaded, behind the first v places; from the second window
            // on, those places hold what the previous pass slid down.
            std::memcpy(mod_window.data() + v, modulator.data() + at + v, s * sizeof(std::int16_t));
            std::memcpy(car_window.data() + v, carrier.data() + at + v, s * sizeof(std::int16_t));
            vocode_quantised_window(work, space, mod_window.data(), car_window.data(), at,
                                    outputs[current].data());
            // The first window has no predecessor to fade from. Later ones blend their first v
            // samples with the last v of the previous output, which start at s.
            if (w > 0) {
                vocode_crossfade(outputs[current].data(), outputs[1 - current].data() + s, v);
            }
            // memmove is needed because source and destination overlap whenever v is greater than
            // s.
            std::memmove(mod_window.data(), mod_window.data() + s, v * sizeof(std::int16_t));
            std::memmove(car_window.data(), car_window.data() + s, v * sizeof(std::int16_t));
            current = 1 - current;
        }
        benchmark::DoNotOptimize(outputs[0].data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_file_window_work)->Unit(benchmark::kMillisecond);

// The stream in floating point, fed as a host feeds it. Argument: the block size.
void BM_stream_float(benchmark::State &state) {
    constexpr std::uint32_t rate = 44100;
    const std::size_t length = 30 * static_cast<std::size_t>(rate);
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<float> modulator(length);
    std::vector<float> carrier(length);
    const std::vector<std::int16_t> speech = speech_like(length, rate, 16);
    const std::vector<std::int16_t> sound = chord(length, rate, 16);
    for (std::size_t i = 0; i < length; ++i) {
        // 32767 is the largest 16-bit sample the generators produce, so the floats lie within [-1,
        // 1]. The conversion is done ahead of the timed loop.
        modulator[i] = static_cast<float>(speech[i]) / 32767.0f;
        carrier[i] = static_cast<float>(sound[i]) / 32767.0f;
    }
    VocoderStreamSetup setup;
    setup.rate = rate;
    const VocoderStreamPtr stream(vocode_stream_create(setup, nullptr));
    std::vector<float> out(block);
    for (auto _ : state) {
        // Only whole blocks are fed, as the buffers end at length. At 4096 that is 322 blocks,
        // with the last 4088 samples left over.
        for (std::size_t done = 0; done + block <= length; done += block) {
            vocode_stream_process(stream.get(), modulator.data() + done, carrier.data() + done,
                                  out.data(), block);
        }
        // The same stream serves all iterations, so it is reset before the input starts again from
        // the beginning; the reset is timed too.
        vocode_stream_reset(stream.get());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_stream_float)->Arg(64)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

// The note carrier: 10 s at 44.1 kHz in blocks of 256 with as many notes held as the argument,
// a sawtooth each, from A1 up in fifths; the items are samples.
void BM_notes_render(benchmark::State &state) {
    constexpr std::uint32_t rate = 44100;
    const VocoderNotesPtr bank(vocode_notes_create({rate, VOCODE_SYNTH_SAW}));
    std::vector<float> out(256);
    const std::size_t length = 10 * static_cast<std::size_t>(rate);
    for (auto _ : state) {
        // The bank is built once and reset here, so notes from the previous iteration are not
        // still held when the new ones start.
        vocode_notes_reset(bank.get());
        for (std::int64_t v = 0; v < state.range(0); ++v) {
            // A MIDI note-on message: status, key, velocity. The product is taken before the
            // remainder, so keys stay within 33 to 112: v = 1 gives 40, and v = 12 gives 33 + 84 %
            // 80 = 37. The 16 keys of the largest run are all different, so no note is struck
            // twice.
            const std::uint8_t on[] = {0x90, static_cast<std::uint8_t>(33 + 7 * v % 80), 100};
            vocode_notes_event(bank.get(), 0, on, 3);
        }
        // Rendering goes on in full blocks until length is reached, so the last one runs past it:
        // 1723 blocks make 441088 samples.
        for (std::size_t done = 0; done < length; done += out.size()) {
            vocode_notes_render(bank.get(), out.data(), out.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_notes_render)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// A bank made at a rate: every note's tables built.
void BM_notes_create(benchmark::State &state) {
    for (auto _ : state) {
        // The bank goes out of scope at the end of the pass, so its destruction is timed along
        // with its creation.
        const VocoderNotesPtr bank(
            vocode_notes_create({static_cast<std::uint32_t>(state.range(0)), VOCODE_SYNTH_SAW}));
        benchmark::DoNotOptimize(bank.get());
    }
}
BENCHMARK(BM_notes_create)->Arg(22050)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

} // namespace

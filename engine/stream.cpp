/*
 * Vocodes sound that arrives in blocks of varying size, giving one output sample per input sample
 * after a fixed delay. Input gathers in a window; once full, it is vocoded, crossfaded with the
 * end of the window before, and its first part goes into a ring that the output is served from.
 * Creating a stream fixes its sample mode and capacity, and configuring it swaps settings within
 * those. Both sample modes run through the same templates, each with arrays of its own. Draining
 * flushes what is still inside and leaves the stream at a fresh start.
 */
#include "stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core.h"
#include "notes.h"
#include "oscillator.h"

namespace {

// The tables of one window size, made when the stream is, so that no setting needs new ones:
// quantised, the transforms', the magnitude spectrum's and the Hann analysis window's; in
// floating point, the real transforms' and the Hann window's in single precision.
struct SizeTables {
    FftTables tables;
    FftSpectrumWorkspace spectrum;
    // In floating point this is only a stepping stone to hann_floats and is null once make_size
    // returns.
    MallocPtr<double> hann;
    FftRealTables real;
    MallocPtr<float> hann_floats;
};

// The index into sizes is the exponent itself: a window of 1024 samples uses sizes[10].
constexpr int MOST_SIZES = 31; // window lengths 2^1 .. 2^30

// Exact for a power of two and rounded up otherwise: 1024 gives 10, and so would 1000. n must not
// exceed 2^31, or the shift would leave the 32 bits.
int log2_of(std::uint32_t n) {
    int bits = 0;
    while ((1u << bits) < n) {
        ++bits;
    }
    return bits;
}

// Tells whether two settings ask for the same oscillators, so that configure leaves the synth
// alone when something else changed. Frequencies beyond synth_voices are not compared, and the
// second bound keeps a voice count above the array's size from reading past its end.
bool same_synth(const VocoderShaping &a, const VocoderShaping &b) {
    if (a.synth_wave != b.synth_wave || a.synth_voices != b.synth_voices) {
        return false;
    }
    for (std::uint32_t v = 0; v < a.synth_voices && v < VOCODE_SYNTH_VOICES_MAX; ++v) {
        if (a.synth_hz[v] != b.synth_hz[v]) {
            return false;
        }
    }
    return true;
}

// Words for the faults of vocode_plan_check. There is no default case, so a compiler that warns
// about unhandled enumerators can point here when a fault is added.
const char *fault_text(VocoderPlanFault fault) {
    switch (fault) {
    case VocoderPlanFault::bands:
        return "a band count below 1";
    case VocoderPlanFault::overlap:
        return "an overlap of 100 % or more";
    case VocoderPlanFault::window:
        return "a window longer than the engine runs";
    case VocoderPlanFault::none:
        break;
    }
    return "";
}

// For failures told by a return value instead of thrown; a caller that wants no details passes
// null.
void fail(ErrorInfo *error, ErrorKind kind, const char *text) {
    if (error != nullptr) {
        error->kind = kind;
        error->message = text;
    }
}

} // namespace

// All state of one stream. work, space and float_space hold plain pointers into the other members,
// so the object must stay where it was created and must not be copied. Only the arrays of the
// stream's own mode are allocated; those of the other mode stay null, which is why the public
// functions check the mode before they touch any.
struct VocoderStream {
    // The settings inside are the current ones, replaced by configure; rate, mode and capacity
    // stay as they were at creation.
    VocoderStreamSetup setup;
    VocoderPlan plan;
    std::uint32_t capacity = 0; // the longest window, a power of two
    bool live = false;          // every setting may change within the capacity

    SizeTables sizes[MOST_SIZES];
    MallocPtr<std::uint32_t> edges; // capacity / 2 + 1
    VocoderSynth synth;
    VocoderSynthWorkshop workshop; // live only
    // Made when the stream is made with notes, kept while they are turned off.
    VocoderNotesPtr notes;
    VocoderWindowWork work;
    VocoderWorkspace space;        // quantised
    VocoderFloatSpace float_space; // floating point
    MallocPtr<double> modulator_window;
    MallocPtr<Complex> carrier_spectrum;
    MallocPtr<Complex> output_spectrum;
    MallocPtr<std::int16_t> made_carrier;
    MallocPtr<float> float_modulator;
    MallocPtr<float> float_carrier;
    MallocPtr<ComplexF> modulator_spectrum;
    MallocPtr<ComplexF> float_carrier_spectrum;
    MallocPtr<double> synth_values;

    // The window being filled: its modulator and carrier samples, fill of them given. After the
    // first window its first V samples are the previous window's last.
    MallocPtr<float> modulator_values;
    MallocPtr<float> carrier_input;
    MallocPtr<std::int16_t> modulator_samples;
    MallocPtr<std::int16_t> carrier_samples;
    // Below the window length between calls: a window that fills up is finished at once, which
    // sets fill back to V.
    std::uint32_t fill = 0;
    bool first_done = false;
    std::uint64_t position = 0; // the stream position of the window being filled

    // The last two windows' output, taking turns; held is the end of the previous one, its last
    // V samples, not yet given.
    MallocPtr<float> values[2];
    MallocPtr<std::int16_t> samples[2];
    // The array the next window is written to; the held end lies in the other one, 1 - current.
    int current = 0;

    // Output samples made and not yet given, after zeros_due samples of silence.
    MallocPtr<float> ring_values;
    MallocPtr<std::int16_t> ring_samples;
    // The ring's size less one. The size is a power of two, so that an index wraps with a single
    // AND.
    std::size_t ring_mask = 0;
    std::size_t ring_read = 0;
    std::size_t ring_count = 0;
    // Starts at the window length less one and only shrinks until the stream starts over.
    std::size_t zeros_due = 0;
};

namespace {

// Everything that is not quantised takes the floating-point path, so vocode_stream_create has to
// turn away other modes first.
bool quantised(const VocoderStream &s) {
    return s.setup.mode == VOCODE_STREAM_QUANTISED;
}

// The window's work and arrays for the stream's plan and settings.
void apply(VocoderStream &s) {
    // Called after every change of plan or settings. It allocates nothing: it writes the band
    // edges into the array that build made and points work at tables that exist already, so the
    // tables of plan.window_length must have been made before.
    const VocoderPlan &plan = s.plan;
    const VocoderShaping &shaping = s.setup.settings.shaping;
    const SizeTables &size = s.sizes[log2_of(plan.window_length)];
    vocode_plan_band_edges(plan, shaping, s.edges.get());
    VocoderWindowWork &work = s.work;
    const bool hann = shaping.analysis_window == VOCODE_ANALYSIS_HANN;
    work.bands.window_length = plan.window_length;
    work.bands.band_count = plan.band_count;
    work.bands.edges = s.edges.get();
    // Null in floating point even with a Hann window, since make_size has dropped the double table
    // by then; that mode takes its weights from float_space.weights below.
    work.bands.weights = hann ? size.hann.get() : nullptr;
    work.bands.normalize = s.setup.settings.normalize;
    work.bands.gate = shaping.gate;
    work.bands.gate_power = vocode_gate_power(shaping.gate_db);
    work.volume = s.setup.settings.volume;
    // Clamped to 0 .. 1: 1.5 becomes 1 and -0.2 becomes 0. A NaN fails both comparisons and
    // becomes 0 too.
    work.noise = shaping.noise > 1.0 ? 1.0 : (shaping.noise > 0.0 ? shaping.noise : 0.0);
    // Notes win over a synth wave. A null here also tells process, drain and finish_window that
    // the carrier comes from the carrier window, whether copied from the caller or played from the
    // bank.
    work.synth = shaping.synth_wave != VOCODE_SYNTH_NONE && !shaping.notes ? &s.synth : nullptr;
    work.modulator_max = s.setup.modulator_max;
    work.carrier_max = s.setup.carrier_max;
    work.output_max = s.setup.output_max;
    s.space.tables = const_cast<FftTables *>(&size.tables);
    s.space.spectrum = &size.spectrum;
    s.float_space.tables = &size.real;
    s.float_space.weights = hann ? size.hann_floats.get() : nullptr;
}

// Back to the state before the first sample, for the current plan, so s.plan has to be set before.
// The arrays keep their old contents: with first_done false the held end is not faded in, and with
// ring_count 0 nothing old is given.
void start_over(VocoderStream &s) {
    s.fill = 0;
    s.first_done = false;
    s.position = 0;
    s.current = 0;
    s.ring_read = 0;
    s.ring_count = 0;
    s.zeros_due = s.plan.window_length - 1u;
}

// Makes the tables of one window length, 2^bits, for the stream's mode only.
void make_size(VocoderStream &s, int bits) {
    SizeTables &size = s.sizes[bits];
    const int n = 1 << bits;
    const auto count = static_cast<std::size_t>(n);
    // Only the length is filled in; this plan serves just to ask for the Hann weights.
    VocoderPlan plan;
    plan.window_length = static_cast<std::uint32_t>(n);
    size.hann.reset(checked_malloc_array<double>(count));
    vocode_plan_hann_weights(plan, size.hann.get());
    if (quantised(s)) {
        size.tables = fft_make_tables(n);
        fft_derive_tables(size.tables, n);
        size.spectrum = fft_make_spectrum_workspace(n);
    } else {
        size.real = fft_make_real_tables(n);
        size.hann_floats.reset(checked_malloc_array<float>(count));
        for (std::size_t i = 0; i < count; ++i) {
            size.hann_floats.get()[i] = static_cast<float>(size.hann.get()[i]);
        }
        // The weights are computed in double precision and rounded once; the windows then read
        // only the floats.
        size.hann.reset();
    }
}

// Everything the stream will use, for windows up to its capacity; reports on failure.
void build(VocoderStream &s) {
    // The checks below have no return after them: they rely on error_report and error_report_kind
    // throwing the Failure that vocode_stream_create catches.
    const VocoderSettings &settings = s.setup.settings;
    s.plan = vocode_plan(settings, s.setup.rate);
    if (s.plan.band_end == s.plan.band_first) {
        error_report("vocode_stream_create: no frequency bin lies in the band range %g to %g Hz",
                     settings.shaping.low_hz, settings.shaping.high_hz);
    }
    s.live = s.setup.max_window_length != 0;
    std::uint32_t capacity = s.plan.window_length;
    if (s.live) {
        // Checked before the doubling below, which this keeps bounded.
        if (s.setup.max_window_length > VOCODE_MAX_WINDOW_LENGTH) {
            error_report_kind(ErrorKind::limit,
                              "vocode_stream_create: a capacity of %u samples exceeds %u",
                              s.setup.max_window_length, VOCODE_MAX_WINDOW_LENGTH);
        }
        // Doubling from the plan's own window keeps the capacity a power of two and never below
        // that window: a window of 1024 with a requested 3000 gives 4096, and with a requested 512
        // stays at 1024.
        while (capacity < s.setup.max_window_length) {
            capacity <<= 1;
        }
    }
    s.capacity = capacity;
    VocoderPlan largest = s.plan;
    largest.window_length = capacity;
    // A capacity holds the tables of every size below it too: about as much again.
    const std::size_t bytes = vocode_plan_working_bytes(largest, s.live ? 2 : 1, 0);
    // Tested before the first allocation. The factor 2 above covers the smaller sizes: below 1024
    // they are 2, 4 .. 512, together 1022 samples.
    if (bytes > VOCODE_MAX_WORKING_BYTES) {
        error_report_kind(ErrorKind::limit,
                          "vocode_stream_create: a window of %u samples needs %zu MB of working "
                          "memory, more than the %zu MB a stream may take",
                          capacity, bytes >> 20, VOCODE_MAX_WORKING_BYTES >> 20);
    }
    const int top = log2_of(capacity);
    if (s.live) {
        // Every size up to the capacity, so that configure can later move to a shorter or longer
        // window by changing pointers alone.
        for (int bits = 1; bits <= top; ++bits) {
            make_size(s, bits);
        }
        s.workshop = vocode_synth_workshop();
        // Done even when no synth wave is set; apply leaves the synth out of work until a wave is
        // chosen.
        vocode_synth_make_in(s.synth, settings.shaping, s.setup.rate, s.workshop);
    } else {
        // A stream that is not live has the tables of this one size only, so configure refuses it
        // another window length.
        make_size(s, top);
        if (settings.shaping.synth_wave != VOCODE_SYNTH_NONE) {
            vocode_synth_make(s.synth, settings.shaping, s.setup.rate);
        }
    }
    // Without notes at creation there is no bank, and configure refuses to turn them on later.
    if (settings.shaping.notes) {
        s.notes.reset(vocode_notes_create(
            {s.setup.rate, settings.shaping.notes_wave, settings.shaping.notes_channels}));
    }

    const std::size_t n = capacity;
    s.edges.reset(checked_malloc_array<std::uint32_t>(n / 2 + 1));
    // Room for the output made and not yet given: less than two windows' steps.
    std::size_t ring = 1;
    // Draining needs the most room. With n 1024 and V 512, one sample after a finished window the
    // ring holds 510; the padded window adds 512 and the held end 512 more, 1534 in all. The bound
    // is n + S - 1, below 2 n.
    while (ring < 2 * n) {
        ring <<= 1;
    }
    s.ring_mask = ring - 1;
    if (quantised(s)) {
        s.modulator_window.reset(checked_malloc_array<double>(n));
        s.carrier_spectrum.reset(checked_malloc_array<Complex>(n));
        s.output_spectrum.reset(checked_malloc_array<Complex>(n));
        s.made_carrier.reset(checked_malloc_array<std::int16_t>(n));
        // These pointers are set once, as the arrays are never allocated again; apply changes only
        // the tables and weights.
        s.space.modulator_window = s.modulator_window.get();
        s.space.carrier_spectrum = s.carrier_spectrum.get();
        s.space.output_spectrum = s.output_spectrum.get();
        s.space.carrier_samples = s.made_carrier.get();
        s.modulator_samples.reset(checked_malloc_array<std::int16_t>(n));
        s.carrier_samples.reset(checked_malloc_array<std::int16_t>(n));
        s.samples[0].reset(checked_malloc_array<std::int16_t>(n));
        s.samples[1].reset(checked_malloc_array<std::int16_t>(n));
        s.ring_samples.reset(checked_malloc_array<std::int16_t>(ring));
    } else {
        s.float_modulator.reset(checked_malloc_array<float>(n));
        s.float_carrier.reset(checked_malloc_array<float>(n));
        s.modulator_spectrum.reset(checked_malloc_array<ComplexF>(n / 2 + 1));
        s.float_carrier_spectrum.reset(checked_malloc_array<ComplexF>(n / 2 + 1));
        s.synth_values.reset(checked_malloc_array<double>(n));
        s.float_space.modulator = s.float_modulator.get();
        s.float_space.carrier = s.float_carrier.get();
        s.float_space.modulator_spectrum = s.modulator_spectrum.get();
        s.float_space.carrier_spectrum = s.float_carrier_spectrum.get();
        s.float_space.synth_values = s.synth_values.get();
        s.modulator_values.reset(checked_malloc_array<float>(n));
        s.carrier_input.reset(checked_malloc_array<float>(n));
        s.values[0].reset(checked_malloc_array<float>(n));
        s.values[1].reset(checked_malloc_array<float>(n));
        s.ring_values.reset(checked_malloc_array<float>(ring));
    }
    // Comes after the allocations because it writes into edges and takes the addresses of the
    // tables.
    apply(s);
    start_over(s);
}

// count values into the output ring after what it holds, in at most two copies: to the ring's
// end and on from its start.
template <typename T> void ring_put(VocoderStream &s, T *ring, const T *from, std::size_t count) {
    // The caller must know that count fits; nothing is checked here. With a ring of 2048,
    // ring_read 1800 and ring_count 200, writing starts at 2000: of 512 values 48 go to the end
    // and 464 to the start.
    const std::size_t at = (s.ring_read + s.ring_count) & s.ring_mask;
    const std::size_t first = std::min(count, s.ring_mask + 1 - at);
    std::memcpy(ring + at, from, first * sizeof(T));
    std::memcpy(ring, from + first, (count - first) * sizeof(T));
    s.ring_count += count;
}

// The window just filled: vocoded, crossfaded with the held end of the one before, its first S
// samples made output and its last V held; the inputs' last V samples move to the front.
void finish_window(VocoderStream &s) {
    const std::uint32_t n = s.plan.window_length;
    const std::uint32_t v = s.plan.window_overlap;
    const std::uint32_t step = n - v;
    const bool synth = s.work.synth != nullptr;
    // Two output arrays are needed because the previous window's end is still read while the new
    // window is written.
    const int previous = 1 - s.current;
    if (quantised(s)) {
        std::int16_t *out = s.samples[s.current].get();
        vocode_quantised_window(s.work, s.space, s.modulator_samples.get(),
                                synth ? nullptr : s.carrier_samples.get(), s.position, out);
        // The fade has to come before out is put into the ring. With an overlap above half it also
        // reaches into the part that is held: for n 1024 and V 768 it covers samples 0 .. 767,
        // while 256 .. 1023 are held for the next fade.
        if (s.first_done) {
            vocode_crossfade(out, s.samples[previous].get() + step, v);
        }
        ring_put(s, s.ring_samples.get(), out, step);
        // memmove, not memcpy: with an overlap above half, source and destination overlap.
        std::memmove(s.modulator_samples.get(), s.modulator_samples.get() + step,
                     v * sizeof(std::int16_t));
        std::memmove(s.carrier_samples.get(), s.carrier_samples.get() + step,
                     v * sizeof(std::int16_t));
    } else {
        float *out = s.values[s.current].get();
        vocode_float_window(s.work, s.float_space, s.modulator_values.get(),
                            synth ? nullptr : s.carrier_input.get(), s.position, out);
        if (s.first_done) {
            vocode_crossfade(out, s.values[previous].get() + step, v);
        }
        ring_put(s, s.ring_values.get(), out, step);
        std::memmove(s.modulator_values.get(), s.modulator_values.get() + step, v * sizeof(float));
        std::memmove(s.carrier_input.get(), s.carrier_input.get() + step, v * sizeof(float));
    }
    // From here on 1 - current names the window just made, whose end is held.
    s.current = previous;
    s.first_done = true;
    s.position += step;
    s.fill = v;
}

// The held end of the last window, given as it is.
void give_held(VocoderStream &s) {
    const std::uint32_t n = s.plan.window_length;
    const std::uint32_t v = s.plan.window_overlap;
    // Valid only after a finished window; drain sees to that, because a stream without one always
    // has a partial window to complete first.
    const int held = 1 - s.current;
    if (quantised(s)) {
        ring_put(s, s.ring_samples.get(), s.samples[held].get() + (n - v), v);
    } else {
        ring_put(s, s.ring_values.get(), s.values[held].get() + (n - v), v);
    }
}

// Writes count output samples: silence while the latency lasts, then what the windows made.
template <typename T> void give(VocoderStream &s, const T *ring, T *out, std::size_t count) {
    // The ring must hold whatever count asks for beyond the silence. In process it does: the n - 1
    // samples of silence last exactly until the first window is finished, and each later window
    // adds its S samples before the last S - 1 have run out by more than one call's share.
    std::size_t zeros = count < s.zeros_due ? count : s.zeros_due;
    for (std::size_t i = 0; i < zeros; ++i) {
        out[i] = T{};
    }
    s.zeros_due -= zeros;
    // From the ring in at most two copies, as ring_put puts them in.
    const std::size_t taken = count - zeros;
    // memcpy must not be given a null pointer, even for no bytes.
    if (taken == 0) {
        return; // out may be null
    }
    const std::size_t first = std::min(taken, s.ring_mask + 1 - s.ring_read);
    std::memcpy(out + zeros, ring + s.ring_read, first * sizeof(T));
    std::memcpy(out + zeros + first, ring, (taken - first) * sizeof(T));
    s.ring_read = (s.ring_read + taken) & s.ring_mask;
    s.ring_count -= taken;
}

// The bank, when the settings play the carrier from it.
VocoderNotes *playing(const VocoderStream &s) {
    // A bank outlives the turning off of its notes, so its existence alone does not mean that it
    // plays.
    return s.setup.settings.shaping.notes ? s.notes.get() : nullptr;
}

// Two overloads, so that the templates below pick the bank's output format by their sample type.
void render_notes(VocoderNotes *bank, float *out, std::size_t count) {
    vocode_notes_render(bank, out, count);
}

void render_notes(VocoderNotes *bank, std::int16_t *out, std::size_t count) {
    vocode_notes_render_samples(bank, out, count);
}

// Cuts a block at window ends. A fresh stream with n 1024 and V 512 takes a block of 2000 as 1024,
// 512 and 464 samples, and gives 1023 zeros and 977 vocoded samples. Each piece is copied in
// before its output is written, so output may be the same array as an input.
template <typename T>
void process(VocoderStream &s, T *modulator_window, T *carrier_window, const T *modulator,
             const T *carrier, T *output, const T *ring, std::size_t count) {
    const std::uint32_t n = s.plan.window_length;
    const bool read_carrier = s.work.synth == nullptr && carrier != nullptr;
    std::size_t done = 0;
    while (done < count) {
        // Never 0, because the overlap is below the whole window; with V equal to n the loop would
        // make no progress.
        const std::size_t room = n - s.fill;
        const std::size_t take = count - done < room ? count - done : room;
        std::memcpy(modulator_window + s.fill, modulator + done, take * sizeof(T));
        if (VocoderNotes *bank = playing(s)) {
            // The bank renders exactly as many samples as are taken, so its notes advance with the
            // input however the blocks are cut.
            render_notes(bank, carrier_window + s.fill, take);
        } else if (read_carrier) {
            std::memcpy(carrier_window + s.fill, carrier + done, take * sizeof(T));
        } else if (s.work.synth == nullptr) {
            // A null carrier counts as silence. With a synth the carrier window is not written at
            // all, since finish_window passes null in its place.
            std::memset(carrier_window + s.fill, 0, take * sizeof(T));
        }
        s.fill += static_cast<std::uint32_t>(take);
        // The window completes before the output of its last input sample is given: that
        // sample's output is the window's first.
        if (s.fill == n) {
            finish_window(s);
        }
        give(s, ring, output + done, take);
        done += take;
    }
}

// A block given in the other mode, whose arrays the stream never made: silence out, nothing taken.
template <typename T> void refuse(T *output, std::size_t count) {
    if (count > 0) {
        std::memset(output, 0, count * sizeof(T));
    }
}

// How many samples the window being filled still lacks, or 0 when it holds nothing new. After the
// first window, fill equal to V means only samples already vocoded. Before it even a few samples
// are new, and an empty stream counts as lacking a whole window.
std::size_t pending_carrier(const VocoderStream &s) {
    const bool partial = !s.first_done || s.fill > s.plan.window_overlap;
    return partial ? s.plan.window_length - s.fill : 0;
}

// Ends the sound: pads the window with a silent modulator, finishes it, gives the held end and
// everything in the ring, then starts over. carrier, if not null, must hold pending_carrier
// samples when it is read, and output must have room for vocode_stream_drain_length samples.
template <typename T>
std::size_t drain(VocoderStream &s, T *modulator_window, T *carrier_window, const T *carrier,
                  T *output, const T *ring) {
    // For a stream that got no input this is a whole window, so with n 1024 draining it gives 1023
    // zeros and 1024 samples.
    const std::size_t missing = pending_carrier(s);
    if (missing > 0) {
        std::memset(modulator_window + s.fill, 0, missing * sizeof(T));
        if (VocoderNotes *bank = playing(s)) {
            render_notes(bank, carrier_window + s.fill, missing);
        } else if (s.work.synth == nullptr) {
            if (carrier != nullptr) {
                std::memcpy(carrier_window + s.fill, carrier, missing * sizeof(T));
            } else {
                std::memset(carrier_window + s.fill, 0, missing * sizeof(T));
            }
        }
        s.fill = s.plan.window_length;
        finish_window(s);
    }
    give_held(s);
    // Taken after the held end is in the ring and before start_over clears both counts.
    const std::size_t count = s.zeros_due + s.ring_count;
    give(s, ring, output, count);
    start_over(s);
    if (s.notes) {
        vocode_notes_reset(s.notes.get());
    }
    return count;
}

} // namespace

// Returns null on failure, with the reason in error if that is given; otherwise the caller owns
// the stream and ends it with vocode_stream_destroy.
VocoderStream *vocode_stream_create(const VocoderStreamSetup &setup, ErrorInfo *error) {
    auto *stream = new (std::nothrow) VocoderStream;
    if (stream == nullptr) {
        fail(error, ErrorKind::memory, "malloc: out of memory");
        return nullptr;
    }
    // Has to precede build, which reads rate, mode and settings from the stream alone.
    stream->setup = setup;
    try {
        const sorvenda::ErrorScope scope;
        if (setup.rate == 0) {
            error_report("vocode_stream_create: a sample rate of 0 Hz");
        }
        if (setup.mode != VOCODE_STREAM_FLOAT && setup.mode != VOCODE_STREAM_QUANTISED) {
            error_report("vocode_stream_create: no sample mode %d", setup.mode);
        }
        build(*stream);
    } catch (const sorvenda::Failure &failure) {
        if (error != nullptr) {
            *error = failure.info();
        }
        // A build that stopped halfway is cleaned up by the members' own destructors.
        delete stream;
        return nullptr;
    }
    return stream;
}

// Null is allowed and does nothing.
void vocode_stream_destroy(VocoderStream *stream) {
    delete stream;
}

// A window can be vocoded only once its last sample is in, and its first output sample is given at
// that moment, n - 1 samples late. The value changes when configure changes the window length.
std::uint32_t vocode_stream_latency(const VocoderStream *stream) {
    return stream->plan.window_length - 1u;
}

// The reference points into the stream: it shows later changes by configure and ends with the
// stream.
const VocoderPlan &vocode_stream_plan(const VocoderStream *stream) {
    return stream->plan;
}

const VocoderSettings &vocode_stream_settings(const VocoderStream *stream) {
    return stream->setup.settings;
}

// Changes the settings between blocks. Everything that can be refused is tested before the first
// change, so after false the stream runs on as it was. New settings apply to the whole window
// being filled, including samples it already holds.
bool vocode_stream_configure(VocoderStream *stream, const VocoderSettings &settings,
                             ErrorInfo *error) {
    VocoderStream &s = *stream;
    VocoderPlan plan;
    const VocoderPlanFault fault = vocode_plan_check(settings, s.setup.rate, plan);
    if (fault != VocoderPlanFault::none) {
        fail(error, fault == VocoderPlanFault::window ? ErrorKind::limit : ErrorKind::usage,
             fault_text(fault));
        return false;
    }
    if (plan.band_end == plan.band_first) {
        fail(error, ErrorKind::usage, "a band range that holds no frequency bin");
        return false;
    }
    // A new length or overlap moves the window borders, so fill, the held end and the ring no
    // longer fit: the stream starts over, output not yet given is dropped and the initial silence
    // comes again.
    const bool restart =
        plan.window_length != s.plan.window_length || plan.window_overlap != s.plan.window_overlap;
    const bool new_synth = !same_synth(settings.shaping, s.setup.settings.shaping);
    // The bank holds the tables of its wave: notes without one, or of another wave, need a new
    // stream; they may be turned off and on again, and their channels chosen anew.
    const VocoderShaping &now = s.setup.settings.shaping;
    const bool new_notes =
        settings.shaping.notes && (!s.notes || settings.shaping.notes_wave != now.notes_wave);
    // A stream that is not live may still change what needs no new tables, such as volume, bands,
    // noise or gate.
    if (plan.window_length > s.capacity || (!s.live && (restart || new_synth)) || new_notes) {
        fail(error, ErrorKind::limit, "a window or carrier that needs a new stream");
        return false;
    }
    // While notes are off vocode_stream_midi passes no events on, so a note's end sent meanwhile
    // would not reach the bank.
    if (s.notes && !settings.shaping.notes) {
        vocode_notes_reset(s.notes.get());
    }
    if (s.notes && settings.shaping.notes_channels != now.notes_channels) {
        vocode_notes_choose_channels(s.notes.get(), settings.shaping.notes_channels);
    }
    if (new_synth) {
        vocode_synth_make_in(s.synth, settings.shaping, s.setup.rate, s.workshop);
    }
    // now refers to these same settings, so every comparison of old with new has to come before
    // this line.
    s.setup.settings = settings;
    s.plan = plan;
    apply(s);
    if (restart) {
        start_over(s);
    }
    return true;
}

// For a floating-point stream; a quantised one answers with silence and keeps its state. carrier
// may be null.
void vocode_stream_process(VocoderStream *stream, const float *modulator, const float *carrier,
                           float *output, std::size_t count) {
    VocoderStream &s = *stream;
    if (quantised(s)) {
        refuse(output, count);
        return;
    }
    process(s, s.modulator_values.get(), s.carrier_input.get(), modulator, carrier, output,
            s.ring_values.get(), count);
}

void vocode_stream_process_samples(VocoderStream *stream, const std::int16_t *modulator,
                                   const std::int16_t *carrier, std::int16_t *output,
                                   std::size_t count) {
    VocoderStream &s = *stream;
    if (!quantised(s)) {
        refuse(output, count);
        return;
    }
    process(s, s.modulator_samples.get(), s.carrier_samples.get(), modulator, carrier, output,
            s.ring_samples.get(), count);
}

// The number of carrier samples that a drain called now would read, if the carrier is the
// caller's. It changes with every block processed.
std::size_t vocode_stream_drain_carrier(const VocoderStream *stream) {
    return pending_carrier(*stream);
}

// Adds up what drain will give: the remaining silence, the ring, S samples if a window must still
// be completed, and the held V. With n 1024 and V 512, after exactly 1024 samples this is 511 +
// 512 = 1023, the latency; one sample later it is 510 + 512 + 512 = 1534.
std::size_t vocode_stream_drain_length(const VocoderStream *stream) {
    const VocoderStream &s = *stream;
    const std::size_t step = s.plan.window_length - s.plan.window_overlap;
    return s.zeros_due + s.ring_count + (pending_carrier(s) > 0 ? step : 0) + s.plan.window_overlap;
}

// On a quantised stream it returns 0 and leaves output and the stream untouched.
std::size_t vocode_stream_drain(VocoderStream *stream, const float *carrier, float *output) {
    VocoderStream &s = *stream;
    if (quantised(s)) {
        return 0;
    }
    return drain(s, s.modulator_values.get(), s.carrier_input.get(), carrier, output,
                 s.ring_values.get());
}

std::size_t vocode_stream_drain_samples(VocoderStream *stream, const std::int16_t *carrier,
                                        std::int16_t *output) {
    VocoderStream &s = *stream;
    if (!quantised(s)) {
        return 0;
    }
    return drain(s, s.modulator_samples.get(), s.carrier_samples.get(), carrier, output,
                 s.ring_samples.get());
}

// Drops the partial window and all output not yet given; settings, plan and tables stay. The
// position returns to 0 and the initial silence is due again.
void vocode_stream_reset(VocoderStream *stream) {
    start_over(*stream);
    if (stream->notes) {
        vocode_notes_reset(stream->notes.get());
    }
}

// False when no notes are being played, in which case the event is dropped, or when the bank does
// not accept it.
bool vocode_stream_midi(VocoderStream *stream, std::uint32_t offset, const std::uint8_t *bytes,
                        std::size_t size) {
    VocoderNotes *bank = playing(*stream);
    return bank != nullptr && vocode_notes_event(bank, offset, bytes, size);
}

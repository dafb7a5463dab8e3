// A file run's own state beyond the job's fields, internal to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "core.h"
#include "output_file.h"

// One thread's tables and arrays for windows of N samples.
struct VocoderThreadArrays {
    FftTables fft_tables;
    FftSpectrumWorkspace spectrum_workspace;
    MallocPtr<double> modulator_window;
    MallocPtr<Complex> carrier_spectrum;
    MallocPtr<Complex> output_spectrum;
    MallocPtr<std::int16_t> made_carrier; // the carrier made for a window: synth, noise
    std::uint64_t made_from = VOCODE_NOTHING_MADE;
};

struct VocoderRunState {
    // Where the output goes: final_path is the output name with its links followed, and the run
    // writes temporary, a new file in the same folder, which vocode_run renames over final_path
    // once it is complete and on disk. Both are empty when the output is written directly (a
    // device).
    std::string final_path;
    VocoderTemporary temporary;
    // Set while temporary exists and is this job's: from its creation until vocode_run has put
    // it in place or the state goes.
    bool created = false;
    // The role (VOCODE_ROLE_*) of the input being opened and checked, -1 once both are open:
    // after a failure it tells which input the report is about.
    std::int32_t opening_role = -1;

    // The synthesised carrier, made once the modulator's rate is known; its windows are made
    // where they are vocoded, from their positions.
    bool synthesised = false;
    VocoderSynth synth;
    // An input whose reads decode, convert, resample or play notes rather than copy samples: only
    // then does a thread of its own reading ahead save more than the windows' thread it takes.
    bool reads_cost = false;

    // The run's plan, the threads it may use within its working memory, and what every window
    // reads.
    VocoderPlan plan;
    std::uint32_t threads = 1;
    MallocPtr<std::uint32_t> band_edges; // B + 1
    MallocPtr<double> analysis_weights;  // N, for the Hann analysis window
    VocoderWindowWork work;

    // The windows of both inputs and the two output windows, N elements each, and the caller's
    // thread's own tables and arrays.
    MallocPtr<std::int16_t> modulator_samples;
    MallocPtr<std::int16_t> carrier_samples;
    MallocPtr<std::int16_t> output_a;
    MallocPtr<std::int16_t> output_b;
    VocoderThreadArrays caller;

    VocoderRunState() = default;
    VocoderRunState(const VocoderRunState &) = delete;
    VocoderRunState &operator=(const VocoderRunState &) = delete;
    ~VocoderRunState() {
        if (created) {
            vocode_output_remove_temporary(temporary);
        }
    }
};

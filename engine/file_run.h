// One whole file run in one call, for every front end: the files opened, the sizes derived, the
// windows streamed and the output put in place, or on any failure nothing left beside the
// output and an error returned.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "settings.h"
#include "vocoder.h"

struct VocoderFileResult;

// Progress with the caller's context; each hook may be null. On the calling thread, in order:
// ready once the files are open and the sizes derived, then begin, step and end as the job's
// ProgressHooks are called (step's non-zero result stops the run early with a complete,
// shorter output).
struct VocoderProgress {
    void *context = nullptr;
    void (*ready)(void *context, const VocoderFileResult &sizes) = nullptr;
    void (*begin)(void *context, std::uint32_t window_count) = nullptr;
    int (*step)(void *context, std::int32_t index) = nullptr;
    void (*end)(void *context) = nullptr;
};

struct VocoderFileRequest {
    const char *modulator = nullptr;
    const char *carrier = nullptr; // null when the settings synthesise the carrier
    const char *output = nullptr;
    VocoderSettings settings;
    VocoderIo io;                   // null hooks: the classic reader and writer
    VocoderProgress progress;       // null hooks: no progress
    std::uint32_t thread_count = 0; // 0: vocode_default_threads()
};

struct VocoderFileResult {
    // The sizes, known from ready on.
    std::uint32_t rate = 0;             // the modulator's, and the output's
    std::uint32_t modulator_length = 0; // L
    std::uint32_t window_length = 0;    // N
    std::uint32_t window_overlap = 0;   // V
    std::int32_t band_count = 0;        // after lowering
    WaveInfo output_info{};             // the output as it was created

    // After a run that completed.
    std::uint64_t samples = 0; // written to the output: N, and N - V more for each further window
    bool stopped = false;      // step stopped it: complete, but shorter than the modulator

    // After a failure: its kind, the input it concerns (VOCODE_ROLE_CARRIER,
    // VOCODE_ROLE_MODULATOR, or -1) and the message without its line feed, which names that
    // input only when the report itself does.
    ErrorKind kind = ErrorKind::usage;
    std::int32_t role = -1;
    std::string message;
};

// Runs the request on this thread and returns true once the output is complete and in place.
// Never calls error_hook and never ends the process: reports become the result's kind, role and
// message. Any thread may run one; the io's hooks and the progress run on it, and so do the
// reads of the inputs, except that a stream handle's may be made on a thread of the engine's
// (VocoderJob::thread_count says when).
bool vocode_run_file(const VocoderFileRequest &request, VocoderFileResult &result);

// sorvenda-cli: one vocoding run from the command line.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "convert.h"
#include "error.h"
#include "files.h"
#include "options.h"
#include "progress.h"
#include "vocoder.h"

namespace {

void say(const std::string &line) {
    std::string text = std::string(CLI_NAME) + ": " + cli_printable(line) + "\n";
    std::fputs(text.c_str(), stderr);
}

// The engine's report as one line: which input it is about when it does not name that file
// itself, control characters escaped.
std::string failure_line(const std::string &message, const VocoderJob &job) {
    std::string text = message;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const char *input = job.opening_role == VOCODE_ROLE_CARRIER     ? job.carrier_name
                        : job.opening_role == VOCODE_ROLE_MODULATOR ? job.modulator_name
                                                                    : nullptr;
    if (input != nullptr && text.find(input) == std::string::npos) {
        text = std::string(job.opening_role == VOCODE_ROLE_CARRIER ? "carrier " : "modulator ") +
               input + ": " + text;
    }
    return std::string(CLI_NAME) + ": " + cli_printable(text) + "\n";
}

std::string seconds_text(std::uint64_t samples, std::uint32_t rate) {
    if (rate == 0) {
        return "an unknown number of seconds";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(samples) / rate);
    return text;
}

// What the summary tells of a run; taken while the output is open.
struct RunShape {
    std::uint32_t rate = 0;
    std::uint32_t window_length = 0;
    std::uint32_t window_overlap = 0;
    std::int32_t band_count = 0;
};

// Runs the job on this function's stack. On an engine failure the job is discarded, which
// removes the incomplete output; the inputs are never touched.
int vocode_command(const CliSettings &settings) {
    VocoderJob job;
    job.modulator_name = settings.modulator.c_str();
    // A synthesised carrier reads no file.
    job.carrier_name = settings.carrier.empty() ? nullptr : settings.carrier.c_str();
    job.output_name = settings.output.c_str();
    job.band_count = settings.band_count;
    job.volume = settings.volume_percent / 100.0;
    job.normalize = settings.normalize ? 1 : 0;
    job.shaping = settings.shaping;
    job.hooks = progress_hooks();
    job.thread_count = settings.threads != 0 ? settings.threads : vocode_default_threads();
    CliFiles files;
    files.settings = &settings;
    job.io = cli_files_io(files);
    error_hook = cli_error;

    RunShape shape;
    interrupt_install();
    try {
        vocode_open_files(job);
        vocode_derive_sizes(job, settings.window_ms, settings.overlap_percent);
        shape = {job.modulator_rate, job.window_length, job.window_overlap, job.band_count};
        if (job.band_count < settings.band_count && !settings.quiet) {
            say(std::to_string(settings.band_count) + " bands lowered to " +
                std::to_string(job.band_count) + ", half the window of " +
                std::to_string(job.window_length) + " samples");
        }
        progress_prepare(
            progress_window_total(job.modulator_length, job.window_length, job.window_overlap),
            !settings.quiet && isatty(STDERR_FILENO) == 1);
        vocode_run(job);
        vocode_release(job);
    } catch (const EngineFailure &failure) {
        progress_abandon();
        vocode_discard(job);
        interrupt_restore();
        std::fputs(failure_line(failure.message, job).c_str(), stderr);
        return CLI_EXIT_ENGINE;
    }
    interrupt_restore();

    // The first window writes N samples, each further one N - V.
    std::uint64_t samples = shape.window_length + std::uint64_t{progress_loop_windows()} *
                                                      (shape.window_length - shape.window_overlap);
    std::string length = seconds_text(samples, shape.rate);
    if (progress_stopped()) {
        say("interrupted: " + settings.output + " is complete but holds only the first " + length);
        return CLI_EXIT_INTERRUPTED;
    }
    if (interrupt_requested()) {
        say("interrupted after the run: " + settings.output + " is complete");
        return CLI_EXIT_INTERRUPTED;
    }
    if (!settings.quiet) {
        if (!files.modulator_note.empty()) {
            say("modulator: " + files.modulator_note);
        }
        // The carrier's line also tells the pitch change of playing it at the modulator's rate.
        std::string carrier = files.carrier_note;
        const auto modulator_rate = static_cast<std::int32_t>(shape.rate);
        if (!settings.match_rate && files.carrier_rate > 0 &&
            files.carrier_rate != modulator_rate) {
            char pitch[160];
            const double semitones = convert_semitones(files.carrier_rate, modulator_rate);
            std::snprintf(pitch, sizeof pitch,
                          "%s%d Hz played at %d Hz, %.2f semitones %s (--match-rate resamples it)",
                          carrier.empty() ? "" : ", ", files.carrier_rate, modulator_rate,
                          std::abs(semitones), semitones < 0 ? "lower" : "higher");
            carrier += pitch;
        }
        if (!carrier.empty()) {
            say("carrier: " + carrier);
        }
        std::string width =
            files.output_bits != 0 ? ", " + std::to_string(files.output_bits) + "-bit" : "";
        char line[256];
        std::snprintf(line, sizeof line,
                      "%llu samples (%s), %s, %u Hz%s; N = %u, V = %u, %d band%s",
                      static_cast<unsigned long long>(samples), length.c_str(),
                      files.output_format.c_str(), shape.rate, width.c_str(), shape.window_length,
                      shape.window_overlap, shape.band_count, shape.band_count == 1 ? "" : "s");
        say("wrote " + settings.output + ": " + line);
    }
    return CLI_EXIT_OK;
}

} // namespace

int main(int argc, char **argv) {
    vocode_open_standard_streams();
    // A reader of standard error that went away costs the messages, never the output.
    signal(SIGPIPE, SIG_IGN);
    CliSettings settings;
    int status = cli_parse_arguments(argc, argv, settings);
    if (status != -1) {
        return status;
    }
    return vocode_command(settings);
}

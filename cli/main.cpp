// sorvenda-cli: one vocoding run from the command line.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "convert.h"
#include "file_run.h"
#include "files.h"
#include "options.h"
#include "pipe.h"
#include "progress.h"

namespace {

void say(const std::string &line) {
    std::string text = std::string(CLI_NAME) + ": " + cli_printable(line) + "\n";
    std::fputs(text.c_str(), stderr);
}

// The engine's report as one line: which input it is about when it does not name that file
// itself, control characters escaped.
std::string failure_line(const VocoderFileResult &result, const VocoderFileRequest &request) {
    std::string text = result.message;
    const char *input = result.role == VOCODE_ROLE_CARRIER     ? request.carrier
                        : result.role == VOCODE_ROLE_MODULATOR ? request.modulator
                                                               : nullptr;
    if (input != nullptr && text.find(input) == std::string::npos) {
        text = std::string(result.role == VOCODE_ROLE_CARRIER ? "carrier " : "modulator ") + input +
               ": " + text;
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

// The progress of the run: the notice about lowered bands and the bar, drawn by the hooks of
// progress.h.
void on_ready(void *context, const VocoderFileResult &sizes) {
    const CliSettings &settings = *static_cast<const CliSettings *>(context);
    if (sizes.band_count < settings.band_count && !settings.quiet) {
        say(std::to_string(settings.band_count) + " bands lowered to " +
            std::to_string(sizes.band_count) + ", half the window of " +
            std::to_string(sizes.window_length) + " samples");
    }
    progress_prepare(
        progress_window_total(sizes.modulator_length, sizes.window_length, sizes.window_overlap),
        !settings.quiet && isatty(STDERR_FILENO) == 1);
}

void on_begin(void *, std::uint32_t count) {
    progress_hooks().begin(count);
}

int on_step(void *, std::int32_t index) {
    return progress_hooks().step(index);
}

void on_end(void *) {
    progress_hooks().end();
}

// Runs the settings' job through the engine's file run. On a failure nothing is left beside the
// output; the inputs are never touched.
int vocode_command(const CliSettings &settings) {
    VocoderFileRequest request;
    request.modulator = settings.modulator.c_str();
    // A synthesised carrier reads no file.
    request.carrier = settings.carrier.empty() ? nullptr : settings.carrier.c_str();
    request.output = settings.output.c_str();
    request.settings = VocoderSettings{settings.window_ms,  settings.overlap_percent,
                                       settings.band_count, settings.volume_percent / 100.0,
                                       settings.normalize,  settings.shaping};
    request.thread_count = settings.threads;
    ConvertFiles files;
    files.convert = settings.convert;
    files.channel = settings.channel;
    files.match_rate = settings.match_rate;
    files.output_type = settings.output_type;
    request.io = convert_files_io(files);
    request.progress =
        VocoderProgress{const_cast<CliSettings *>(&settings), on_ready, on_begin, on_step, on_end};

    VocoderFileResult result;
    interrupt_install();
    const bool done = vocode_run_file(request, result);
    interrupt_restore();
    if (!done) {
        progress_abandon();
        std::fputs(failure_line(result, request).c_str(), stderr);
        return CLI_EXIT_ENGINE;
    }
    const std::uint64_t samples = result.samples;
    std::string length = seconds_text(samples, result.rate);
    if (result.stopped) {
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
        const auto modulator_rate = static_cast<std::int32_t>(result.rate);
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
                      files.output_format.c_str(), result.rate, width.c_str(), result.window_length,
                      result.window_overlap, result.band_count, result.band_count == 1 ? "" : "s");
        say("wrote " + settings.output + ": " + line);
    }
    return CLI_EXIT_OK;
}

// A standard stream that was closed when the program started is /dev/null now: an input named
// by it would read nothing, an output would be lost while the run reports success. Such a name
// is refused as opening the closed descriptor would have been.
bool names_a_closed_stream(const CliSettings &settings, unsigned closed) {
    for (const std::string *name : {&settings.modulator, &settings.carrier, &settings.output}) {
        const int descriptor = convert_named_descriptor(name->c_str());
        if (descriptor >= 0 && descriptor <= 2 && (closed & (1u << descriptor)) != 0) {
            say("fopen " + *name + ": " + std::strerror(EBADF));
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    const unsigned closed = vocode_open_standard_streams();
    // A reader of standard error that went away costs the messages, never the output.
    signal(SIGPIPE, SIG_IGN);
    CliSettings settings;
    int status = cli_parse_arguments(argc, argv, settings);
    if (status != -1) {
        return status;
    }
    if (names_a_closed_stream(settings, closed)) {
        return CLI_EXIT_ENGINE;
    }
    return vocode_command(settings);
}

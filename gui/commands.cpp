#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::array<std::array<char, FILE_NAME_SIZE>, 3> file_names{};

namespace {

constexpr const char *MISSING_MESSAGES[3] = {
    "Modulator file not specified!",
    "Carrier file not specified!",
    "Output file not specified!",
};

// One byte stays for the terminator: the path fields hold far less than this, but a name that
// ran to the end of the buffer would send the engine reading past it.
void copy_name(std::array<char, FILE_NAME_SIZE> &buffer, const std::string &path) {
    buffer.fill('\0');
    std::size_t length = std::min(path.size(), FILE_NAME_SIZE - 1);
    std::memcpy(buffer.data(), path.data(), length);
}

} // namespace

double volume_from_percent(std::int32_t percent) {
    return static_cast<double>(percent) / 100.0;
}

std::int32_t percent_from_volume(double volume) {
    return static_cast<std::int32_t>(std::lround(volume * 100.0));
}

void gui_begin(std::uint32_t) {}

int gui_step(std::int32_t) {
    return 0;
}

void gui_end() {}

void gui_error(const char *message) {
    std::string text(message);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    throw GuiError{text};
}

VocodeOutcome vocode_command(const GuiSettings &settings, const std::string &modulator_path,
                             const std::string &carrier_path, const std::string &output_path,
                             ErrorHook hook, const ProgressHooks &hooks) {
    copy_name(file_names[0], modulator_path);
    copy_name(file_names[1], carrier_path);
    copy_name(file_names[2], output_path);
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        if (file_names[i][0] == '\0') {
            return {false, MISSING_MESSAGES[i]};
        }
    }

    VocoderJob job;
    job.hooks = hooks;
    error_hook = hook;
    job.modulator_name = file_names[0].data();
    job.carrier_name = file_names[1].data();
    job.output_name = file_names[2].data();
    job.normalize = settings.normalize;
    job.volume = settings.volume;
    job.band_count = static_cast<std::int32_t>(settings.band_count);
    // The run stays synchronous; the windows are only computed on more threads, to the same bytes.
    job.thread_count = vocode_default_threads();
    try {
        vocode_open_files(job);
        vocode_derive_sizes(job, settings.window_ms, settings.overlap_percent);
        vocode_run(job);
        vocode_release(job);
    } catch (const GuiError &error) {
        vocode_discard(job);
        return {false, error.message};
    }
    return {true, ""};
}

#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "file_run.h"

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

// The window's hooks, as the file run calls them.
void begin_of(void *hooks, std::uint32_t count) {
    static_cast<const ProgressHooks *>(hooks)->begin(count);
}

int step_of(void *hooks, std::int32_t index) {
    return static_cast<const ProgressHooks *>(hooks)->step(index);
}

void end_of(void *hooks) {
    static_cast<const ProgressHooks *>(hooks)->end();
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
                             const ProgressHooks &hooks) {
    copy_name(file_names[0], modulator_path);
    copy_name(file_names[1], carrier_path);
    copy_name(file_names[2], output_path);
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        if (file_names[i][0] == '\0') {
            return {false, MISSING_MESSAGES[i]};
        }
    }

    VocoderFileRequest request;
    request.modulator = file_names[0].data();
    request.carrier = file_names[1].data();
    request.output = file_names[2].data();
    request.settings.window_ms = settings.window_ms;
    request.settings.overlap_percent = settings.overlap_percent;
    request.settings.band_count = static_cast<std::int32_t>(settings.band_count);
    request.settings.volume = settings.volume;
    request.settings.normalize = settings.normalize != 0;
    // The run stays synchronous; the windows are only computed on more threads, to the same bytes.
    request.thread_count = vocode_default_threads();
    request.progress =
        VocoderProgress{const_cast<ProgressHooks *>(&hooks), nullptr, begin_of, step_of, end_of};
    VocoderFileResult result;
    if (!vocode_run_file(request, result)) {
        return {false, result.message};
    }
    return {true, ""};
}

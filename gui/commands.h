// The window's commands without the window: the user's settings and the Vocode command, which
// runs one job of the engine from the settings and three paths. Needs no Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vocoder.h"

// The user's five settings. These initialisers are the defaults: the record at start-up, the
// widgets' start values and Restore Defaults all take them from here.
struct GuiSettings {
    std::uint32_t window_ms = 67;       // 1 .. 500
    std::uint32_t overlap_percent = 50; // 0 .. 50
    std::uint32_t band_count = 16;      // 1 .. 64
    double volume = 1.0;                // the volume slider's percent / 100.0
    std::int32_t normalize = 1;         // 0 or 1
};

// The volume factor of a slider value in percent.
double volume_from_percent(std::int32_t percent);
// The slider value in percent of a volume factor, rounded to the nearest percent.
std::int32_t percent_from_volume(double volume);

constexpr std::size_t FILE_NAME_SIZE = 1000;

// The modulator, carrier and output paths of the last Vocode command, in that order. The job's
// names point in here, so they stay valid for the whole run.
extern std::array<std::array<char, FILE_NAME_SIZE>, 3> file_names;

// What the engine's error hook throws in the window: the message without its line feed.
struct GuiError {
    std::string message;
};

// The window's progress hooks: it shows no progress and never stops a run.
void gui_begin(std::uint32_t window_count);
int gui_step(std::int32_t index);
void gui_end();
constexpr ProgressHooks GUI_HOOKS = {gui_begin, gui_step, gui_end};

// The window's ErrorHook: throws GuiError with a copy of the message.
[[noreturn]] void gui_error(const char *message);

struct VocodeOutcome {
    bool done = false;   // the output file is complete
    std::string message; // for the requester when not done: a refusal or the engine's message
};

// The Vocode command. Copies the three paths into file_names (a copy stops after 999 bytes and
// the rest is zero-filled, so every name is terminated) and refuses the first empty one; any
// other text, blanks included, goes to the engine as a path. Then runs the engine's file run on
// them with settings and hooks, on this thread. On a failure the engine has released the job
// and removed the incomplete output, and the message is returned. settings is not changed, even
// when the engine lowers the band count.
VocodeOutcome vocode_command(const GuiSettings &settings, const std::string &modulator_path,
                             const std::string &carrier_path, const std::string &output_path,
                             const ProgressHooks &hooks = GUI_HOOKS);

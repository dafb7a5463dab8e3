// The presets of --preset, as the command line holds them: the engine's presets with the volume
// in percent. Options given beside a preset override it.
#include <cmath>
#include <string>

#include "options.h"

namespace {

CliPreset cli_preset(const VocoderPreset &preset) {
    const VocoderSettings &s = preset.settings;
    return {preset.name,  preset.summary,
            s.window_ms,  s.overlap_percent,
            s.band_count, static_cast<std::uint32_t>(std::lround(s.volume * 100.0)),
            s.normalize,  s.shaping};
}

} // namespace

const CliPreset CLI_PRESETS[VOCODE_PRESET_COUNT] = {
    cli_preset(vocode_presets()[0]), cli_preset(vocode_presets()[1]),
    cli_preset(vocode_presets()[2]), cli_preset(vocode_presets()[3]),
    cli_preset(vocode_presets()[4]), cli_preset(vocode_presets()[5]),
};

const CliPreset *cli_find_preset(const std::string &name) {
    for (const CliPreset &preset : CLI_PRESETS) {
        if (name == preset.name) {
            return &preset;
        }
    }
    return nullptr;
}

void cli_apply_preset(const CliPreset &preset, CliSettings &settings) {
    settings.window_ms = preset.window_ms;
    settings.overlap_percent = preset.overlap_percent;
    settings.band_count = preset.band_count;
    settings.volume_percent = preset.volume_percent;
    settings.normalize = preset.normalize;
    settings.shaping = preset.shaping;
}

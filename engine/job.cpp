/*
 * Turns a window in milliseconds and an overlap in percent into the job's sizes, reading its
 * modulator_rate and replacing the requested band_count with the planned one.
 */
#include "plan.h"
#include "vocoder.h"

void vocode_derive_sizes(VocoderJob &job, std::uint32_t window_ms, std::uint32_t overlap_percent) {
    VocoderSettings settings;
    settings.window_ms = window_ms;
    settings.overlap_percent = overlap_percent;
    settings.band_count = job.band_count;
    settings.shaping = job.shaping;
    const VocoderPlan plan = vocode_plan(settings, job.modulator_rate);
    job.window_length = plan.window_length;
    job.window_overlap = plan.window_overlap;
    job.band_count = static_cast<std::int32_t>(plan.band_count);
}

// What a vocoder's settings come to at a sample rate: the window, its overlap and the band
// layout. Pure functions of the settings and the rate, testable without a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings.h"

// The longest window the engine runs: the transforms take sizes that fit an int.
constexpr std::uint32_t VOCODE_MAX_WINDOW_LENGTH = std::uint32_t{1} << 30;

struct VocoderPlan {
    std::uint32_t rate = 0;
    std::uint32_t window_length = 0;  // N: the largest power of two not above
                                      // rate * window_ms / 1000, at least 2
    std::uint32_t window_overlap = 0; // V = N * overlap_percent / 100, below N
    std::uint32_t band_count = 0;     // B: the settings' count, lowered to N / 2 and to the bins
                                      // of the range
    // The lower bins the bands cover, band_first .. band_end - 1: the whole lower half, 0 ..
    // N / 2, unless the shaping narrows it. Empty when the shaping's range holds no bin.
    std::uint32_t band_first = 0;
    std::uint32_t band_end = 0;

    std::uint32_t hop() const { return window_length - window_overlap; } // S = N - V
};

// What keeps settings from giving a plan.
enum class VocoderPlanFault {
    none,
    bands,   // a band count below 1
    overlap, // an overlap of 100 % or more
    window,  // a window longer than VOCODE_MAX_WINDOW_LENGTH
};

// The plan of settings at rate, into plan; reports nothing and allocates nothing.
VocoderPlanFault vocode_plan_check(const VocoderSettings &settings, std::uint32_t rate,
                                   VocoderPlan &plan);

// The plan of settings at rate. Reports (through error_report) a band count below 1, an overlap
// of 100 % or more ("vocode_derive_sizes: ..."), and a window longer than
// VOCODE_MAX_WINDOW_LENGTH ("vocode_derive_sizes: a window of %u ms at %u Hz exceeds %u
// samples").
VocoderPlan vocode_plan(const VocoderSettings &settings, std::uint32_t rate);

// True when the shaping leaves the band layout classic: linear over the whole lower half.
bool vocode_classic_layout(const VocoderShaping &shaping, std::uint32_t rate);

// The lower bins the shaping's frequency range holds at rate and n: first .. end - 1 (end may
// equal first when the range holds none).
void vocode_band_range(const VocoderShaping &shaping, std::uint32_t rate, std::uint32_t n,
                       std::uint32_t &first, std::uint32_t &end);

// The B + 1 edges of the plan's bands: band b holds lower bins edges[b] .. edges[b + 1] - 1 and
// their partners N - 1 - k. Linear bands are equally wide and the last takes the remainder (over
// the whole lower half this is the classic layout); log bands have edges in geometric
// progression. The range must hold a bin; each band holds at least one. Without a band, the one
// edge is band_first.
void vocode_plan_band_edges(const VocoderPlan &plan, const VocoderShaping &shaping,
                            std::uint32_t *edges);

// The N weights of the Hann analysis window, 1 - cos at the middle of each sample, so that their
// mean is 1 and a steady modulator keeps its classic levels.
void vocode_plan_hann_weights(const VocoderPlan &plan, double *weights);

// The most working storage one run or stream takes: a run whose window needs more on one thread
// is refused ("... needs %zu MB of working memory, more than the %zu MB a run may take"); a run
// on several threads uses fewer when more would pass it. A damaged header that claims a huge
// sample rate meets this instead of exhausting the machine's memory.
constexpr std::size_t VOCODE_MAX_WORKING_BYTES = std::size_t{1} << 30;

// Tasks of windows a run on several threads keeps in its ring for each thread: read ahead of
// the one the caller writes next, so that a thread the system holds back stalls the others only
// once they have worked that far ahead.
constexpr std::uint32_t VOCODE_TASKS_IN_FLIGHT = 8;

// The bytes of working storage a run of the plan holds on threads threads (the caller's
// included), with tasks of windows_per_task windows (0 on one thread).
std::size_t vocode_plan_working_bytes(const VocoderPlan &plan, std::uint32_t threads,
                                      std::uint32_t windows_per_task);

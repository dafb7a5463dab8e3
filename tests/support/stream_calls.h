// A stream's processing and draining calls by the type of their samples, so that a test can run
// both modes through one template.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream.h"

inline void process_block(VocoderStream *stream, const float *modulator, const float *carrier,
                          float *output, std::size_t count) {
    vocode_stream_process(stream, modulator, carrier, output, count);
}
inline void process_block(VocoderStream *stream, const std::int16_t *modulator,
                          const std::int16_t *carrier, std::int16_t *output, std::size_t count) {
    vocode_stream_process_samples(stream, modulator, carrier, output, count);
}
inline std::size_t drain_block(VocoderStream *stream, const float *carrier, float *output) {
    return vocode_stream_drain(stream, carrier, output);
}
inline std::size_t drain_block(VocoderStream *stream, const std::int16_t *carrier,
                               std::int16_t *output) {
    return vocode_stream_drain_samples(stream, carrier, output);
}

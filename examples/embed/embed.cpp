// A program of its own that vocodes through the installed Sorvenda engine:
//     embed MODULATOR CARRIER OUTPUT
// at the default settings of sorvenda-cli, so that both write the same bytes.
#include <cstdio>
#include <stdexcept>

#include <sorvenda/vocoder.h>

namespace {

// The engine's error hook must not return: it throws, and main discards the job.
[[noreturn]] void throw_engine_error(const char *message) {
    throw std::runtime_error(message);
}

void begin(std::uint32_t) {}
int step(std::int32_t) {
    return 0; // non-zero would stop the run before this window
}
void end() {}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULATOR CARRIER OUTPUT\n", argv[0]);
        return 2;
    }
    VocoderJob job; // its defaults: 16 bands, volume 1.0, Normalize on
    job.modulator_name = argv[1];
    job.carrier_name = argv[2];
    job.output_name = argv[3];
    job.hooks = {begin, step, end};
    error_hook = throw_engine_error;
    try {
        vocode_open_files(job);
        vocode_derive_sizes(job, 67, 50); // window 67 ms, overlap 50 %
        vocode_run(job);
        vocode_release(job);
    } catch (const std::runtime_error &failure) {
        vocode_discard(job); // removes the incomplete output, never the inputs
        std::fprintf(stderr, "embed: %s", failure.what());
        return 1;
    }
    return 0;
}

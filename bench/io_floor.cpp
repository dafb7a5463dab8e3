// The reading and writing of a sorvenda-cli run alone: the floor under any run's wall time.
//
// It opens the files as a run does (vocode_open_files: the output as a new file beside it), reads
// both inputs window by window with the run's own readers, writes S samples a window (the
// carrier's, untouched) and the tail, and puts the output in place as a run does (written back
// as it grows, flushed to disk, then renamed). Nothing is vocoded, crossfaded or converted.
//
// Usage: sorvenda-io-floor [--window-ms=MS] [--overlap=PERCENT] [-q] MODULATOR CARRIER OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "run_state.h"
#include "vocoder.h"
#include "wave.h"

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: sorvenda-io-floor [--window-ms=MS] [--overlap=PERCENT] [-q] MODULATOR "
               "CARRIER OUTPUT\n",
               stderr);
    std::exit(2);
}

std::uint32_t number(const char *text) {
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        usage();
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

int main(int argc, char **argv) {
    std::uint32_t window_ms = 67;
    std::uint32_t overlap = 50;
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--window-ms=", 0) == 0) {
            window_ms = number(argv[i] + 12);
        } else if (arg.rfind("--overlap=", 0) == 0) {
            overlap = number(argv[i] + 10);
        } else if (arg == "-q") {
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage();
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 3 || overlap > 99) {
        usage();
    }

    VocoderJob job;
    job.modulator_name = operands[0];
    job.carrier_name = operands[1];
    job.output_name = operands[2];
    vocode_open_files(job);
    vocode_derive_sizes(job, window_ms, overlap);
    vocode_alloc_buffers(job);
    const std::uint32_t n = job.window_length;
    const std::uint32_t v = job.window_overlap;
    const std::uint32_t s = n - v;
    std::int16_t *modulator = job.state->modulator_samples.get();
    std::int16_t *carrier = job.state->carrier_samples.get();

    vocode_read_modulator(job.modulator.get(), modulator, n);
    vocode_read_carrier(job.carrier.get(), carrier, n);
    wave_write(job.output.get(), carrier, s);
    std::uint32_t unflushed = 0;
    while (vocode_read_modulator(job.modulator.get(), modulator, s) != 0) {
        vocode_read_carrier(job.carrier.get(), carrier, s);
        wave_write(job.output.get(), carrier, s);
        // As the run does: the disk starts on the output as it grows.
        unflushed += s;
        if (unflushed >= (1u << 19)) {
            vocode_output_write_back(job.output.get());
            unflushed = 0;
        }
    }
    wave_write(job.output.get(), carrier, v);

    wave_finish(job.output.release());
    if (job.state->created) {
        vocode_output_replace(job.state->temporary, job.state->final_path, job.output_name);
        job.state->created = false;
    }
    vocode_release(job);
    return 0;
}

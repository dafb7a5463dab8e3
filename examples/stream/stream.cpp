// Vocodes two files through the stream API, block by block, as a host that receives its sound in
// pieces would:
//     sorvenda-stream-example [--block=N | --random-blocks=SEED] MODULATOR CARRIER OUTPUT
// MODULATOR and CARRIER are 16-bit mono RIFF WAVE or AIFF files at one rate; OUTPUT gets the
// modulator's format. At the default settings, in the quantised mode, OUTPUT holds the same bytes
// as `sorvenda-cli MODULATOR CARRIER OUTPUT` writes, whatever the blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sorvenda/stream.h>
#include <sorvenda/vocoder.h>
#include <sorvenda/wave.h>

namespace {

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [--block=N | --random-blocks=SEED] MODULATOR CARRIER OUTPUT\n",
                 program);
    return 2;
}

// Writes what the stream gives, after the first `skip` samples: its latency.
struct Writer {
    WaveFile *file;
    std::size_t skip;
    void write(const std::int16_t *samples, std::size_t count) {
        const std::size_t dropped = count < skip ? count : skip;
        skip -= dropped;
        wave_write(file, samples + dropped, static_cast<std::uint32_t>(count - dropped));
    }
};

} // namespace

int main(int argc, char **argv) {
    std::size_t block = 4096;
    bool random_blocks = false;
    std::uint64_t seed = 0;
    int first = 1;
    if (argc == 5) {
        const std::string option = argv[1];
        if (option.starts_with("--block=")) {
            block = std::strtoul(option.c_str() + 8, nullptr, 10);
        } else if (option.starts_with("--random-blocks=")) {
            random_blocks = true;
            seed = std::strtoull(option.c_str() + 16, nullptr, 10);
        } else {
            return usage(argv[0]);
        }
        first = 2;
    }
    if (argc - first != 3 || block == 0) {
        return usage(argv[0]);
    }
    const char *modulator_name = argv[first];
    const char *carrier_name = argv[first + 1];
    const char *output_name = argv[first + 2];

    // With no error hook installed, the sound layer throws what it reports.
    try {
        WaveInfo modulator_info{};
        WavePtr modulator(wave_open(modulator_name, modulator_info));
        WaveInfo carrier_info{};
        WavePtr carrier(wave_open(carrier_name, carrier_info));
        if (modulator_info.channels != 1 || carrier_info.channels != 1 ||
            modulator_info.bits != 16 || carrier_info.bits != 16 ||
            modulator_info.rate != carrier_info.rate || carrier_info.length == 0) {
            std::fprintf(stderr, "%s: the inputs must be 16-bit mono files at one rate\n", argv[0]);
            return 1;
        }

        VocoderStreamSetup setup; // the default settings: those of sorvenda-cli
        setup.rate = static_cast<std::uint32_t>(modulator_info.rate);
        setup.mode = VOCODE_STREAM_QUANTISED;
        ErrorInfo error;
        const VocoderStreamPtr stream(vocode_stream_create(setup, &error));
        if (!stream) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.message.c_str());
            return 1;
        }

        WavePtr output(wave_create(output_name, modulator_info));
        Writer writer{output.get(), vocode_stream_latency(stream.get())};
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<std::size_t> sizes(1, 8192);
        std::vector<std::int16_t> in(8192 > block ? 8192 : block);
        std::vector<std::int16_t> with(in.size());
        std::vector<std::int16_t> out(in.size());
        for (;;) {
            const std::size_t want = random_blocks ? sizes(random) : block;
            const std::uint32_t got =
                wave_read(modulator.get(), in.data(), static_cast<std::uint32_t>(want));
            if (got == 0) {
                break;
            }
            // The carrier starts over whenever it ends.
            vocode_read_carrier(carrier.get(), with.data(), got);
            vocode_stream_process_samples(stream.get(), in.data(), with.data(), out.data(), got);
            writer.write(out.data(), got);
        }
        std::vector<std::int16_t> rest(vocode_stream_drain_carrier(stream.get()));
        vocode_read_carrier(carrier.get(), rest.data(), static_cast<std::uint32_t>(rest.size()));
        std::vector<std::int16_t> tail(vocode_stream_drain_length(stream.get()));
        const std::size_t count =
            vocode_stream_drain_samples(stream.get(), rest.data(), tail.data());
        writer.write(tail.data(), count);
        wave_finish(output.release());
    } catch (const sorvenda::Failure &failure) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.message());
        return 1;
    }
    return 0;
}

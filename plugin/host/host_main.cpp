// sv_lv2_host: runs one LV2 plug-in over sound files, block by block, and tells what run() cost.
//
// Usage: sv_lv2_host [options] URI
//   --in SYMBOL=FILE    feeds an audio input from a sound file's first channel (looped to the
//                       run's length); inputs not named get silence
//   --out SYMBOL=FILE   writes an audio output to a 32-bit float WAVE file
//   --set SYMBOL=VALUE  sets a control port
//   --midi FILE.mid     plays a Standard MIDI File's notes into the plug-in's MIDI input, each
//                       message in the sequence of its block at its frame there
//   --preset LABEL      applies a preset first (--set given beside it overrides it)
//   --block N           frames per run() (default 256)
//   --seconds S         the run's length (default: the longest input)
//   --rate HZ           the rate when no input gives it (default 48000)
//   --lv2-path PATH     where to look for plug-ins instead of LV2_PATH
//   --time              prints what run() cost: "runs R frames F seconds S slowest T
//                       per_audio_second C cpu_seconds S cpu_slowest T cpu_per_audio_second C
//                       allocations A" (wall time, then this thread's processor time)
//   --no-allocation     fails (status 1) when run() called the allocator
// Prints "latency N" for a plug-in that reports its latency.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.h"
#include "lv2_host.h"
#include "midi.h"

namespace {

using namespace lv2host;

[[noreturn]] void usage(const std::string &message) {
    std::fprintf(stderr, "sv_lv2_host: %s\n", message.c_str());
    std::exit(2);
}

std::pair<std::string, std::string> split(const std::string &text, const char *option) {
    const auto at = text.find('=');
    if (at == std::string::npos || at == 0) {
        usage(std::string(option) + " takes SYMBOL=VALUE, not " + text);
    }
    return {text.substr(0, at), text.substr(at + 1)};
}

double number(const std::string &text, const char *option) {
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') {
        usage(std::string(option) + " takes a number, not " + text);
    }
    return value;
}

struct Input {
    std::uint32_t port;
    std::vector<float> samples;
    std::vector<float> block;
};

struct Output {
    std::uint32_t port;
    std::string path;
    std::vector<float> samples;
};

int run(int argc, char **argv) {
    std::vector<std::pair<std::string, std::string>> ins, outs, sets;
    std::string preset, uri, lv2_path, midi;
    std::uint32_t block = 256;
    double seconds = -1.0;
    std::uint32_t rate = 0;
    bool timing = false;
    bool no_allocation = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--in") {
            ins.push_back(split(value(), "--in"));
        } else if (arg == "--out") {
            outs.push_back(split(value(), "--out"));
        } else if (arg == "--set") {
            sets.push_back(split(value(), "--set"));
        } else if (arg == "--midi") {
            midi = value();
        } else if (arg == "--preset") {
            preset = value();
        } else if (arg == "--block") {
            const double n = number(value(), "--block");
            if (!(n >= 1 && n <= 1 << 20)) {
                usage("--block takes 1 to 1048576");
            }
            block = static_cast<std::uint32_t>(n);
        } else if (arg == "--seconds") {
            seconds = number(value(), "--seconds");
        } else if (arg == "--rate") {
            rate = static_cast<std::uint32_t>(number(value(), "--rate"));
        } else if (arg == "--lv2-path") {
            lv2_path = value();
        } else if (arg == "--time") {
            timing = true;
        } else if (arg == "--no-allocation") {
            no_allocation = true;
        } else if (arg.starts_with("--") || !uri.empty()) {
            usage("unknown argument " + arg);
        } else {
            uri = arg;
        }
    }
    if (uri.empty()) {
        usage("no plug-in URI given");
    }
    if (no_allocation && !alloc_count::available()) {
        usage("--no-allocation: this build cannot count allocations");
    }

    std::vector<std::pair<std::string, std::vector<float>>> files;
    std::size_t longest = 0;
    for (const auto &[symbol, path] : ins) {
        std::uint32_t file_rate = 0;
        files.emplace_back(symbol, read_sound(path, file_rate));
        if (rate != 0 && file_rate != rate) {
            usage(path + " is at " + std::to_string(file_rate) + " Hz, not " +
                  std::to_string(rate));
        }
        rate = file_rate;
        longest = std::max(longest, files.back().second.size());
    }
    if (rate == 0) {
        rate = 48000;
    }
    const std::size_t total =
        seconds >= 0.0 ? static_cast<std::size_t>(seconds * rate + 0.5) : longest;

    MidiSequence notes;
    if (!midi.empty()) {
        notes = midi_open(midi.c_str(), rate, MIDI_EVERY_TRACK);
    }

    World world(lv2_path);
    Instance instance(world, uri, rate);
    if (!preset.empty()) {
        instance.apply_preset(preset);
    }
    for (const auto &[symbol, text] : sets) {
        instance.set(symbol, static_cast<float>(number(text, "--set")));
    }

    std::vector<Input> inputs;
    for (auto &[symbol, samples] : files) {
        if (samples.empty()) {
            usage("input " + symbol + " is empty");
        }
        inputs.push_back({instance.port(symbol), std::move(samples), std::vector<float>(block)});
    }
    std::vector<Output> outputs;
    for (const auto &[symbol, path] : outs) {
        outputs.push_back({instance.port(symbol), path, {}});
        outputs.back().samples.reserve(total);
    }
    // Every other audio port gets a buffer of its own: silence in, scratch out.
    std::vector<std::vector<float>> spare;
    std::vector<float *> buffers(instance.ports().size(), nullptr);
    for (std::uint32_t i = 0; i < instance.ports().size(); ++i) {
        const PortType type = instance.ports()[i].type;
        if (type == PortType::audio_in || type == PortType::audio_out) {
            spare.emplace_back(block, 0.0f);
            buffers[i] = spare.back().data();
        }
    }
    for (Input &input : inputs) {
        buffers[input.port] = input.block.data();
    }
    for (std::uint32_t i = 0; i < buffers.size(); ++i) {
        if (buffers[i] != nullptr) {
            instance.connect(i, buffers[i]);
        }
    }

    instance.activate();
    std::size_t next_note = 0;
    for (std::size_t done = 0; done < total;) {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(block, total - done));
        for (; next_note < notes.count && notes.events.get()[next_note].time < done + count;
             ++next_note) {
            const MidiEvent &event = notes.events.get()[next_note];
            instance.send_midi(static_cast<std::uint32_t>(event.time - done), event.bytes,
                               event.size);
        }
        for (Input &input : inputs) {
            const std::size_t length = input.samples.size();
            for (std::uint32_t i = 0; i < count; ++i) {
                input.block[i] = input.samples[(done + i) % length];
            }
        }
        instance.run(count);
        for (Output &output : outputs) {
            const float *out = buffers[output.port];
            output.samples.insert(output.samples.end(), out, out + count);
        }
        done += count;
    }
    instance.deactivate();

    for (const Output &output : outputs) {
        write_sound(output.path, output.samples, rate);
    }
    for (std::uint32_t i = 0; i < instance.ports().size(); ++i) {
        const PortDescription &port = instance.ports()[i];
        for (const std::string &property : port.properties) {
            if (property == "http://lv2plug.in/ns/lv2core#reportsLatency") {
                std::printf("latency %.0f\n", static_cast<double>(instance.control(i)));
            }
        }
    }
    const RunStats &stats = instance.stats();
    if (timing) {
        const double audio = static_cast<double>(stats.frames) / rate;
        const double per = audio > 0.0 ? 1.0 / audio : 0.0;
        std::printf("runs %llu frames %llu seconds %.9f slowest %.9f per_audio_second %.9f "
                    "cpu_seconds %.9f cpu_slowest %.9f cpu_per_audio_second %.9f "
                    "allocations %llu\n",
                    static_cast<unsigned long long>(stats.runs),
                    static_cast<unsigned long long>(stats.frames), stats.seconds, stats.slowest,
                    stats.seconds * per, stats.cpu_seconds, stats.cpu_slowest,
                    stats.cpu_seconds * per, static_cast<unsigned long long>(stats.allocations));
    }
    if (no_allocation && stats.allocations != 0) {
        std::fprintf(stderr, "sv_lv2_host: run() called the allocator %llu times\n",
                     static_cast<unsigned long long>(stats.allocations));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sv_lv2_host: %s\n", error.what());
        return 1;
    }
}

// A small LV2 host on lilv, for the plug-in's tests and benchmark: one instance of any plug-in
// at a time, its control ports held here, its audio ports connected to the caller's buffers
// block by block, each run() timed and its allocator calls counted.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2host {

// A failure of the host: a plug-in or preset not found, a port of an unknown kind.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// midi_in: an atom input of sequences that take MIDI messages.
enum class PortType { audio_in, audio_out, control_in, control_out, midi_in, other };

struct PortDescription {
    std::string symbol;
    std::string name;
    PortType type = PortType::other;
    bool optional = false; // lv2:connectionOptional
    float minimum = 0.0f;  // NaN when the plug-in names none
    float maximum = 0.0f;
    float fallback = 0.0f;               // the default
    std::string unit;                    // the unit's URI, or empty
    std::vector<std::string> properties; // the port properties' URIs
};

// What the runs of an instance cost, in seconds: the wall time of run() alone, and the processor
// time this thread spent in it, which leaves out the moments the thread was not running (on a
// shared machine, the time other programs took).
struct RunStats {
    std::uint64_t runs = 0;
    std::uint64_t frames = 0;
    double seconds = 0.0;          // wall time inside run()
    double slowest = 0.0;          // the longest single run(), wall time
    double cpu_seconds = 0.0;      // processor time inside run()
    double cpu_slowest = 0.0;      // the longest single run(), processor time
    std::uint64_t allocations = 0; // allocator calls made inside run()
};

class World {
public:
    // Finds plug-ins where LV2_PATH (or else lilv's default path) says. lv2_path non-empty:
    // there instead.
    explicit World(const std::string &lv2_path = "");
    ~World();
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    struct Private;
    Private &impl() { return *impl_; }

private:
    std::unique_ptr<Private> impl_;
};

class Instance {
public:
    // Instantiates the plug-in of that URI at rate, given the URID map unless offer_map is
    // false, and connects every control port to a value of its own, set to the port's default,
    // and every MIDI input to a sequence of its own, empty until send_midi.
    Instance(World &world, const std::string &uri, double rate, bool offer_map = true);
    ~Instance();
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    const std::vector<PortDescription> &ports() const { return ports_; }
    std::optional<std::uint32_t> find_port(const std::string &symbol) const;
    // The port of that symbol, or HostError.
    std::uint32_t port(const std::string &symbol) const;

    // A control port's value (input or output).
    float &control(std::uint32_t index) { return values_.at(index); }
    void set(const std::string &symbol, float value) { control(port(symbol)) = value; }

    // The labels of the plug-in's presets, and a preset applied by label through lilv's state
    // interface, as a host applies one.
    std::vector<std::string> preset_labels() const;
    void apply_preset(const std::string &label);

    // Connects an audio port to a buffer of at least the next run's frames (null: unconnected,
    // for an optional port; a MIDI input too).
    void connect(std::uint32_t index, float *buffer);

    // Puts a MIDI message into the next run's sequence of the plug-in's first MIDI input, frame
    // frames into that run; frames never go back within a run. HostError when the plug-in has
    // no MIDI input or the sequence is full (some 4000 messages).
    void send_midi(std::uint32_t frame, const std::uint8_t *bytes, std::size_t size);

    void activate();
    void deactivate();
    // One run() over frames, timed and with the allocator calls counted.
    void run(std::uint32_t frames);
    const RunStats &stats() const { return stats_; }

private:
    World &world_;
    struct Plugin;
    std::unique_ptr<Plugin> plugin_;
    std::vector<PortDescription> ports_;
    std::vector<float> values_;
    // The sequence of the first MIDI input, in 8-byte words as atoms are aligned.
    std::optional<std::uint32_t> midi_port_;
    std::vector<std::uint64_t> midi_;
    std::uint32_t midi_event_ = 0; // the URID of a MIDI message
    std::int64_t midi_last_ = 0;   // the frame of the run's last message
    bool active_ = false;
    RunStats stats_;
};

// A sound file's first channel as floats; its rate in rate.
std::vector<float> read_sound(const std::string &path, std::uint32_t &rate);
// Writes mono 32-bit float RIFF WAVE.
void write_sound(const std::string &path, const std::vector<float> &samples, std::uint32_t rate);

} // namespace lv2host

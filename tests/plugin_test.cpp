// The LV2 plug-in as a host sees it: loaded from the build's bundle through lilv (the small host
// of plugin/host), its ports and presets read from the bundle's description, its run() driven
// block by block.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_count.h"
#include "lv2_host.h"
#include "midi.h"
#include "ports.h"
#include "settings.h"
#include "stream.h"
#include "test_support.h"

namespace {

using namespace plugin;
using lv2host::Instance;
using lv2host::PortType;

// The bundle is loaded on the first call and then shared, so each plug-in instance in these tests
// comes from the same loaded description.
lv2host::World &world() {
    static lv2host::World instance(SORVENDA_LV2_PATH);
    return instance;
}

// The rate stays 0 until read_sound writes it through the reference it is given, along with
// returning the samples.
struct Sound {
    std::vector<float> samples;
    std::uint32_t rate = 0;
};

// A sound is read from the examples directory the first time its name is asked for; later calls
// find it by comparing names. The tests ask for speech and chord many times over, so this keeps
// them from reading the files again and again.
const Sound &example(const char *name) {
    static std::vector<std::pair<std::string, Sound>> loaded;
    for (const auto &[path, sound] : loaded) {
        if (path == name) {
            return sound;
        }
    }
    Sound sound;
    sound.samples =
        lv2host::read_sound(std::string(SORVENDA_SOURCE_DIR "/examples/") + name, sound.rate);
    loaded.emplace_back(name, std::move(sound));
    return loaded.back().second;
}

const Sound &speech() {
    return example("modulator.wav");
}
const Sound &chord() {
    return example("carrier.wav");
}

// The plug-in in the host, with its audio ports connected to buffers of its own; the MIDI
// messages it is given to play reach its MIDI input in the runs that hold their times.
class Vocoder {
public:
    // The three buffers are declared after instance_ but still before this body runs, so their
    // data pointers exist when the ports are connected. The plug-in keeps writing through those
    // pointers, which is why the buffers get their full size at once and are not resized later.
    // Passing offer_map as false makes a host that has no URID map to give.
    explicit Vocoder(std::uint32_t rate, bool offer_map = true)
        : instance_(world(), PLUGIN_URI, rate, offer_map) {
        instance_.connect(PORT_MODULATOR, modulator_.data());
        instance_.connect(PORT_CARRIER, carrier_.data());
        instance_.connect(PORT_OUTPUT, output_.data());
        instance_.activate();
    }

    Instance &instance() { return instance_; }
    float &control(Port port) { return instance_.control(port); }
    // A control port carries a float, even for a count of frames. The plug-in writes this one
    // itself, so the tests read it after they have run some blocks.
    std::uint32_t latency() { return static_cast<std::uint32_t>(control(PORT_LATENCY)); }

    // Messages in time order, their times counted from the first run's first frame; each goes
    // into the run that holds its frame.
    void play(std::vector<MidiEvent> events) {
        // Replaces whatever was still waiting. The frame counter is left alone, so this has to
        // come before the first run: with frame_ already past a message's time, the offset e.time
        // - frame_ in run() would wrap around.
        notes_ = std::move(events);
        next_note_ = 0;
    }

    // One run() of count samples from modulator[at..] and carrier[at..] (looped; an empty
    // carrier leaves the port unconnected), with the messages of its frames; the output is
    // appended to out.
    void run(const std::vector<float> &modulator, const std::vector<float> &carrier, std::size_t at,
             std::uint32_t count, std::vector<float> &out) {
        // next_note_ lives on between runs, so a message is sent once, in the run that reaches its
        // time. With frame_ at 256 and a count of 256, a message at 333 goes out at offset 77 and
        // one at 512 waits for the next run. The loop stops at the first message that is too late,
        // which is why the list must be in time order.
        for (; next_note_ < notes_.size() && notes_[next_note_].time < frame_ + count;
             ++next_note_) {
            const MidiEvent &e = notes_[next_note_];
            instance_.send_midi(static_cast<std::uint32_t>(e.time - frame_), e.bytes, e.size);
        }
        // Kept apart from the parameter at: the real-time tests wrap at to the start of the
        // speech, while message times go on counting from the first run.
        frame_ += count;
        // Past its end the modulator is filled up with silence, so a caller may ask for more
        // output than it has input, as is needed to get the last samples out after the latency.
        // The count must not exceed BLOCK_MAX, the size of these buffers.
        for (std::uint32_t i = 0; i < count; ++i) {
            modulator_[i] = at + i < modulator.size() ? modulator[at + i] : 0.0f;
            carrier_[i] = carrier.empty() ? 0.0f : carrier[(at + i) % carrier.size()];
        }
        // Done anew for each run, since one call may have a carrier and the next none. A null
        // pointer is how a host leaves a port unconnected.
        instance_.connect(PORT_CARRIER, carrier.empty() ? nullptr : carrier_.data());
        instance_.run(count);
        out.insert(out.end(), output_.begin(), output_.begin() + count);
    }

    // length samples of output, in blocks taken in turn from blocks.
    std::vector<float> vocode(const std::vector<float> &modulator,
                              const std::vector<float> &carrier, std::size_t length,
                              const std::vector<std::uint32_t> &blocks = {256}) {
        std::vector<float> out;
        out.reserve(length);
        // The blocks are used in turn and the list starts over when it ends; the last block is cut
        // to what is left. A length of 1000 in blocks of 256 runs as 256, 256, 256 and 232.
        for (std::size_t done = 0, turn = 0; done < length; ++turn) {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::size_t>(blocks[turn % blocks.size()], length - done));
            run(modulator, carrier, done, count, out);
            done += count;
        }
        return out;
    }

    // The largest count that run() may be given; the sizes in BLOCKS go up to exactly this.
    static constexpr std::uint32_t BLOCK_MAX = 4096;

private:
    Instance instance_;
    std::vector<float> modulator_ = std::vector<float>(BLOCK_MAX);
    std::vector<float> carrier_ = std::vector<float>(BLOCK_MAX);
    std::vector<float> output_ = std::vector<float>(BLOCK_MAX);
    std::vector<MidiEvent> notes_;
    // The first message not yet sent; equal to the size of notes_ once all are out.
    std::size_t next_note_ = 0;
    std::size_t frame_ = 0; // frames run so far
};

// Compares for exact equality, the floating-point values too: settings that went through the ports
// have to come back as the very same numbers.
void expect_same_settings(const VocoderSettings &got, const VocoderSettings &want) {
    EXPECT_EQ(got.window_ms, want.window_ms);
    EXPECT_EQ(got.overlap_percent, want.overlap_percent);
    EXPECT_EQ(got.band_count, want.band_count);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.normalize, want.normalize);
    const VocoderShaping &g = got.shaping;
    const VocoderShaping &w = want.shaping;
    EXPECT_EQ(g.band_spacing, w.band_spacing);
    EXPECT_EQ(g.low_hz, w.low_hz);
    EXPECT_EQ(g.high_hz, w.high_hz);
    EXPECT_EQ(g.analysis_window, w.analysis_window);
    EXPECT_EQ(g.noise, w.noise);
    EXPECT_EQ(g.gate, w.gate);
    EXPECT_EQ(g.gate_db, w.gate_db);
    EXPECT_EQ(g.synth_wave, w.synth_wave);
    // An assertion, not an expectation, so that a mismatch leaves this function before the loop.
    // The loop then looks only at the voices in use, and leftovers in the unused slots do not
    // count as a difference.
    ASSERT_EQ(g.synth_voices, w.synth_voices);
    for (std::uint32_t i = 0; i < g.synth_voices; ++i) {
        EXPECT_EQ(g.synth_hz[i], w.synth_hz[i]) << "voice " << i;
    }
    EXPECT_EQ(g.notes, w.notes);
    EXPECT_EQ(g.notes_wave, w.notes_wave);
    EXPECT_EQ(g.notes_channels, w.notes_channels);
}

// Callers pass a start such as half a second to leave out the beginning, where the latency holds
// the output at silence and would pull the level down.
double rms(const std::vector<float> &samples, std::size_t from = 0) {
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    // A start at or past the end gives 0, not a division by zero, so a test that expects sound
    // then fails.
    return samples.size() > from ? std::sqrt(sum / static_cast<double>(samples.size() - from))
                                 : 0.0;
}

// Pearson correlation of a[0 .. count) and b[0 .. count).
double correlation(const float *a, const float *b, std::size_t count) {
    // The means are taken out first, so a constant offset in either signal does not change the
    // result.
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(count);
    mb /= static_cast<double>(count);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = a[i] - ma;
        const double y = b[i] - mb;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A gain cancels out here as well, so a caller that cares about level has to compare that
    // separately. Two signals of which one is all zeros give 0 / 0, a NaN, and that fails a
    // comparison with a lower bound.
    return ab / std::sqrt(aa * bb);
}

// The first sample whose bits differ, or the length when none does.
std::size_t first_difference(const std::vector<float> &got, const std::vector<float> &want) {
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        // Bits are compared instead of values: 0.0 and -0.0 count as different, and a NaN matches
        // a NaN of the same bits, where == would say the opposite in both cases.
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) {
            return i;
        }
    }
    // When one vector is shorter and matches as far as it goes, this is its own length. Callers
    // therefore compare the result with the length they expect, and a truncated output is caught
    // too.
    return std::min(got.size(), want.size());
}

// Builds a message of three bytes; shorter ones and those with no status byte are put together by
// hand in busy_midi.
MidiEvent message(std::uint32_t time, std::uint8_t status, std::uint8_t a, std::uint8_t b) {
    return MidiEvent{time, 3, {status, a, b}};
}

// The example melody's messages at their frames at rate.
std::vector<MidiEvent> melody(std::uint32_t rate) {
    const MidiSequence sequence =
        midi_open(SORVENDA_SOURCE_DIR "/examples/melody.mid", rate, MIDI_EVERY_TRACK);
    // Copies the events out through a pair of pointers, because the sequence and the array it
    // holds are gone when this function returns.
    return {sequence.events.get(), sequence.events.get() + sequence.count};
}

// --- The description ---------------------------------------------------------------------------

// What a host shows of each control: independent of the port table, so that a slip in the table
// or in the bundle's description shows.
struct ControlCase {
    const char *symbol;
    PortType type;
    float minimum, maximum, fallback;
    const char *unit; // the units: suffix, or ""
};

// The latency is an output and has no default to check, so NAN fills its place and the test passes
// over it. Its maximum, 131071, is 2^17 - 1, in keeping with a latency of one frame less than a
// window whose length is a power of two. Voices 1, 2 and 8 stand for the eight.
constexpr ControlCase CONTROLS[] = {
    {"window_ms", PortType::control_in, 1, 500, 67, "ms"},
    {"overlap", PortType::control_in, 0, 99, 50, "pc"},
    {"bands", PortType::control_in, 1, 256, 16, ""},
    {"band_spacing", PortType::control_in, 0, 1, 0, ""},
    {"low_hz", PortType::control_in, 0, 20000, 0, "hz"},
    {"high_hz", PortType::control_in, 20, 96000, 96000, "hz"},
    {"analysis_window", PortType::control_in, 0, 1, 0, ""},
    {"noise", PortType::control_in, 0, 100, 0, "pc"},
    {"gate", PortType::control_in, -120, 0, -120, "db"},
    {"volume", PortType::control_in, 0, 1000, 100, "pc"},
    {"normalize", PortType::control_in, 0, 1, 1, ""},
    {"mix", PortType::control_in, 0, 100, 100, "pc"},
    {"carrier_source", PortType::control_in, 0, 6, 0, ""},
    {"voice_1", PortType::control_in, 0, 20000, 110, "hz"},
    {"voice_2", PortType::control_in, 0, 20000, 0, "hz"},
    {"voice_8", PortType::control_in, 0, 20000, 0, "hz"},
    {"latency", PortType::control_out, 0, 131071, NAN, "frame"},
    {"midi_channel", PortType::control_in, 0, 17, 0, ""},
};

class PluginControl : public testing::TestWithParam<ControlCase> {};

TEST_P(PluginControl, HasItsRangeDefaultAndUnit) {
    const ControlCase &want = GetParam();
    Instance plugin(world(), PLUGIN_URI, 48000);
    // Looked up by symbol, so this test says nothing about the order of the ports; the tests of
    // the description below check that.
    const lv2host::PortDescription &port = plugin.ports()[plugin.port(want.symbol)];
    EXPECT_EQ(port.type, want.type);
    EXPECT_EQ(port.minimum, want.minimum);
    EXPECT_EQ(port.maximum, want.maximum);
    // Only a control input starts from a default.
    if (want.type == PortType::control_in) {
        EXPECT_EQ(port.fallback, want.fallback);
    }
    const std::string units = "http://lv2plug.in/ns/extensions/units#";
    // The description names a unit by its full identifier, so the suffix from the table is put
    // behind the common prefix. A control without a unit must give an empty string, not the bare
    // prefix.
    EXPECT_EQ(port.unit, *want.unit ? units + want.unit : "");
}

INSTANTIATE_TEST_SUITE_P(Ports, PluginControl, testing::ValuesIn(CONTROLS),
                         [](const auto &info) { return std::string(info.param.symbol); });

// Takes the short name, such as toggled, and looks for it in full under the LV2 core prefix.
// Properties of other extensions are not found this way.
bool has_property(const lv2host::PortDescription &port, const std::string &name) {
    return std::find(port.properties.begin(), port.properties.end(),
                     "http://lv2plug.in/ns/lv2core#" + name) != port.properties.end();
}

TEST(PluginDescription, PortsInTheTablesOrderWithTheirKinds) {
    Instance plugin(world(), PLUGIN_URI, 48000);
    const auto table = ports();
    // The loop indexes both lists with one counter, so a difference in length has to end the test
    // here.
    ASSERT_EQ(plugin.ports().size(), table.size());
    // Code on both sides addresses ports by number. If the description listed two ports the other
    // way round, a host would turn one control and the plug-in would see the other move, so
    // symbols and names are compared place by place.
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(plugin.ports()[i].symbol, table[i].symbol) << "port " << i;
        EXPECT_EQ(plugin.ports()[i].name, table[i].name) << "port " << i;
    }
    EXPECT_EQ(plugin.ports()[PORT_MODULATOR].type, PortType::audio_in);
    EXPECT_EQ(plugin.ports()[PORT_MODULATOR].name, "Modulator");
    EXPECT_FALSE(has_property(plugin.ports()[PORT_MODULATOR], "isSideChain"));
    EXPECT_EQ(plugin.ports()[PORT_CARRIER].type, PortType::audio_in);
    EXPECT_EQ(plugin.ports()[PORT_CARRIER].name, "Carrier");
    EXPECT_TRUE(has_property(plugin.ports()[PORT_CARRIER], "isSideChain"));
    EXPECT_EQ(plugin.ports()[PORT_OUTPUT].type, PortType::audio_out);
    EXPECT_TRUE(has_property(plugin.ports()[PORT_LATENCY], "reportsLatency"));
    EXPECT_TRUE(has_property(plugin.ports()[PORT_NORMALIZE], "toggled"));
    for (Port port : {PORT_SPACING, PORT_ANALYSIS, PORT_CARRIER_SOURCE, PORT_MIDI_CHANNEL}) {
        EXPECT_TRUE(has_property(plugin.ports()[port], "enumeration")) << table[port].symbol;
    }
    EXPECT_EQ(plugin.ports()[PORT_MIDI].type, PortType::midi_in);
    // An optional port may be left unconnected by a host; the unconnected case of
    // PluginNotesChannel runs the plug-in that way.
    EXPECT_TRUE(plugin.ports()[PORT_MIDI].optional);
}

// Hosts keep sessions by index too: the ports of the first release stay where they were.
TEST(PluginDescription, FirstPortsKeepTheirIndices) {
    // The position in this list is the index: modulator is 0 and latency is 24. A new port has to
    // come after these, since one inserted earlier would shift all that follow it and fail here.
    const char *const first[] = {
        "modulator",      "carrier",      "output",  "window_ms", "overlap",
        "bands",          "band_spacing", "low_hz",  "high_hz",   "analysis_window",
        "noise",          "gate",         "volume",  "normalize", "mix",
        "carrier_source", "voice_1",      "voice_2", "voice_3",   "voice_4",
        "voice_5",        "voice_6",      "voice_7", "voice_8",   "latency"};
    Instance plugin(world(), PLUGIN_URI, 48000);
    for (std::uint32_t i = 0; i < std::size(first); ++i) {
        EXPECT_EQ(plugin.port(first[i]), i) << first[i];
    }
}

TEST(PluginDescription, DefaultsAreTheClassicSettings) {
    Instance plugin(world(), PLUGIN_URI, 48000);
    // One slot for each port, the audio ports included, because settings_from_ports finds its
    // values by port index.
    std::vector<float> values(PORT_COUNT);
    for (std::uint32_t i = 0; i < PORT_COUNT; ++i) {
        values[i] = plugin.control(i);
    }
    expect_same_settings(settings_from_ports(values.data()), VocoderSettings{});
    // The mix belongs to the plug-in and not to VocoderSettings, so the comparison above does not
    // cover it.
    EXPECT_EQ(values[PORT_MIX], 100.0f);
}

// --- Presets -----------------------------------------------------------------------------------

class PluginPreset : public testing::TestWithParam<VocoderPreset> {};

TEST_P(PluginPreset, HoldsTheEngineSettings) {
    Instance plugin(world(), PLUGIN_URI, 48000);
    // Moved off its default of 100 first. Otherwise a preset that leaves the mix out would still
    // pass the check at the end.
    plugin.set("mix", 30.0f);
    plugin.apply_preset(GetParam().name);
    std::vector<float> values(PORT_COUNT);
    for (std::uint32_t i = 0; i < PORT_COUNT; ++i) {
        values[i] = plugin.control(i);
    }
    expect_same_settings(settings_from_ports(values.data()), plugin_preset(GetParam()).settings);
    EXPECT_EQ(values[PORT_MIX], 100.0f) << "a preset is fully wet";
}

TEST(PluginPresets, SingPlaysTheMidiInput) {
    Instance plugin(world(), PLUGIN_URI, 48000);
    plugin.apply_preset("sing");
    EXPECT_EQ(plugin.control(PORT_CARRIER_SOURCE), CARRIER_NOTES);
    EXPECT_EQ(plugin.control(PORT_MIDI_CHANNEL), MIDI_CHANNEL_MELODIC);
}

INSTANTIATE_TEST_SUITE_P(Engine, PluginPreset,
                         testing::ValuesIn(vocode_presets().begin(), vocode_presets().end()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PluginPresets, AllAreThereAndSoundDifferent) {
    std::vector<std::string> names;
    std::vector<std::vector<float>> outputs;
    for (const VocoderPreset &preset : vocode_presets()) {
        names.emplace_back(preset.name);
        Vocoder vocoder(speech().rate);
        vocoder.instance().apply_preset(preset.name);
        // The melody is played to each preset, including those that do not listen to it, so that
        // one whose carrier is the MIDI input has notes to sound.
        vocoder.play(melody(speech().rate));
        outputs.push_back(vocoder.vocode(speech().samples, chord().samples, speech().rate * 2));
        // Only the second of the two seconds is measured, well after the latency has passed.
        EXPECT_GT(rms(outputs.back(), speech().rate), 0.01) << preset.name << " is silent";
    }
    Instance plugin(world(), PLUGIN_URI, 48000);
    std::vector<std::string> labels = plugin.preset_labels();
    // Only the names are sorted, so preset_labels must itself return the labels in sorted order.
    // Comparing whole lists finds a preset that is missing from the bundle as well as one too many
    // in it.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(labels, names);
    // Each pair is compared once. The outputs are in the order of vocode_presets(), while names
    // has been sorted since, so the messages take their names from the former.
    for (std::size_t a = 0; a < outputs.size(); ++a) {
        for (std::size_t b = a + 1; b < outputs.size(); ++b) {
            std::vector<float> difference(outputs[a].size());
            for (std::size_t i = 0; i < difference.size(); ++i) {
                difference[i] = outputs[a][i] - outputs[b][i];
            }
            EXPECT_GT(rms(difference), 0.01) << vocode_presets()[a].name << " and "
                                             << vocode_presets()[b].name << " sound alike";
        }
    }
}

// --- Blocks ------------------------------------------------------------------------------------

struct BlockCase {
    const char *name;
    std::vector<std::uint32_t> blocks;
};

// PluginNotes picks its cases from this list by index: 0, 4, 7 and 10, which are one, b64, b1000
// and varying. A new entry goes at the end, or those picks change.
const BlockCase BLOCKS[] = {
    {"one", {1}},
    {"two", {2}},
    {"three", {3}},
    {"seven", {7}},
    {"b64", {64}},
    {"b100", {100}},
    {"b255", {255}},
    {"b1000", {1000}},
    {"b1024", {1024}},
    {"b4096", {4096}},
    {"varying", {1, 4096, 17, 300, 2, 1024, 5}},
};

class PluginBlocks : public testing::TestWithParam<BlockCase> {};

TEST_P(PluginBlocks, GiveTheSameOutputAsBlocksOf512) {
    for (const char *preset : {"classic", "clear", "choir"}) {
        SCOPED_TRACE(preset);
        const std::size_t length = speech().rate * 2;
        // Each preset gets two fresh instances, since a plug-in that has run already holds earlier
        // input and would not start from the same state.
        Vocoder reference(speech().rate);
        reference.instance().apply_preset(preset);
        const std::vector<float> want =
            reference.vocode(speech().samples, chord().samples, length, {512});
        Vocoder vocoder(speech().rate);
        vocoder.instance().apply_preset(preset);
        const std::vector<float> got =
            vocoder.vocode(speech().samples, chord().samples, length, GetParam().blocks);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(first_difference(got, want), got.size()) << "first different sample";
        // Two silent outputs would be equal as well, so the match counts only if there is
        // something to hear.
        EXPECT_GT(rms(want), 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PluginBlocks, testing::ValuesIn(BLOCKS),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Real time ---------------------------------------------------------------------------------

TEST(AllocCount, SeesTheAllocatorsCalls) {
    if (!alloc_count::available()) {
        GTEST_SKIP() << "a sanitizer's allocator cannot be counted";
    }
    alloc_count::begin();
    auto *number = new int(1);
    // Seen from outside, so that the compiler cannot leave the allocation out.
    __asm__ __volatile__("" : : "r"(number) : "memory");
    delete number;
    void *block = std::malloc(100);
    __asm__ __volatile__("" : : "r"(block) : "memory");
    block = std::realloc(block, 1000);
    std::free(block);
    // Releasing memory counts as much as getting it: new, delete, malloc, realloc and free make
    // five.
    EXPECT_EQ(alloc_count::end(), 5u);
    // Starting again sets the count back, and a stretch with no call in it gives 0.
    alloc_count::begin();
    EXPECT_EQ(alloc_count::end(), 0u);
}

// Under a sanitizer, whose allocator cannot be counted, the runs still go through every change.
void expect_no_allocation(const Instance &plugin) {
    if (alloc_count::available()) {
        EXPECT_EQ(plugin.stats().allocations, 0u);
    }
}

// The values a control goes through: both ends, the default, the middle, every labelled value,
// and values no host should send.
std::vector<float> values_of(const PortInfo &port) {
    // For a range of 0 to 99 with a default of 50 the list begins 0, 99, 49.5, 50 and, after any
    // labelled values, ends NAN, both infinities, 199, -1000 and 50. The default comes last so
    // that the plug-in also has to carry on from a normal value after the bad ones.
    std::vector<float> values = {port.minimum, port.maximum, (port.minimum + port.maximum) / 2,
                                 port.fallback};
    for (const ScalePoint &point : port.points) {
        values.push_back(point.value);
    }
    values.insert(values.end(), {NAN, INFINITY, -INFINITY, port.maximum * 2 + 1,
                                 port.minimum - 1000, port.fallback});
    return values;
}

// Every kind of message a keyboard or a sequencer sends, and some no host should: notes on every
// channel, the drums' included, bends, the pedal, the pitch bend range by RPN, program changes,
// pressure, system exclusive, empty messages, data bytes without a status; and, once, more
// messages in one block than the engine holds, in time order over length frames.
std::vector<MidiEvent> busy_midi(std::size_t length, unsigned seed) {
    // The seed fixes the sequence, so a failing case can be run again with the same messages.
    std::mt19937 random(seed);
    std::vector<MidiEvent> events;
    auto pick = [&](unsigned n) { return static_cast<std::uint8_t>(random() % n); };
    // The time moves on by 1 to 200 frames a step, about 100 on average, so blocks of 64 or 128
    // frames often hold a message and sometimes several.
    for (std::uint32_t time = 0; time < length; time += 1 + random() % 200) {
        const std::uint8_t channel = pick(16);
        switch (random() % 8) {
        // Notes on get two of the eight cases, so they outnumber the notes off and many keys stay
        // held. Keys run from 30 to 99. A velocity can come out as 0, which MIDI takes as a note
        // off.
        case 0:
        case 1:
            events.push_back(message(time, 0x90 | channel, 30 + pick(70), pick(128)));
            break;
        case 2:
            events.push_back(message(time, 0x80 | channel, 30 + pick(70), 0));
            break;
        case 3:
            events.push_back(message(time, 0xE0 | channel, pick(128), pick(128)));
            break;
        case 4:
            // Controllers 101 and 100 select a registered parameter and 6 sets its value; 64 is
            // the sustain pedal and 123 turns all notes off. They share one frame and keep this
            // order.
            for (std::uint8_t rpn : {std::uint8_t{101}, std::uint8_t{100}, std::uint8_t{6},
                                     std::uint8_t{64}, std::uint8_t{123}}) {
                events.push_back(message(time, 0xB0 | channel, rpn, pick(128)));
            }
            break;
        case 5:
            // Program change and channel pressure have one data byte each, so the size is 2 and
            // the third byte is only filling.
            events.push_back(
                MidiEvent{time, 2, {static_cast<std::uint8_t>(0xC0 | channel), pick(128), 0}});
            events.push_back(
                MidiEvent{time, 2, {static_cast<std::uint8_t>(0xD0 | channel), pick(128), 0}});
            break;
        case 6:
            // A system exclusive message short enough for three bytes, then active sensing, which
            // is a status byte alone.
            events.push_back(MidiEvent{time, 3, {0xF0, pick(128), 0xF7}});
            events.push_back(MidiEvent{time, 1, {0xFE, 0, 0}});
            break;
        default:
            // A size of 0, 1 or 2, with values below 128, so what arrives is either empty or
            // begins with a data byte.
            events.push_back(MidiEvent{
                time, static_cast<std::uint8_t>(pick(3)), {pick(128), pick(128), pick(128)}});
            break;
        }
    }
    const auto burst = static_cast<std::uint32_t>(length / 2);
    std::vector<MidiEvent> many;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        many.push_back(message(burst, 0x90 | (i % 16), 30 + i % 70, 100));
    }
    // The burst goes in before the first message later than it, or at the end if there is none.
    // Simply appending it would break the time order, and run() would then hold it back until the
    // messages before it in the list had gone.
    const auto at = std::find_if(events.begin(), events.end(),
                                 [&](const MidiEvent &e) { return e.time > burst; });
    events.insert(at, many.begin(), many.end());
    return events;
}

// A control port, with the carrier played from the MIDI input or not.
using RealTimeCase = std::tuple<std::uint32_t, bool>;

class PluginRealTime : public testing::TestWithParam<RealTimeCase> {};

// Each value held for longer than the longest window, in blocks of 64, while speech, a chord and
// a stream of MIDI messages play: run() calls no allocator, and nothing but finite samples come
// out.
TEST_P(PluginRealTime, NoAllocationWhileTheControlChanges) {
    const auto [index, notes] = GetParam();
    const PortInfo &port = ports()[index];
    const std::uint32_t rate = speech().rate;
    const std::vector<float> values = values_of(port);
    // Three quarters of a second, against a longest window of 500 ms. At 48000 Hz this is 562
    // blocks, or 35968 frames, where 500 ms are 24000.
    const std::uint32_t blocks = rate * 3 / 4 / 64;
    Vocoder vocoder(rate);
    if (notes) {
        // If the port under test is the carrier source itself, the loop below overwrites this with
        // its own values.
        vocoder.control(PORT_CARRIER_SOURCE) = CARRIER_NOTES;
    }
    // Long enough for messages to keep arriving while the last value is held. The port's index is
    // the seed, so each port meets a different stream.
    vocoder.play(busy_midi(values.size() * blocks * 64, index));
    std::vector<float> out;
    std::size_t at = 0;
    for (float value : values) {
        vocoder.control(static_cast<Port>(index)) = value;
        for (std::uint32_t block = 0; block < blocks; ++block) {
            vocoder.run(speech().samples, chord().samples, at % speech().samples.size(), 64, out);
            at += 64;
        }
    }
    expect_no_allocation(vocoder.instance());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
}

// Taken from the port table, so a control input added there is covered by the real-time tests with
// no change here. The latency, being an output, is left out.
std::vector<std::uint32_t> control_inputs() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < PORT_COUNT; ++i) {
        if (ports()[i].kind == PortKind::control_in) {
            out.push_back(i);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Ports, PluginRealTime,
                         testing::Combine(testing::ValuesIn(control_inputs()), testing::Bool()),
                         [](const auto &info) {
                             return std::string(ports()[std::get<0>(info.param)].symbol) +
                                    (std::get<1>(info.param) ? "_notes" : "");
                         });

TEST(PluginRealTimeAll, NoAllocationWhenEveryControlMovesAtOnce) {
    Vocoder vocoder(48000);
    std::mt19937 random(21);
    vocoder.play(busy_midi(3000 * 128, 21));
    std::vector<float> out;
    for (std::uint32_t block = 0; block < 3000; ++block) {
        // Every 7 blocks are 896 frames, under 19 ms at 48000 Hz, so new settings often arrive
        // before a longer window has filled under the old ones.
        if (block % 7 == 0) {
            for (std::uint32_t port : control_inputs()) {
                const PortInfo &info = ports()[port];
                // Values are drawn from the whole range, so switches and lists of choices also
                // receive fractions that lie between their labelled values.
                std::uniform_real_distribution<float> pick(info.minimum, info.maximum);
                vocoder.control(static_cast<Port>(port)) = pick(random);
            }
        }
        vocoder.run(speech().samples, chord().samples, (block * 128) % speech().samples.size(), 128,
                    out);
    }
    expect_no_allocation(vocoder.instance());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
}

// --- Signals -----------------------------------------------------------------------------------

struct SilenceCase {
    const char *preset;
    bool carrier; // the carrier plays (else it is silent too)
};

constexpr SilenceCase SILENCES[] = {
    {"classic", true}, {"classic", false}, {"clear", true},
    {"clear", false},  {"whisper", true},  {"choir", true},
};

class PluginSilence : public testing::TestWithParam<SilenceCase> {};

// The noise and the synthesised carrier off, since those sound by themselves.
TEST_P(PluginSilence, GivesSilence) {
    Vocoder vocoder(speech().rate);
    vocoder.instance().apply_preset(GetParam().preset);
    vocoder.control(PORT_NOISE) = 0.0f;
    vocoder.control(PORT_CARRIER_SOURCE) = 0.0f;
    const std::vector<float> silence(speech().rate * 3, 0.0f);
    const std::vector<float> out = vocoder.vocode(
        silence, GetParam().carrier ? chord().samples : silence, silence.size(), {100});
    // The test is for exact zero and not for a small level, so even the faintest residue fails.
    const auto loud = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    // The text after the comparison is evaluated only when it fails, so loud is not dereferenced
    // when it stands at the end.
    EXPECT_EQ(loud, out.end()) << "sample " << (loud - out.begin()) << " is " << *loud;
}

INSTANTIATE_TEST_SUITE_P(Presets, PluginSilence, testing::ValuesIn(SILENCES), [](const auto &info) {
    return std::string(info.param.preset) + (info.param.carrier ? "_carrier" : "_all_silent");
});

struct LatencyCase {
    const char *name;
    float window_ms;
    float overlap;
    std::uint32_t window; // N at 48 kHz
};

// The window is the largest power of two within window_ms: 67 ms are 3216 frames and give 2048, 15
// ms are 720 and give 512, 1 ms is 48 and gives 32. The overlaps range from none to the most
// allowed, as the latency must not depend on them.
constexpr LatencyCase LATENCIES[] = {
    {"classic", 67, 50, 2048}, {"clear", 15, 75, 512},         {"longest", 500, 0, 16384},
    {"shortest", 1, 0, 32},    {"most_overlap", 30, 99, 1024},
};

class PluginLatency : public testing::TestWithParam<LatencyCase> {};

TEST_P(PluginLatency, IsWhereAnImpulseFirstSounds) {
    const LatencyCase &c = GetParam();
    Vocoder vocoder(48000);
    vocoder.control(PORT_WINDOW_MS) = c.window_ms;
    vocoder.control(PORT_OVERLAP) = c.overlap;
    std::vector<float> impulse(48000, 0.0f);
    impulse[0] = 1.0f;
    // Noise as the carrier has something in all parts of the spectrum, so the impulse is heard
    // whichever bands it falls in. The fixed seed keeps it the same from run to run.
    std::vector<float> noise(48000);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> pick(-0.5f, 0.5f);
    std::generate(noise.begin(), noise.end(), [&] { return pick(random); });
    const std::vector<float> out = vocoder.vocode(impulse, noise, impulse.size(), {64});
    // The first frame in comes out N - 1 frames later, 2047 for the classic window. The reported
    // number is checked first, then the place where sound really begins.
    EXPECT_EQ(vocoder.latency(), c.window - 1);
    const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(first, out.end()) << "no sound";
    EXPECT_EQ(static_cast<std::uint32_t>(first - out.begin()), vocoder.latency());
}

INSTANTIATE_TEST_SUITE_P(Windows, PluginLatency, testing::ValuesIn(LATENCIES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PluginMix, DryIsTheModulatorDelayedByTheLatency) {
    const std::size_t length = speech().rate * 2;
    Vocoder dry(speech().rate);
    dry.control(PORT_MIX) = 0.0f;
    const std::vector<float> out = dry.vocode(speech().samples, chord().samples, length, {333});
    const std::uint32_t latency = dry.latency();
    ASSERT_GT(latency, 0u);
    for (std::size_t i = 0; i < length; ++i) {
        // With nothing of the vocoded sound in the mix the samples pass through unchanged, so
        // exact equality holds, with silence for as long as the latency lasts.
        const float want = i < latency ? 0.0f : speech().samples[i - latency];
        ASSERT_EQ(out[i], want) << "sample " << i;
    }

    Vocoder wet(speech().rate);
    const std::vector<float> vocoded = wet.vocode(speech().samples, chord().samples, length);
    Vocoder half(speech().rate);
    half.control(PORT_MIX) = 25.0f;
    const std::vector<float> mixed = half.vocode(speech().samples, chord().samples, length);
    for (std::size_t i = 0; i < length; ++i) {
        // A mix of 25 is a quarter vocoded and three quarters dry. The dry output in out is
        // already delayed, so a plug-in that mixed in the undelayed modulator would fail here. The
        // tolerance leaves room for rounding in the sum.
        ASSERT_NEAR(mixed[i], 0.25f * vocoded[i] + 0.75f * out[i], 1e-6f) << "sample " << i;
    }
}

struct ExtremeCase {
    const char *name;
    float modulator; // a constant, alternating in sign from sample to sample
    float carrier;
    float volume;
    float normalize;
};

// The values reach both ends of a float: at FLT_MAX a volume of 1000 percent overflows unless it
// is held back, while 1e-40 and 1e-42 are below the smallest normal float, about 1.2e-38, and are
// subnormal from the start.
constexpr ExtremeCase EXTREMES[] = {
    {"largest", FLT_MAX, FLT_MAX, 1000, 1},      {"largest_plain", FLT_MAX, FLT_MAX, 1000, 0},
    {"large_modulator", 1e30f, 1e-30f, 1000, 1}, {"large_carrier", 1e-30f, 1e30f, 1000, 0},
    {"subnormal", 1e-40f, 1e-42f, 100, 1},       {"subnormal_plain", 1e-40f, 1e-42f, 1000, 0},
    {"silent_carrier", 1.0f, 0.0f, 1000, 1},
};

class PluginExtremes : public testing::TestWithParam<ExtremeCase> {};

// Whatever finite samples come in, finite samples go out, and none of them subnormal.
TEST_P(PluginExtremes, GiveFiniteOutput) {
    const ExtremeCase &c = GetParam();
    Vocoder vocoder(48000);
    vocoder.control(PORT_VOLUME) = c.volume;
    vocoder.control(PORT_NORMALIZE) = c.normalize;
    // At half, both the vocoded and the dry path reach the output. A dry 1e-40 halved would still
    // be subnormal, so the dry path has to deal with such samples too.
    vocoder.control(PORT_MIX) = 50.0f;
    std::vector<float> modulator(48000), carrier(48000);
    for (std::size_t i = 0; i < modulator.size(); ++i) {
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        modulator[i] = sign * c.modulator;
        // A sign pattern of three samples, where the modulator's has two, so that the two signals
        // are not copies of each other at different levels.
        carrier[i] = (i % 3 == 0 ? -1.0f : 1.0f) * c.carrier;
    }
    const std::vector<float> out = vocoder.vocode(modulator, carrier, modulator.size(), {256});
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i << " is " << out[i];
        ASSERT_NE(std::fpclassify(out[i]), FP_SUBNORMAL) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, PluginExtremes, testing::ValuesIn(EXTREMES),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Notes from the MIDI input -----------------------------------------------------------------

// Notes, a chord, a bend, the pedal and drums (channel 10, which the default channel leaves out)
// at frames that fall anywhere within blocks: at a block's first and last frame, several at one
// frame, a note off and on at the same frame.
std::vector<MidiEvent> scattered_notes() {
    // Frames 999 and 1000 are the last of one block and the first of the next in blocks of 1000.
    // At 7000 one key goes up and two go down. The pedal pressed at 12345 is still down when key
    // 55 is released at 13000 and comes up at 20001. The message at 30018 is a note on with
    // velocity 0, which ends the note.
    return {
        message(0, 0x90, 48, 100),    message(333, 0x90, 55, 90),    message(999, 0x91, 60, 127),
        message(1000, 0x99, 36, 127), message(4097, 0xE0, 0, 80),    message(7000, 0x80, 48, 0),
        message(7000, 0x90, 50, 70),  message(7000, 0x91, 64, 60),   message(12345, 0xB0, 64, 127),
        message(13000, 0x80, 55, 0),  message(15999, 0xE0, 0, 64),   message(20001, 0xB0, 64, 0),
        message(20001, 0x81, 60, 0),  message(26789, 0x90, 43, 110), message(30017, 0x80, 50, 0),
        message(30018, 0x91, 64, 0),  message(33333, 0x90, 47, 100), message(38000, 0x80, 43, 0),
    };
}

// What the plug-in's settings give from a stream of the engine fed the same messages at the
// same frames, all before one call over the whole modulator and, unless it is empty, the
// carrier (looped to the modulator's length). A stream of settings without notes has no bank.
std::vector<float> stream_output(Vocoder &plugin, const std::vector<MidiEvent> &events,
                                 const std::vector<float> &modulator, std::uint32_t rate,
                                 const std::vector<float> &carrier = {}) {
    // The settings are read back from the plug-in's own controls, so both sides work from the same
    // numbers. The mix is not among them: the stream gives only the vocoded sound, and the plug-in
    // must be fully wet for the two to match.
    std::vector<float> values(PORT_COUNT);
    for (std::uint32_t i = 0; i < PORT_COUNT; ++i) {
        values[i] = plugin.control(static_cast<Port>(i));
    }
    VocoderStreamSetup setup;
    setup.settings = settings_from_ports(values.data());
    setup.rate = rate;
    ErrorInfo error;
    VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    EXPECT_TRUE(stream) << error.message;
    // The whole signal goes through one call below, so a message's frame within that call is
    // simply its time. Each message must be accepted, or the two sides would not play the same
    // notes.
    for (const MidiEvent &e : events) {
        EXPECT_TRUE(vocode_stream_midi(stream.get(), e.time, e.bytes, e.size));
    }
    std::vector<float> looped(carrier.empty() ? 0 : modulator.size());
    for (std::size_t i = 0; i < looped.size(); ++i) {
        looped[i] = carrier[i % carrier.size()];
    }
    std::vector<float> out(modulator.size());
    // Without a carrier the stream gets a null pointer, as the plug-in does from Vocoder::run.
    vocode_stream_process(stream.get(), modulator.data(), carrier.empty() ? nullptr : looped.data(),
                          out.data(), out.size());
    return out;
}

class PluginWithoutNotes : public testing::TestWithParam<const char *> {};

// The bank the plug-in makes beside its stream changes nothing while another carrier plays:
// bit for bit what a stream made without one gives.
TEST_P(PluginWithoutNotes, IsTheStreamWithoutABank) {
    const std::uint32_t rate = speech().rate;
    const std::size_t length = 2 * rate;
    // Cut to exactly the compared length, as the stream takes its modulator in one piece. The
    // speech must last at least two seconds for this range to exist.
    const std::vector<float> modulator(speech().samples.begin(), speech().samples.begin() + length);
    Vocoder vocoder(rate);
    vocoder.instance().apply_preset(GetParam());
    const std::vector<float> got = vocoder.vocode(modulator, chord().samples, length, {100});
    const std::vector<float> want = stream_output(vocoder, {}, modulator, rate, chord().samples);
    EXPECT_EQ(first_difference(got, want), length) << "first different sample";
    EXPECT_GT(rms(want, rate / 2), 0.01);
}

// The sing preset is left out because its carrier is the notes themselves.
INSTANTIATE_TEST_SUITE_P(Presets, PluginWithoutNotes,
                         testing::Values("classic", "clear", "robot", "whisper", "choir"));

class PluginNotes : public testing::TestWithParam<BlockCase> {};

// Bit for bit: the bank plays each message at its frame within the block, whatever the blocks.
TEST_P(PluginNotes, SoundAtTheirFramesWithinBlocks) {
    const std::uint32_t rate = speech().rate;
    const std::size_t length = 2 * rate;
    const std::vector<float> modulator(speech().samples.begin(), speech().samples.begin() + length);
    Vocoder vocoder(rate);
    vocoder.instance().apply_preset("sing");
    vocoder.play(scattered_notes());
    const std::vector<float> got =
        vocoder.vocode(modulator, chord().samples, length, GetParam().blocks);
    // The plug-in is offered the chord and the stream no carrier at all; they agree only if the
    // plug-in takes its carrier from the notes.
    const std::vector<float> want = stream_output(vocoder, scattered_notes(), modulator, rate);
    EXPECT_EQ(first_difference(got, want), length) << "first different sample";
    EXPECT_GT(rms(want, rate / 2), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PluginNotes,
                         testing::Values(BLOCKS[0], BLOCKS[4], BLOCKS[7], BLOCKS[10]),
                         [](const auto &info) { return std::string(info.param.name); });

// The comparison above sees a single frame: a note one frame later sounds different.
TEST(PluginNotesTiming, OneFrameLaterIsAnotherSound) {
    const std::uint32_t rate = speech().rate;
    const std::size_t length = rate;
    const std::vector<float> modulator(speech().samples.begin(), speech().samples.begin() + length);
    Vocoder vocoder(rate);
    vocoder.instance().apply_preset("sing");
    vocoder.play(scattered_notes());
    const std::vector<float> got = vocoder.vocode(modulator, {}, length, {64});
    std::vector<MidiEvent> later = scattered_notes();
    // The note on for key 55 moves from frame 333 to 334. The next message is at 999, so the list
    // stays in time order.
    later[1].time += 1;
    const std::vector<float> moved = stream_output(vocoder, later, modulator, rate);
    EXPECT_LT(first_difference(got, moved), length);
}

// With notes as the carrier the Carrier input is not read: connected or not, the same output.
TEST(PluginNotesTiming, LeaveTheCarrierInputUnread) {
    const std::size_t length = speech().rate * 2;
    std::vector<std::vector<float>> outputs;
    for (bool connected : {true, false}) {
        Vocoder vocoder(speech().rate);
        vocoder.instance().apply_preset("sing");
        vocoder.play(melody(speech().rate));
        outputs.push_back(vocoder.vocode(
            speech().samples, connected ? chord().samples : std::vector<float>{}, length));
    }
    EXPECT_EQ(first_difference(outputs[0], outputs[1]), length) << "first different sample";
    EXPECT_GT(rms(outputs[0], speech().rate / 2), 0.01);
}

// The later members have defaults, so a row spells them out only where the host lacks something or
// silence is expected.
struct ChannelCase {
    const char *name;
    float control;         // the MIDI channel port
    std::uint8_t channel;  // the note's, 1 to 16
    bool map = true;       // the host gives the URID map
    bool connected = true; // the host connects the MIDI input
    bool sounds = true;
};

const ChannelCase CHANNELS[] = {
    {"melodic_1", MIDI_CHANNEL_MELODIC, 1},
    {"melodic_16", MIDI_CHANNEL_MELODIC, 16},
    {"melodic_drums", MIDI_CHANNEL_MELODIC, 10, true, true, false},
    {"every_drums", MIDI_CHANNEL_EVERY, 10},
    {"every_3", MIDI_CHANNEL_EVERY, 3},
    {"only_10", 10, 10},
    {"only_1_of_2", 1, 2, true, true, false},
    {"only_16", 16, 16},
    {"no_urid_map", MIDI_CHANNEL_MELODIC, 1, false, true, false},
    {"unconnected", MIDI_CHANNEL_MELODIC, 1, true, false, false},
};

class PluginNotesChannel : public testing::TestWithParam<ChannelCase> {};

// A chord held on one channel, no noise: heard when the channel control takes that channel and
// the host can send MIDI at all, and else exact silence.
TEST_P(PluginNotesChannel, ChoosesTheNotesHeard) {
    const ChannelCase &c = GetParam();
    Vocoder vocoder(speech().rate, c.map);
    vocoder.instance().apply_preset("sing");
    // The preset's noise would sound without any note and hide whether the notes were heard.
    vocoder.control(PORT_NOISE) = 0.0f;
    vocoder.control(PORT_MIDI_CHANNEL) = c.control;
    if (!c.connected) {
        // Undoes the host's connection before the first run. The messages are still handed to the
        // host afterwards, but the plug-in has no buffer to read them from.
        vocoder.instance().connect(PORT_MIDI, nullptr);
    }
    // A status byte counts channels from 0, so channel 10 becomes 0x99.
    const auto status = static_cast<std::uint8_t>(0x90 | (c.channel - 1));
    vocoder.play(
        {message(0, status, 48, 100), message(0, status, 52, 100), message(0, status, 55, 100)});
    const std::vector<float> out =
        vocoder.vocode(speech().samples, chord().samples, speech().rate * 2, {128});
    if (c.sounds) {
        EXPECT_GT(rms(out, speech().rate / 2), 0.01);
    } else {
        // Exact zero is a fair demand: the square of even the smallest float is well within a
        // double's range, so one sample other than zero would show in the sum.
        EXPECT_EQ(rms(out), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginNotesChannel, testing::ValuesIn(CHANNELS),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Beside sorvenda-cli -----------------------------------------------------------------------

struct BesideCliCase {
    const char *preset;
    bool notes; // the example melody as the carrier: --carrier-midi, and the plug-in's MIDI input
};

class PluginBesideCli : public testing::TestWithParam<BesideCliCase> {};

// The same preset on the same files: the plug-in's output, moved back by its latency, is the
// command-line tool's but for the tool's rounding to 16 bits.
TEST_P(PluginBesideCli, MatchesSorvendaCli) {
    const BesideCliCase &c = GetParam();
    TempDir dir;
    const std::string modulator = SORVENDA_SOURCE_DIR "/examples/modulator.wav";
    std::vector<std::string> args = {SORVENDA_CLI, "--quiet", std::string("--preset=") + c.preset};
    if (c.notes) {
        args.insert(args.end(),
                    {"--carrier-midi=" SORVENDA_SOURCE_DIR "/examples/melody.mid", modulator});
    } else {
        args.insert(args.end(), {modulator, SORVENDA_SOURCE_DIR "/examples/carrier.wav"});
    }
    args.push_back(dir.file("cli.wav"));
    const ProcessResult cli = run_process(args);
    ASSERT_EQ(cli.status, 0) << cli.err;
    std::uint32_t rate = 0;
    const std::vector<float> want = lv2host::read_sound(dir.file("cli.wav"), rate);
    ASSERT_EQ(rate, speech().rate);

    Vocoder vocoder(rate);
    vocoder.instance().apply_preset(c.preset);
    // Checks the table against the preset: if they disagreed, one side would be given the melody
    // and the other the chord.
    ASSERT_EQ(vocoder.control(PORT_CARRIER_SOURCE) == CARRIER_NOTES, c.notes);
    if (c.notes) {
        vocoder.play(melody(rate));
    }
    const std::size_t length = speech().samples.size();
    // The extra 32768 frames, fed with silence once the speech has ended, leave enough output for
    // a full length after the latency is cut from the front. The latency is below 16384 even for
    // the longest window at 48000 Hz.
    std::vector<float> got =
        vocoder.vocode(speech().samples, c.notes ? std::vector<float>{} : chord().samples,
                       length + 2 * 16384, {256});
    const std::uint32_t latency = vocoder.latency();
    // After this, sample 0 of both outputs belongs to the same frame of speech; the resize then
    // drops the surplus at the end.
    got.erase(got.begin(), got.begin() + latency);
    got.resize(length);
    ASSERT_GE(want.size(), length);
    std::vector<float> cut(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_GE(correlation(got.data(), cut.data(), length), 0.999) << "latency " << latency;
    // The correlation stays the same when one output is merely louder, so the level is compared on
    // its own, to within one percent.
    EXPECT_NEAR(rms(got), rms(cut), 0.01 * rms(cut));
}

INSTANTIATE_TEST_SUITE_P(Presets, PluginBesideCli,
                         testing::Values(BesideCliCase{"classic", false},
                                         BesideCliCase{"clear", false},
                                         BesideCliCase{"sing", true}),
                         [](const auto &info) { return std::string(info.param.preset); });

} // namespace

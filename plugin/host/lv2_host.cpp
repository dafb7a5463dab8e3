/*
 * Loads an LV2 plug-in through lilv, feeds it control values, audio buffers and MIDI, and measures
 * what each block costs. A World holds lilv's data and the URID map, and an Instance keeps a
 * reference to it, so the World must outlive its instances. The constructor classifies the ports,
 * instantiates the plug-in and hands it addresses inside the instance's own vectors, so a control
 * is changed by writing memory, with no call into the plug-in. Callers connect the audio buffers,
 * activate, then queue MIDI and run block by block; each run empties the MIDI queue and adds to
 * the statistics. The sound file functions stand apart and use libsndfile.
 */
#include "lv2_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include "alloc_count.h"

namespace lv2host {

namespace {

// A node that frees itself.
struct Node {
    // Owned, hence the deleted copies: two owners would free the same node twice. It may be null,
    // as lilv_node_free accepts that.
    LilvNode *node;
    explicit Node(LilvNode *value) : node(value) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    operator const LilvNode *() const { return node; }
};

float number_or_nan(const LilvNode *node) {
    // Integers count as numbers too, since a plug-in's data may write a bound as 1 rather than
    // 1.0. An absent node and one that is not a number both give NaN, so callers need a single
    // test.
    if (node == nullptr || !(lilv_node_is_float(node) || lilv_node_is_int(node))) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return lilv_node_as_float(node);
}

} // namespace

// Its address is the handle inside both URID features, so it must stay put while a plug-in may
// call back. World keeps it on the heap for that.
struct World::Private {
    LilvWorld *world = nullptr;
    // The URID map the plug-ins and lilv's state code are given: each URI's number is its place
    // in uris, from 1.
    std::vector<std::string> uris;
    LV2_URID_Map map{};
    LV2_URID_Unmap unmap{};
    LV2_Feature map_feature{};
    LV2_Feature unmap_feature{};
    const LV2_Feature *features[3] = {};

    // Gives the same number for the same URI every time, adding the URI on first sight. With two
    // URIs stored, a third gets 3. Zero is never returned, as LV2 reserves it for "no URID". The
    // search is linear, which suits the small number of URIs a host meets.
    LV2_URID map_uri(const char *uri) {
        for (std::size_t i = 0; i < uris.size(); ++i) {
            if (uris[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
};

namespace {

LV2_URID map_callback(LV2_URID_Map_Handle handle, const char *uri) {
    return static_cast<World::Private *>(handle)->map_uri(uri);
}

const char *unmap_callback(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    auto &self = *static_cast<World::Private *>(handle);
    // The inverse of map_uri: URID 1 is uris[0]. Zero and numbers not handed out yet give null.
    return urid >= 1 && urid <= self.uris.size() ? self.uris[urid - 1].c_str() : nullptr;
}

} // namespace

World::World(const std::string &lv2_path) : impl_(std::make_unique<Private>()) {
    Private &p = *impl_;
    p.world = lilv_world_new();
    if (!lv2_path.empty()) {
        Node path(lilv_new_string(p.world, lv2_path.c_str()));
        // Must come before the load below, which is when lilv reads the path.
        lilv_world_set_option(p.world, LILV_OPTION_LV2_PATH, path);
    }
    lilv_world_load_all(p.world);
    p.map = {&p, map_callback};
    p.unmap = {&p, unmap_callback};
    p.map_feature = {LV2_URID__map, &p.map};
    p.unmap_feature = {LV2_URID__unmap, &p.unmap};
    p.features[0] = &p.map_feature;
    p.features[1] = &p.unmap_feature;
    // LV2 feature arrays end at a null pointer; without it a plug-in would read past the last
    // feature.
    p.features[2] = nullptr;
}

World::~World() {
    // The LilvPlugin pointers that instances hold belong to this world and die with it.
    lilv_world_free(impl_->world);
}

struct Instance::Plugin {
    // Borrowed from the world, so it is not freed here; the instance below is owned and freed by
    // ~Instance.
    const LilvPlugin *plugin = nullptr;
    LilvInstance *instance = nullptr;
};

namespace {

// Counted in 8-byte words, so the sequence has 65536 bytes for its header and events together.
constexpr std::size_t MIDI_WORDS = 8192;

LV2_Atom_Sequence *sequence(std::vector<std::uint64_t> &words) {
    return reinterpret_cast<LV2_Atom_Sequence *>(words.data());
}

} // namespace

Instance::Instance(World &world, const std::string &uri, double rate, bool offer_map)
    : world_(world), plugin_(std::make_unique<Plugin>()) {
    World::Private &w = world.impl();
    Node uri_node(lilv_new_uri(w.world, uri.c_str()));
    plugin_->plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w.world), uri_node);
    if (plugin_->plugin == nullptr) {
        throw HostError("no LV2 plug-in " + uri + " found");
    }
    const LilvPlugin *plugin = plugin_->plugin;

    Node audio(lilv_new_uri(w.world, LV2_CORE__AudioPort));
    Node control(lilv_new_uri(w.world, LV2_CORE__ControlPort));
    Node input(lilv_new_uri(w.world, LV2_CORE__InputPort));
    Node output(lilv_new_uri(w.world, LV2_CORE__OutputPort));
    Node optional(lilv_new_uri(w.world, LV2_CORE__connectionOptional));
    Node atom(lilv_new_uri(w.world, LV2_ATOM__AtomPort));
    Node midi_event(lilv_new_uri(w.world, LV2_MIDI__MidiEvent));
    Node unit(lilv_new_uri(w.world, "http://lv2plug.in/ns/extensions/units#unit"));

    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    ports_.resize(count);
    // Sized once, before any port is connected: the plug-in keeps pointers to these elements, and
    // a later resize could leave them dangling.
    values_.assign(count, 0.0f);
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        PortDescription &d = ports_[i];
        // The symbol still belongs to the port and must not be freed, whereas the name fetched
        // next is the caller's to free, hence its Node.
        d.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        Node name(lilv_port_get_name(plugin, port));
        d.name = name.node ? lilv_node_as_string(name) : "";
        const bool is_in = lilv_port_is_a(plugin, port, input);
        const bool is_out = lilv_port_is_a(plugin, port, output);
        if (lilv_port_is_a(plugin, port, audio)) {
            d.type = is_in ? PortType::audio_in : PortType::audio_out;
        } else if (lilv_port_is_a(plugin, port, control) && (is_in || is_out)) {
            d.type = is_in ? PortType::control_in : PortType::control_out;
        } else if (lilv_port_is_a(plugin, port, atom) && is_in &&
                   lilv_port_supports_event(plugin, port, midi_event)) {
            d.type = PortType::midi_in;
            if (!midi_port_) {
                midi_port_ = i;
            }
        }
        d.optional = lilv_port_has_property(plugin, port, optional);
        // An optional port of an unknown kind is left unconnected further down. A mandatory one
        // cannot be, so the plug-in is refused before it is instantiated.
        if (d.type == PortType::other && !d.optional) {
            throw HostError(uri + ": port " + d.symbol + " is of a kind this host does not run");
        }
        LilvNode *fallback = nullptr;
        LilvNode *minimum = nullptr;
        LilvNode *maximum = nullptr;
        lilv_port_get_range(plugin, port, &fallback, &minimum, &maximum);
        d.fallback = number_or_nan(fallback);
        d.minimum = number_or_nan(minimum);
        d.maximum = number_or_nan(maximum);
        lilv_node_free(fallback);
        lilv_node_free(minimum);
        lilv_node_free(maximum);
        LilvNodes *units = lilv_port_get_value(plugin, port, unit);
        LILV_FOREACH(nodes, it, units) {
            d.unit = lilv_node_as_uri(lilv_nodes_get(units, it));
        }
        lilv_nodes_free(units);
        LilvNodes *properties = lilv_port_get_properties(plugin, port);
        LILV_FOREACH(nodes, it, properties) {
            d.properties.emplace_back(lilv_node_as_uri(lilv_nodes_get(properties, it)));
        }
        lilv_nodes_free(properties);
        // Without a default the value stays at the 0 assigned above, so the plug-in is not started
        // on a NaN.
        if (d.type == PortType::control_in && !std::isnan(d.fallback)) {
            values_[i] = d.fallback;
        }
    }

    const LV2_Feature *no_features[] = {nullptr};
    plugin_->instance = lilv_plugin_instantiate(plugin, rate, offer_map ? w.features : no_features);
    if (plugin_->instance == nullptr) {
        throw HostError(uri + ": instantiate failed");
    }
    // The zero words also set the sequence's time unit to 0, which LV2 reads as audio frames,
    // matching what send_midi writes.
    midi_.assign(MIDI_WORDS, 0);
    sequence(midi_)->atom.type = w.map_uri(LV2_ATOM__Sequence);
    midi_event_ = w.map_uri(LV2_MIDI__MidiEvent);
    lv2_atom_sequence_clear(sequence(midi_));
    for (std::uint32_t i = 0; i < count; ++i) {
        const PortType type = ports_[i].type;
        if (type == PortType::control_in || type == PortType::control_out) {
            lilv_instance_connect_port(plugin_->instance, i, &values_[i]);
        } else if (type == PortType::midi_in && i == midi_port_) {
            lilv_instance_connect_port(plugin_->instance, i, midi_.data());
        } else {
            // Audio ports start unconnected and need connect() before a run, unless optional. MIDI
            // inputs after the first and optional ports of other kinds also end up here.
            lilv_instance_connect_port(plugin_->instance, i, nullptr);
        }
    }
}

Instance::~Instance() {
    if (plugin_->instance != nullptr) {
        // LV2 wants an active plug-in deactivated before its cleanup. The call does nothing if the
        // instance is not active.
        deactivate();
        lilv_instance_free(plugin_->instance);
    }
}

std::optional<std::uint32_t> Instance::find_port(const std::string &symbol) const {
    for (std::uint32_t i = 0; i < ports_.size(); ++i) {
        if (ports_[i].symbol == symbol) {
            return i;
        }
    }
    return std::nullopt;
}

std::uint32_t Instance::port(const std::string &symbol) const {
    if (auto index = find_port(symbol)) {
        return *index;
    }
    throw HostError("the plug-in has no port " + symbol);
}

namespace {

// The presets of a plug-in with their labels, loaded.
std::vector<std::pair<std::string, const LilvNode *>>
presets_of(LilvWorld *world, const LilvPlugin *plugin, LilvNodes *&related) {
    Node preset_class(lilv_new_uri(world, LV2_PRESETS__Preset));
    Node label_uri(lilv_new_uri(world, "http://www.w3.org/2000/01/rdf-schema#label"));
    related = lilv_plugin_get_related(plugin, preset_class);
    std::vector<std::pair<std::string, const LilvNode *>> out;
    LILV_FOREACH(nodes, it, related) {
        const LilvNode *preset = lilv_nodes_get(related, it);
        // A preset's details usually sit in a file of their own that is named but not yet read;
        // until it is loaded the label lookup may find nothing.
        lilv_world_load_resource(world, preset);
        Node label(lilv_world_get(world, preset, label_uri, nullptr));
        out.emplace_back(label.node ? lilv_node_as_string(label) : "", preset);
    }
    return out;
}

struct RestoreContext {
    Instance *instance;
    World::Private *world;
};

// lilv calls this for each port value in a preset. The type numbers can be compared with map_uri
// because the state was built with the same map. Each value is converted to float and stored
// through set(), so the plug-in sees it at its next run. A Bool of 1, four bytes long, becomes
// 1.0.
void set_port_value(const char *symbol, void *user_data, const void *value, std::uint32_t size,
                    std::uint32_t type) {
    auto &context = *static_cast<RestoreContext *>(user_data);
    World::Private &w = *context.world;
    float number = 0.0f;
    if (type == w.map_uri(LV2_ATOM__Float) && size == sizeof(float)) {
        // Copied bytewise, as the value pointer carries no promise of alignment.
        std::memcpy(&number, value, sizeof number);
    } else if (type == w.map_uri(LV2_ATOM__Double) && size == sizeof(double)) {
        double d;
        std::memcpy(&d, value, sizeof d);
        number = static_cast<float>(d);
    } else if ((type == w.map_uri(LV2_ATOM__Int) || type == w.map_uri(LV2_ATOM__Bool)) &&
               size == sizeof(std::int32_t)) {
        std::int32_t i;
        std::memcpy(&i, value, sizeof i);
        number = static_cast<float>(i);
    } else {
        throw HostError(std::string("preset value of port ") + symbol + " is of an unknown type");
    }
    context.instance->set(symbol, number);
}

} // namespace

std::vector<std::string> Instance::preset_labels() const {
    LilvNodes *related = nullptr;
    std::vector<std::string> labels;
    for (const auto &preset : presets_of(world_.impl().world, plugin_->plugin, related)) {
        labels.push_back(preset.first);
    }
    lilv_nodes_free(related);
    std::sort(labels.begin(), labels.end());
    return labels;
}

void Instance::apply_preset(const std::string &label) {
    World::Private &w = world_.impl();
    LilvNodes *related = nullptr;
    const LilvNode *found = nullptr;
    for (const auto &preset : presets_of(w.world, plugin_->plugin, related)) {
        if (preset.first == label) {
            // The loop goes on after a match, so of several presets sharing a label the last one
            // is applied.
            found = preset.second;
        }
    }
    // Built before related is freed, because found points into it. Null stands for both an unknown
    // label and a preset lilv could not load.
    LilvState *state = found ? lilv_state_new_from_world(w.world, &w.map, found) : nullptr;
    lilv_nodes_free(related);
    if (state == nullptr) {
        throw HostError("no preset " + label);
    }
    RestoreContext context{this, &w};
    lilv_state_restore(state, plugin_->instance, set_port_value, &context, 0, w.features);
    lilv_state_free(state);
}

void Instance::connect(std::uint32_t index, float *buffer) {
    // The plug-in keeps the pointer until the next connection, so the buffer has to live through
    // every run made in between. Giving a control port's index here would detach it from the value
    // control() returns.
    lilv_instance_connect_port(plugin_->instance, index, buffer);
}

void Instance::send_midi(std::uint32_t frame, const std::uint8_t *bytes, std::size_t size) {
    if (!midi_port_) {
        throw HostError("the plug-in has no MIDI input");
    }
    // Equal frames are allowed, so a chord can share one: 10, 10, 12 passes, while 10 then 9
    // throws. LV2 requires a sequence to be in time order.
    if (frame < midi_last_) {
        throw HostError("MIDI messages out of order within a run");
    }
    LV2_Atom_Sequence *seq = sequence(midi_);
    // The header and the message, as one event, padded to the next 8 bytes.
    const std::size_t used = sizeof(LV2_Atom) + seq->atom.size;
    const std::size_t needed = sizeof(LV2_Atom_Event) + lv2_atom_pad_size(size);
    if (used + needed > midi_.size() * sizeof(std::uint64_t)) {
        throw HostError("too many MIDI messages in one run");
    }
    auto *event = reinterpret_cast<LV2_Atom_Event *>(reinterpret_cast<char *>(seq) + used);
    event->time.frames = frame;
    // The true length, without padding. Only the sequence's size below grows by the padded amount,
    // keeping the next event on an 8-byte boundary.
    event->body.size = static_cast<std::uint32_t>(size);
    event->body.type = midi_event_;
    std::memcpy(event + 1, bytes, size);
    seq->atom.size += static_cast<std::uint32_t>(needed);
    midi_last_ = frame;
}

void Instance::activate() {
    // The flag keeps activate and deactivate strictly paired, so repeated calls from a host loop
    // do not reach the plug-in.
    if (!active_) {
        lilv_instance_activate(plugin_->instance);
        active_ = true;
    }
}

void Instance::deactivate() {
    if (active_) {
        lilv_instance_deactivate(plugin_->instance);
        active_ = false;
    }
}

namespace {

// With SV_LV2_HOST_MARK_RUNS in the environment, each run() is framed by two system calls that
// nothing else in the host makes, getppid before and getpid after, so that a trace of the host
// shows every system call the plug-in makes inside run().
bool marking_runs() {
    // Read once, at the first run of the process; changing the variable later has no effect.
    static const bool marking = std::getenv("SV_LV2_HOST_MARK_RUNS") != nullptr;
    return marking;
}

double thread_seconds() {
    // Counts the calling thread alone: work a plug-in does on threads of its own does not show up
    // here. 2 s and 500000000 ns give 2.5.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

} // namespace

void Instance::run(std::uint32_t frames) {
    using Clock = std::chrono::steady_clock;
    const double cpu_start = thread_seconds();
    const Clock::time_point start = Clock::now();
    // Counting begins after both clocks are read and ends before the queue is cleared and the
    // statistics are updated.
    alloc_count::begin();
    const bool marking = marking_runs();
    if (marking) {
        // Made through syscall() so that it is sure to enter the kernel and appear in the trace;
        // the result is not needed.
        syscall(SYS_getppid);
    }
    lilv_instance_run(plugin_->instance, frames);
    if (marking) {
        syscall(SYS_getpid);
    }
    const std::uint64_t calls = alloc_count::end();
    // The messages were for this run only. Left in place, they would play again in the next one,
    // and the old last frame would make send_midi reject early frames.
    lv2_atom_sequence_clear(sequence(midi_));
    midi_last_ = 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = thread_seconds() - cpu_start;
    // Totals add up over the instance's life, while the two slowest figures keep a maximum. Runs
    // taking 2 ms and 5 ms leave seconds at 0.007 and slowest at 0.005.
    stats_.runs += 1;
    stats_.frames += frames;
    stats_.seconds += seconds;
    stats_.slowest = std::max(stats_.slowest, seconds);
    stats_.cpu_seconds += cpu;
    stats_.cpu_slowest = std::max(stats_.cpu_slowest, cpu);
    stats_.allocations += calls;
}

std::vector<float> read_sound(const std::string &path, std::uint32_t &rate) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With no file handle to ask, libsndfile reports the error of the last failed open.
        throw HostError("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    rate = static_cast<std::uint32_t>(info.samplerate);
    // libsndfile interleaves channels, so the buffer holds frames times channels: 3 stereo frames
    // take 6 floats.
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    // Sized by the frames actually read, so a file that ends early yields a shorter result rather
    // than trailing zeros.
    std::vector<float> samples(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Steps over the other channels: in stereo, sample 2 comes from frames[4].
        samples[i] = frames[i * info.channels];
    }
    return samples;
}

void write_sound(const std::string &path, const std::vector<float> &samples, std::uint32_t rate) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw HostError("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    const sf_count_t count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), count) == count;
    // Closing comes first in the test, so the file is closed even after a short write. Its result
    // matters as well, since an error may surface only when the file is finished off.
    if (sf_close(file) != 0 || !written) {
        throw HostError("cannot write " + path);
    }
}

} // namespace lv2host

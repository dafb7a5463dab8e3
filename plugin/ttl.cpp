// Writes the LV2 bundle's description from the port table and the engine's presets:
// manifest.ttl, sorvenda.ttl (the plug-in and its ports) and presets.ttl.
//
// Usage: sv_lv2_ttl DIRECTORY BINARY VERSION
//   BINARY   the plug-in's file name inside the bundle (sorvenda.so)
//   VERSION  the program's version, MAJOR.MINOR, given as the plug-in's minor and micro version
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ports.h"
#include "settings.h"

namespace {

using namespace plugin;

// Names the project in sorvenda.ttl twice, where it is described and where the plug-in refers to
// it; the two must be the same for the link to hold.
constexpr const char *PROJECT_URI = "urn:sorvenda:project";

// Written at the head of each of the three files, since a Turtle prefix holds only in the document
// that declares it. A term from a new vocabulary needs its prefix added here, or the file that
// uses it no longer parses.
constexpr const char *PREFIXES = R"(@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix midi: <http://lv2plug.in/ns/ext/midi#> .
@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid: <http://lv2plug.in/ns/ext/urid#> .

)";

// Ends the program with status 1, which tells the calling build that the bundle is not complete;
// files begun by then stay on disk. std::exit does not unwind the stack, so this can also be
// called from File's destructor, where an exception would terminate the program.
[[noreturn]] void fail(const std::string &message) {
    std::fprintf(stderr, "sv_lv2_ttl: %s\n", message.c_str());
    std::exit(1);
}

// The shortest decimal that reads back as value, always with a decimal point, so that Turtle
// takes it as a number with a fraction rather than an integer.
std::string number(float value) {
    char text[32];
    // to_chars ignores the locale, so the decimal sign is a point everywhere, and it writes no
    // terminating zero, so the string is built from the end it returns. 30 comes out as "30" and
    // becomes "30.0"; 0.5 stays as it is, and so does a form with an exponent, which Turtle
    // already reads as a double.
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) {
        out += ".0";
    }
    return out;
}

// A Turtle string literal; the texts are the program's own, so only quotes and backslashes
// need escaping.
std::string literal(const char *text) {
    // The text must not be null, so port_text tests a port's comment first. It must not hold a
    // line break either, which this quoted form of a Turtle string does not allow.
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\') {
            out += '\\';
        }
        out += *c;
    }
    return out + "\"";
}

// Gives the unit's name in the LV2 units vocabulary, where percent is "pc". Null means the port
// has no unit, and port_text then leaves the line out.
const char *unit_name(Unit unit) {
    switch (unit) {
    case Unit::ms:
        return "ms";
    case Unit::percent:
        return "pc";
    case Unit::hz:
        return "hz";
    case Unit::db:
        return "db";
    case Unit::frame:
        return "frame";
    case Unit::none:
        break;
    }
    return nullptr;
}

// An output file that is open for as long as the object lives: the constructor ends the program if
// it cannot open it, so the other members need no null test. Copying is deleted because two
// objects would close the same handle.
class File {
public:
    File(const std::string &directory, const char *name) : path_(directory + "/" + name) {
        file_ = std::fopen(path_.c_str(), "w");
        if (file_ == nullptr) {
            fail("cannot write " + path_);
        }
    }
    ~File() {
        // Closing writes out what is still buffered, so a failure such as a full disk may first
        // show here.
        if (std::fclose(file_) != 0) {
            fail("cannot write " + path_);
        }
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Returns the file itself so that writes can be chained. Plain C strings convert to
    // std::string on the way in, so a null pointer must not be passed; numbers have to go through
    // number or std::to_string.
    File &operator<<(const std::string &text) {
        std::fputs(text.c_str(), file_);
        return *this;
    }

private:
    std::string path_;
    std::FILE *file_;
};

// Both the manifest and presets.ttl take a preset's subject from here, as the host joins the two
// entries by this URI. The name goes in unescaped, so it must hold only characters a URI may have,
// and no space.
std::string preset_uri(const VocoderPreset &preset) {
    return std::string("<") + PRESET_URI_PREFIX + preset.name + ">";
}

// The manifest is what a host reads first: it says only that the plug-in and its presets exist and
// points with rdfs:seeAlso to the files that describe them. Those file names must match the ones
// write_plugin and write_presets open.
void write_manifest(const std::string &directory, const std::string &binary) {
    File out(directory, "manifest.ttl");
    const std::string plugin = std::string("<") + PLUGIN_URI + ">";
    out << PREFIXES;
    out << plugin << "\n    a lv2:Plugin ;\n    lv2:binary <" << binary
        << "> ;\n    rdfs:seeAlso <sorvenda.ttl> .\n";
    // The engine's presets serve here without plugin_preset, since only the name is used and
    // plugin_preset leaves that unchanged.
    for (const VocoderPreset &preset : vocode_presets()) {
        out << "\n"
            << preset_uri(preset) << "\n    a pset:Preset ;\n    lv2:appliesTo " << plugin
            << " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    }
}

// Builds one port as a blank node in brackets. Each property is added as a line ending in " ;", so
// optional ones can come and go without any thought for which is last; the end of the function
// mends the final one. The comma or full stop after the bracket is the caller's.
std::string port_text(std::uint32_t index, const PortInfo &port) {
    std::string out = "    [\n        a ";
    switch (port.kind) {
    case PortKind::audio_in:
        out += "lv2:InputPort, lv2:AudioPort";
        break;
    case PortKind::audio_out:
        out += "lv2:OutputPort, lv2:AudioPort";
        break;
    case PortKind::control_in:
        out += "lv2:InputPort, lv2:ControlPort";
        break;
    case PortKind::control_out:
        out += "lv2:OutputPort, lv2:ControlPort";
        break;
    case PortKind::midi_in:
        out += "lv2:InputPort, atom:AtomPort";
        break;
    }
    // The index is the row's place in the table, the same number the plug-in uses as Port.
    out += " ;\n        lv2:index " + std::to_string(index) + " ;\n        lv2:symbol " +
           literal(port.symbol) + " ;\n        lv2:name " + literal(port.name) + " ;\n";
    if (port.comment != nullptr) {
        out += "        rdfs:comment " + literal(port.comment) + " ;\n";
    }
    // The group names must match those write_plugin declares. The carrier joins no group: it is
    // marked as a side chain by its property instead.
    if (index == PORT_MODULATOR) {
        out += std::string("        pg:group <") + PLUGIN_URI +
               "#main_in> ;\n        lv2:designation pg:center ;\n";
    } else if (index == PORT_OUTPUT) {
        out += std::string("        pg:group <") + PLUGIN_URI +
               "#main_out> ;\n        lv2:designation pg:center ;\n";
    }
    if (port.kind == PortKind::midi_in) {
        out += "        atom:bufferType atom:Sequence ;\n        atom:supports midi:MidiEvent ;\n";
    }
    const bool control = port.kind == PortKind::control_in || port.kind == PortKind::control_out;
    if (control) {
        // A default is a starting value for the host to set, so the latency, which the plug-in
        // writes itself, gets only its range.
        if (port.kind == PortKind::control_in) {
            out += "        lv2:default " + number(port.fallback) + " ;\n";
        }
        out += "        lv2:minimum " + number(port.minimum) + " ;\n        lv2:maximum " +
               number(port.maximum) + " ;\n";
    }
    if (const char *unit = unit_name(port.unit)) {
        out += std::string("        units:unit units:") + unit + " ;\n";
    }
    // One flag may give several values: the latency's text holds two, parted by a comma, which
    // Turtle reads as two objects of the same property.
    constexpr struct {
        std::uint32_t flag;
        const char *text;
    } PROPERTIES[] = {
        {PROPERTY_INTEGER, "lv2:integer"},
        {PROPERTY_TOGGLED, "lv2:toggled"},
        {PROPERTY_ENUMERATION, "lv2:enumeration"},
        {PROPERTY_SIDE_CHAIN, "lv2:isSideChain"},
        {PROPERTY_OPTIONAL, "lv2:connectionOptional"},
        {PROPERTY_LATENCY, "lv2:reportsLatency, pprops:notOnGUI"},
        {PROPERTY_LOGARITHMIC, "pprops:logarithmic"},
        {PROPERTY_ARTIFACTS, "pprops:causesArtifacts"},
    };
    for (const auto &property : PROPERTIES) {
        // A port gets one line for each flag it has: the window length, integer and causing
        // artifacts, gets two.
        if ((port.properties & property.flag) != 0u) {
            out += std::string("        lv2:portProperty ") + property.text + " ;\n";
        }
    }
    if ((port.properties & PROPERTY_LATENCY) != 0u) {
        out += "        lv2:designation lv2:latency ;\n";
    }
    // For an enumeration these are its choices; for the gate, the low frequency and the voices,
    // the name of one special value.
    for (const ScalePoint &point : port.points) {
        out += "        lv2:scalePoint [ rdfs:label " + literal(point.label) + " ; rdf:value " +
               number(point.value) + " ] ;\n";
    }
    // Every line so far ends in " ;": the last one closes the port instead.
    out.resize(out.size() - 3);
    // The cut of three characters matches " ;" and the line break exactly. A line added above with
    // another ending would lose part of its text here.
    return out + "\n    ]";
}

// Writes the project, then the two port groups, then the plug-in with its ports. The version's two
// parts go to LV2's minor and micro numbers, so 1.4 becomes minorVersion 1 and microVersion 4.
void write_plugin(const std::string &directory, int major, int minor) {
    File out(directory, "sorvenda.ttl");
    const std::string plugin = PLUGIN_URI;
    out << PREFIXES;
    out << "<" << PROJECT_URI << ">\n    a doap:Project ;\n    doap:name \"Sorvenda\" ;\n"
        << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
        << "    doap:maintainer [ foaf:name \"the Sorvenda developers\" ] .\n\n";
    out << "<" << plugin << "#main_in>\n    a pg:InputGroup, pg:MonoGroup ;\n"
        << "    lv2:symbol \"main_in\" ;\n    rdfs:label \"Main input\" .\n\n";
    out << "<" << plugin << "#main_out>\n    a pg:OutputGroup, pg:MonoGroup ;\n"
        << "    lv2:symbol \"main_out\" ;\n    rdfs:label \"Main output\" .\n\n";
    out << "<" << plugin << ">\n    a lv2:Plugin, lv2:SpectralPlugin ;\n"
        << "    lv2:project <" << PROJECT_URI << "> ;\n"
        << "    doap:name \"Sorvenda Vocoder\" ;\n"
        << "    doap:shortdesc \"Channel vocoder\" ;\n"
        << "    rdfs:comment \"A channel vocoder: the modulator's band levels, window by window, "
           "imposed on the carrier.\" ;\n"
        << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
        << "    lv2:minorVersion " << std::to_string(major) << " ;\n    lv2:microVersion "
        << std::to_string(minor) << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
        // Without a URID map no MIDI message can be told from another atom: the plug-in runs
        // all the same, its notes then silent.
        << "    lv2:optionalFeature urid:map ;\n"
        << "    pg:mainInput <" << plugin << "#main_in> ;\n"
        << "    pg:mainOutput <" << plugin << "#main_out> ;\n"
        << "    lv2:port\n";
    const auto table = ports();
    for (std::uint32_t index = 0; index < table.size(); ++index) {
        // The ports form one list: a comma follows each but the last, whose full stop ends the
        // whole statement about the plug-in.
        out << port_text(index, table[index]) << (index + 1 < table.size() ? " ,\n" : " .\n");
    }
}

// The settings a preset gives through the ports must be the preset's own.
bool same_settings(const VocoderSettings &a, const VocoderSettings &b) {
    const VocoderShaping &x = a.shaping;
    const VocoderShaping &y = b.shaping;
    bool same =
        a.window_ms == b.window_ms && a.overlap_percent == b.overlap_percent &&
        a.band_count == b.band_count && a.volume == b.volume && a.normalize == b.normalize &&
        x.band_spacing == y.band_spacing && x.low_hz == y.low_hz && x.high_hz == y.high_hz &&
        x.analysis_window == y.analysis_window && x.noise == y.noise && x.gate == y.gate &&
        (!x.gate || x.gate_db == y.gate_db) && x.synth_wave == y.synth_wave &&
        x.synth_voices == y.synth_voices && x.notes == y.notes &&
        (!x.notes || (x.notes_wave == y.notes_wave && x.notes_channels == y.notes_channels));
    // Runs only if all else is equal, the voice counts included, so one count bounds both arrays.
    for (std::uint32_t i = 0; same && i < x.synth_voices; ++i) {
        same = x.synth_hz[i] == y.synth_hz[i];
    }
    return same;
}

// Turns each preset into port values and reads them back before writing it, so a preset the ports
// cannot express stops the program rather than sounding different in the plug-in.
void write_presets(const std::string &directory) {
    File out(directory, "presets.ttl");
    out << PREFIXES;
    for (const VocoderPreset &engine_preset : vocode_presets()) {
        const VocoderPreset preset = plugin_preset(engine_preset);
        const VocoderSettings &settings = preset.settings;
        // ports_from_settings would drop the voices beyond the ports, and the comparison below
        // would then fail without saying why; testing first gives the reason.
        if (settings.shaping.synth_voices > VOICE_PORTS) {
            fail(std::string("preset ") + preset.name + " has more voices than the plug-in's " +
                 std::to_string(VOICE_PORTS) + " voice ports");
        }
        float values[PORT_COUNT];
        ports_from_settings(settings, values);
        if (!same_settings(settings_from_ports(values), settings)) {
            fail(std::string("the ports do not hold preset ") + preset.name);
        }
        out << preset_uri(preset) << "\n    a pset:Preset ;\n    lv2:appliesTo <" << PLUGIN_URI
            << "> ;\n    rdfs:label " << literal(preset.name) << " ;\n    rdfs:comment "
            << literal(preset.summary) << " ;\n    lv2:port";
        // The separator goes before each entry and hangs on this flag, not on the index: the first
        // ports are audio and are skipped, so the first one written is the window length, at index
        // 3.
        bool first = true;
        for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
            // A preset can set only what the host controls, so audio, MIDI and the latency output
            // are passed over.
            if (ports()[port].kind != PortKind::control_in) {
                continue;
            }
            out << (first ? " " : " , ") << "[\n        lv2:symbol "
                << literal(ports()[port].symbol) << " ;\n        pset:value "
                << number(values[port]) << "\n    ]";
            first = false;
        }
        out << " .\n\n";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fail("usage: sv_lv2_ttl DIRECTORY BINARY VERSION");
    }
    int major = 0;
    int minor = 0;
    // Both numbers must be read: "1.4" gives 1 and 4, while "2" gives one number and fails. This
    // comes before any file is opened, so a bad version leaves the directory as it was.
    if (std::sscanf(argv[3], "%d.%d", &major, &minor) != 2) {
        fail(std::string("not a MAJOR.MINOR version: ") + argv[3]);
    }
    // The directory must already exist, as opening a file does not create it. Each call closes its
    // file before the next begins, and none reads what another wrote.
    write_manifest(argv[1], argv[2]);
    write_plugin(argv[1], major, minor);
    write_presets(argv[1]);
    return 0;
}

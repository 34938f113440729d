// Writes the bundle's Turtle files from the port table, the designer's presets (the
// voicings) and a folder of preset files (the factory presets):
//   manifest.ttl  the two plugins and the factory presets, each pointing at its file
//   wahkern.ttl   the plugins: who makes them under which licence, the stereo plugin's
//                 input and output pairs, ports with ranges, defaults, units, enumerations
//   presets.ttl   one preset per preset file and plugin, on the voicing of its name
// Run at build time: write_turtle OUTPUT_DIR BINARY_FILE_NAME PRESET_FILE_DIR. Refuses
// (exit 1, naming the file) a preset file that does not read, that names no voicing, or
// whose control values would not give back its settings exactly or lie outside a
// port's range. Each file is written whole or not at all.
#include "wah_voicing.h"

#include <wahkern/host/preset_file.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wahkern::lv2 {
namespace {

const char* kPrefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
                        "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                        "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                        "@prefix work:  <http://lv2plug.in/ns/ext/worker#> .\n\n";

// One row gives a plugin its description, its manifest entry and its own copy of the presets.
// `channels` must be 1 or 2: it feeds PortLayout, and 2 is what turns on the left/right symbols,
// the stereo groups and the detector_mix port.
struct Plugin {
    const char* uri;
    const char* name;
    const char* comment;
    std::uint32_t channels;
};

const Plugin kPlugins[] = {
    {kMonoUri, "wahkern Wah (mono)", "Guitar wah-wah: a swept resonant filter moved by a pedal or by the playing level",
     1},
    {kStereoUri, "wahkern Wah (stereo)",
     "Guitar wah-wah for two channels: one sweep, moved by a pedal or by the level of both, filters each channel", 2},
};

// A Turtle number: a decimal with a point, or a double with an exponent; never a
// locale's comma.
std::string number(double value)
{
    // The first format stays below 1e9 and the second has nine digits, so 64 bytes leave ample
    // room. Nine significant digits bring a float back exactly: 0.1f is written 0.100000001 and
    // reads back as the same float. The point comes from the C locale a program starts in, so main
    // must not set another.
    char text[64];
    if (value == std::floor(value) && std::fabs(value) < 1e9) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else {
        std::snprintf(text, sizeof text, "%.9g", value);
        // %.9g drops the point when rounding gives a whole number: 123456789.4 prints as
        // 123456789, which Turtle would read as an integer. Text such as 1e+09 is already a double
        // and stays as it is.
        if (!std::strpbrk(text, ".e")) std::strcat(text, ".0");
    }
    return text;
}

// Escapes the two characters that would end or alter a short Turtle string; UTF-8 text passes
// through intact, as its multibyte characters contain neither byte. The text must be a single
// line, since this string form cannot hold a raw line break.
std::string quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

// Raises a first letter from a to z and leaves other text, the empty string included, as it was.
std::string label(const std::string& name)
{
    std::string l = name;
    if (!l.empty() && l[0] >= 'a' && l[0] <= 'z') l[0] = char(l[0] - 'a' + 'A');
    return l;
}

// A factory preset's URI: the plugin's and the preset's name (as since the first release).
std::string preset_uri(const Plugin& plugin, const std::string& name)
{
    return std::string(plugin.uri) + ":preset:" + name;
}

const char* unit_uri(Unit u)
{
    switch (u) {
    case Unit::hz:
        return "units:hz";
    case Unit::db:
        return "units:db";
    case Unit::ms:
        return "units:ms";
    case Unit::coefficient:
        return "units:coef";
    case Unit::none:
        break;
    }
    return nullptr;
}

// The stereo plugin's two port groups: its main input and output pairs.
std::string group_uri(bool input)
{
    return std::string(kStereoUri) + (input ? "#in" : "#out");
}

// Only audio ports are grouped (see wah_ports.h: GStreamer takes a grouped port for a
// channel of its pads).
void write_groups(std::ostream& o)
{
    o << "<" << group_uri(true) << ">\n    a pg:StereoGroup , pg:InputGroup ;\n"
      << "    lv2:symbol \"in\" ;\n    rdfs:label \"Input\" .\n\n"
      << "<" << group_uri(false) << ">\n    a pg:StereoGroup , pg:OutputGroup ;\n"
      << "    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" ;\n    pg:source <" << group_uri(true) << "> .\n\n";
}

// Mono symbols are `in` and `out`; stereo ones are `in_l`, `in_r`, `out_l` and `out_r`. The
// closing bracket has no separator after it, since the caller knows whether another port follows.
void write_audio_port(std::ostream& o, std::uint32_t index, bool input, std::uint32_t channel, std::uint32_t channels)
{
    static const char* const sides[] = {"l", "r"};
    static const char* const side_names[] = {"Left", "Right"};
    std::string symbol = input ? "in" : "out";
    std::string name = input ? "In" : "Out";
    if (channels == 2) {
        symbol += std::string("_") + sides[channel];
        name = std::string(side_names[channel]) + " " + (input ? "in" : "out");
    }
    o << "    [\n        a lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(symbol) << " ;\n"
      << "        lv2:name " << quoted(name) << " ;\n";
    if (channels == 2) {
        o << "        pg:group <" << group_uri(input) << "> ;\n"
          << "        lv2:designation " << (channel == 0 ? "pg:left" : "pg:right") << " ;\n";
    }
    o << "    ]";
}

// One control input. `which` is the entry of kControls it is, or none for a port after
// the position output.
void write_control_port(std::ostream& o, std::uint32_t index, const ControlPort& p, std::optional<Control> which,
                        float default_value, int voicings)
{
    const float maximum = which == kVoicing ? float(voicings - 1) : p.maximum;
    o << "    [\n        a lv2:ControlPort , lv2:InputPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(p.symbol) << " ;\n"
      << "        lv2:name " << quoted(p.name) << " ;\n"
      << "        rdfs:comment " << quoted(p.comment) << " ;\n"
      << "        lv2:default " << number(default_value) << " ;\n"
      << "        lv2:minimum " << number(p.minimum) << " ;\n"
      << "        lv2:maximum " << number(maximum) << " ;\n";
    if (which == kEnabled) o << "        lv2:designation lv2:enabled ;\n";
    if (const char* unit = unit_uri(p.unit)) o << "        units:unit " << unit << " ;\n";
    switch (p.kind) {
    case Kind::integer:
        o << "        lv2:portProperty lv2:integer ;\n";
        break;
    case Kind::logarithmic:
        o << "        lv2:portProperty pprop:logarithmic ;\n";
        break;
    // A toggle is declared as the choice Off / On, not lv2:toggled: GStreamer makes a
    // toggled port a boolean property that starts false whatever its default, which
    // would leave Enabled off in every pipeline that does not name it.
    case Kind::toggle:
    case Kind::enumeration: {
        o << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        o << "        lv2:scalePoint";
        const int count = which == kVoicing ? voicings : 2;
        for (int i = 0; i < count; ++i) {
            const std::string l = which == kVoicing        ? label(presets()[std::size_t(i)].name)
                                  : p.kind == Kind::toggle ? kToggleLabels[i]
                                                           : kModeLabels[i];
            o << (i ? " ,\n            " : " ") << "[ rdfs:label " << quoted(l) << " ; rdf:value " << i << " ]";
        }
        o << " ;\n";
        break;
    }
    case Kind::continuous:
        break;
    }
    o << "    ]";
}

// Who makes the plugins, under which licence, and which release this is.
void write_project(std::ostream& o)
{
    // Every property ends in a semicolon, as this text sits in the middle of the plugin's
    // description. WAHKERN_VERSION must be a string literal, because it is joined to the literals
    // beside it.
    o << "    doap:license <https://spdx.org/licenses/MIT> ;\n"
      << "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name \"The wahkern developers\"\n    ] ;\n"
      << "    doap:release [\n        doap:revision \"" WAHKERN_VERSION "\"\n    ] ;\n";
}

void write_plugin(std::ostream& o, const Plugin& plugin, const ControlValues& defaults, int voicings)
{
    const PortLayout layout{plugin.channels};
    o << "<" << plugin.uri << ">\n"
      << "    a lv2:Plugin , lv2:FilterPlugin , doap:Project ;\n"
      << "    doap:name " << quoted(plugin.name) << " ;\n"
      << "    rdfs:comment " << quoted(plugin.comment) << " ;\n"
      << "    lv2:minorVersion " << WAHKERN_LV2_MINOR << " ;\n"
      << "    lv2:microVersion " << WAHKERN_LV2_MICRO << " ;\n";
    write_project(o);
    // Optional features do not stop a host that lacks them from loading the plugin.
    o << "    lv2:optionalFeature lv2:hardRTCapable , work:schedule , urid:map ;\n"
      << "    lv2:extensionData work:interface ;\n";
    if (plugin.channels == 2) {
        o << "    pg:mainInput <" << group_uri(true) << "> ;\n    pg:mainOutput <" << group_uri(false) << "> ;\n";
    }
    o << "    lv2:port\n";
    // `index` counts through all the ports and has to arrive at the numbers PortLayout gives.
    // Mono: input 0, output 1, controls 2 to 13, position 14, MIDI 15, Pedal CC 16. Stereo: inputs
    // 0 and 1, outputs 2 and 3, controls 4 to 16, position 17, MIDI 18, Pedal CC 19.
    std::uint32_t index = 0;
    for (std::uint32_t c = 0; c < plugin.channels; ++c, ++index) {
        write_audio_port(o, index, true, c, plugin.channels);
        o << " ,\n";
    }
    for (std::uint32_t c = 0; c < plugin.channels; ++c, ++index) {
        write_audio_port(o, index, false, c, plugin.channels);
        o << " ,\n";
    }
    // The mono plugin stops one control short, which drops detector_mix because it is the last
    // entry before kControlCount.
    for (std::uint32_t i = 0; i < layout.control_count(); ++i, ++index) {
        write_control_port(o, index, kControls[i], Control(i), defaults[i], voicings);
        o << " ,\n";
    }
    // Being an output, this port is not in kControls and declares no default.
    o << "    [\n        a lv2:ControlPort , lv2:OutputPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(kPositionSymbol) << " ;\n"
      << "        lv2:name \"Position\" ;\n"
      << "        rdfs:comment \"Where the sweep is: heel (0) to toe (1)\" ;\n"
      << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n        units:unit units:coef ;\n    ] ,\n";
    ++index;
    // The port may be left unconnected, so hosts without MIDI can still run the plugin.
    o << "    [\n        a lv2:InputPort , atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports midi:MidiEvent ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(kMidiSymbol) << " ;\n"
      << "        lv2:name \"MIDI in\" ;\n"
      << "        rdfs:comment \"An expression pedal's controller moves the pedal (see Pedal CC)\" ;\n    ] ,\n";
    ++index;
    write_control_port(o, index, kPedalCcPort, std::nullopt, kDefaultPedalCc, voicings);
    // The last port has no comma after it; the full stop ends the whole plugin description.
    o << " .\n\n";
}

// A factory preset: a preset file, and the voicing of the same name it plays on.
struct FactoryPreset {
    std::string path;
    PresetFile file;
    int voicing;
};

// Throws unless the preset's control values lie within the ports' ranges and give back
// its settings exactly: those the controls carry (each named when one would not
// survive a single-precision port), and every other one, which must be the voicing's.
void check_preset(const FactoryPreset& preset)
{
    const std::string& name = preset.path;
    const WahSettings& want = preset.file.settings;
    const ControlValues v = controls_for(want, preset.voicing);
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        if (clamp_for_plugin(Control(i), v[i], v[i], voicing_count()) != v[i]) {
            throw std::runtime_error(name + ": " + kControls[i].symbol + " = " + number(v[i]) +
                                     " is outside the port's range");
        }
    }
    const WahSettings got = settings_for(v, presets()[std::size_t(preset.voicing)].settings, want.sample_rate);
    const std::pair<const char*, bool> fields[] = {
        {"pedal", got.pedal == want.pedal},
        {"low_hz", got.low_hz == want.low_hz},
        {"high_hz", got.high_hz == want.high_hz},
        {"q", got.q.low == want.q.low && got.q.high == want.q.high},
        {"sensitivity", got.sensitivity_db == want.sensitivity_db},
        {"attack", got.attack_ms == want.attack_ms},
        {"release", got.release_ms == want.release_ms},
        {"level", got.output_gain_db == want.output_gain_db},
        {"detector_mix", got.detector_mix == want.detector_mix},
        {"mode", got.mode == want.mode},
    };
    for (const auto& [field, same] : fields) {
        if (!same)
            throw std::runtime_error(name + ": " + field +
                                     " does not survive a control port (single precision) unchanged");
    }
    // The text of a preset holds every setting: equal texts, equal settings.
    if (preset_text({preset.file.name, got}) != preset_text({preset.file.name, want})) {
        throw std::runtime_error(name +
                                 ": a setting no control carries (the part mixes, the detector band, the "
                                 "envelope's range, the taper, bypass) differs from voicing " +
                                 presets()[std::size_t(preset.voicing)].name + "'s");
    }
}

// Every preset file (*.json) in `dir`, each on the voicing of its name, in the voicings'
// order. Refused: a file that does not read, a name that is no voicing's, a voicing
// with two files.
std::vector<FactoryPreset> read_factory_presets(const std::string& dir)
{
    std::vector<FactoryPreset> list;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        const std::string path = entry.path().string();
        PresetFile file = read_preset_file(path);
        int voicing = -1;
        for (int i = 0; i < voicing_count(); ++i) {
            if (presets()[std::size_t(i)].name == file.name) voicing = i;
        }
        if (voicing < 0) throw std::runtime_error(path + ": name = \"" + file.name + "\" is no voicing's");
        for (const FactoryPreset& other : list) {
            if (other.voicing == voicing)
                throw std::runtime_error(path + ": " + other.path + " is preset " + file.name + " too");
        }
        list.push_back({path, std::move(file), voicing});
    }
    std::sort(list.begin(), list.end(),
              [](const FactoryPreset& a, const FactoryPreset& b) { return a.voicing < b.voicing; });
    return list;
}

void write_preset(std::ostream& o, const Plugin& plugin, const FactoryPreset& preset)
{
    const ControlValues v = controls_for(preset.file.settings, preset.voicing);
    const PortLayout layout{plugin.channels};
    o << "<" << preset_uri(plugin, preset.file.name) << ">\n"
      << "    a pset:Preset ;\n"
      << "    lv2:appliesTo <" << plugin.uri << "> ;\n"
      << "    rdfs:label " << quoted(label(preset.file.name)) << " ;\n"
      << "    rdfs:comment " << quoted(presets()[std::size_t(preset.voicing)].description) << " ;\n"
      << "    lv2:port";
    for (std::uint32_t i = 0; i < layout.control_count(); ++i) {
        if (i == kEnabled) continue;  // a preset does not switch the plugin off
        o << (i > 1 ? " ,\n        " : " ") << "[ lv2:symbol " << quoted(kControls[i].symbol) << " ; pset:value "
          << number(v[i]) << " ]";
    }
    o << " .\n\n";
}

// Writes `text` to `path` whole or not at all: into a temporary file beside it, which
// then replaces it.
void write_file(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".writing";
    {
        std::ofstream f(temporary, std::ios::binary | std::ios::trunc);
        f << text;
        f.close();
        if (!f) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot replace " + path + ": " + error.message());
    }
}

}  // namespace
}  // namespace wahkern::lv2

int main(int argc, char** argv)
{
    using namespace wahkern::lv2;
    if (argc != 4) {
        std::fprintf(stderr, "usage: write_turtle OUTPUT_DIR BINARY_FILE_NAME PRESET_FILE_DIR\n");
        return 2;
    }
    try {
        const std::string dir = argv[1], binary = argv[2];
        const int voicings = voicing_count();
        if (voicings == 0) throw std::runtime_error("the designer has no presets");
        const std::vector<FactoryPreset> factory = read_factory_presets(argv[3]);
        for (const FactoryPreset& preset : factory)
            check_preset(preset);
        const ControlValues defaults = controls_for(wahkern::presets().front().settings, 0);

        std::ostringstream manifest, plugins, presets;
        manifest << kPrefixes;
        plugins << kPrefixes;
        presets << kPrefixes;
        write_groups(plugins);
        for (const Plugin& p : kPlugins) {
            manifest << "<" << p.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
                     << "> ;\n    rdfs:seeAlso <wahkern.ttl> .\n\n";
            write_plugin(plugins, p, defaults, voicings);
            for (const FactoryPreset& preset : factory) {
                manifest << "<" << preset_uri(p, preset.file.name) << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
                         << p.uri << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
                write_preset(presets, p, preset);
            }
        }
        write_file(dir + "/manifest.ttl", manifest.str());
        write_file(dir + "/wahkern.ttl", plugins.str());
        write_file(dir + "/presets.ttl", presets.str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_turtle: %s\n", e.what());
        return 1;
    }
    return 0;
}

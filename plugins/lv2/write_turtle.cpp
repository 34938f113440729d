// Writes the bundle's Turtle files from the port table and the designer's presets:
//   manifest.ttl  the two plugins and the factory presets, each pointing at its file
//   wahkern.ttl   the plugins: who makes them under which licence, the stereo plugin's
//                 input and output pairs, ports with ranges, defaults, units, enumerations
//   presets.ttl   one preset per designer preset and plugin
// Run at build time: write_turtle OUTPUT_DIR BINARY_FILE_NAME. Refuses (exit 1) a preset
// whose control values would not give back the designer's settings exactly, or that
// lies outside a port's range.
#include "wah_voicing.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wahkern::lv2 {
namespace {

const char* kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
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
     "Guitar wah-wah for two channels: one sweep, moved by a pedal or by the level of both, filters each channel",
     2},
};

// A Turtle number: a decimal with a point, or a double with an exponent; never a
// locale's comma.
std::string number(double value)
{
    char text[64];
    if (value == std::floor(value) && std::fabs(value) < 1e9) {
        std::snprintf(text, sizeof text, "%.1f", value);
    } else {
        std::snprintf(text, sizeof text, "%.9g", value);
        if (!std::strpbrk(text, ".e")) std::strcat(text, ".0");
    }
    return text;
}

std::string quoted(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

std::string label(const std::string& name)
{
    std::string l = name;
    if (!l.empty() && l[0] >= 'a' && l[0] <= 'z') l[0] = char(l[0] - 'a' + 'A');
    return l;
}

std::string preset_uri(const Plugin& plugin, const Preset& preset)
{
    return std::string(plugin.uri) + ":preset:" + preset.name;
}

const char* unit_uri(Unit u)
{
    switch (u) {
    case Unit::hz: return "units:hz";
    case Unit::db: return "units:db";
    case Unit::ms: return "units:ms";
    case Unit::coefficient: return "units:coef";
    case Unit::none: break;
    }
    return nullptr;
}

// The stereo plugin's two port groups: its main input and output pairs.
std::string group_uri(bool input) { return std::string(kStereoUri) + (input ? "#in" : "#out"); }

// Only audio ports are grouped (see wah_ports.h: GStreamer takes a grouped port for a
// channel of its pads).
void write_groups(std::ostream& o)
{
    o << "<" << group_uri(true) << ">\n    a pg:StereoGroup , pg:InputGroup ;\n"
      << "    lv2:symbol \"in\" ;\n    rdfs:label \"Input\" .\n\n"
      << "<" << group_uri(false) << ">\n    a pg:StereoGroup , pg:OutputGroup ;\n"
      << "    lv2:symbol \"out\" ;\n    rdfs:label \"Output\" ;\n    pg:source <" << group_uri(true)
      << "> .\n\n";
}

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
    case Kind::integer: o << "        lv2:portProperty lv2:integer ;\n"; break;
    case Kind::logarithmic: o << "        lv2:portProperty pprop:logarithmic ;\n"; break;
    // A toggle is declared as the choice Off / On, not lv2:toggled: GStreamer makes a
    // toggled port a boolean property that starts false whatever its default, which
    // would leave Enabled off in every pipeline that does not name it.
    case Kind::toggle:
    case Kind::enumeration: {
        o << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
        o << "        lv2:scalePoint";
        const int count = which == kVoicing ? voicings : 2;
        for (int i = 0; i < count; ++i) {
            const std::string l = which == kVoicing  ? label(presets()[std::size_t(i)].name)
                                  : p.kind == Kind::toggle ? kToggleLabels[i]
                                                           : kModeLabels[i];
            o << (i ? " ,\n            " : " ") << "[ rdfs:label " << quoted(l) << " ; rdf:value " << i << " ]";
        }
        o << " ;\n";
        break;
    }
    case Kind::continuous: break;
    }
    o << "    ]";
}

// Who makes the plugins, under which licence, and which release this is.
void write_project(std::ostream& o)
{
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
    o << "    lv2:optionalFeature lv2:hardRTCapable , work:schedule , urid:map ;\n"
      << "    lv2:extensionData work:interface ;\n";
    if (plugin.channels == 2) {
        o << "    pg:mainInput <" << group_uri(true) << "> ;\n    pg:mainOutput <" << group_uri(false) << "> ;\n";
    }
    o << "    lv2:port\n";
    std::uint32_t index = 0;
    for (std::uint32_t c = 0; c < plugin.channels; ++c, ++index) {
        write_audio_port(o, index, true, c, plugin.channels);
        o << " ,\n";
    }
    for (std::uint32_t c = 0; c < plugin.channels; ++c, ++index) {
        write_audio_port(o, index, false, c, plugin.channels);
        o << " ,\n";
    }
    for (std::uint32_t i = 0; i < layout.control_count(); ++i, ++index) {
        write_control_port(o, index, kControls[i], Control(i), defaults[i], voicings);
        o << " ,\n";
    }
    o << "    [\n        a lv2:ControlPort , lv2:OutputPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << quoted(kPositionSymbol) << " ;\n"
      << "        lv2:name \"Position\" ;\n"
      << "        rdfs:comment \"Where the sweep is: heel (0) to toe (1)\" ;\n"
      << "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n        units:unit units:coef ;\n    ] ,\n";
    ++index;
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
    o << " .\n\n";
}

// Throws unless the preset's control values lie within the ports' ranges and give
// back its settings exactly.
void check_preset(const Preset& preset, int index)
{
    const ControlValues v = controls_for(preset, index);
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        if (clamp_for_plugin(Control(i), v[i], v[i], voicing_count()) != v[i]) {
            throw std::runtime_error("preset " + preset.name + ": " + kControls[i].symbol + " = " + number(v[i]) +
                                     " is outside the port's range");
        }
    }
    const WahSettings& want = preset.settings;
    const WahSettings got = settings_for(v, want, want.sample_rate);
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
        if (!same) {
            throw std::runtime_error("preset " + preset.name + ": " + field +
                                     " does not survive a control port (single precision) unchanged");
        }
    }
}

void write_preset(std::ostream& o, const Plugin& plugin, const Preset& preset, int index)
{
    const ControlValues v = controls_for(preset, index);
    const PortLayout layout{plugin.channels};
    o << "<" << preset_uri(plugin, preset) << ">\n"
      << "    a pset:Preset ;\n"
      << "    lv2:appliesTo <" << plugin.uri << "> ;\n"
      << "    rdfs:label " << quoted(label(preset.name)) << " ;\n"
      << "    rdfs:comment " << quoted(preset.description) << " ;\n"
      << "    lv2:port";
    for (std::uint32_t i = 0; i < layout.control_count(); ++i) {
        if (i == kEnabled) continue;  // a preset does not switch the plugin off
        o << (i > 1 ? " ,\n        " : " ") << "[ lv2:symbol " << quoted(kControls[i].symbol) << " ; pset:value "
          << number(v[i]) << " ]";
    }
    o << " .\n\n";
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.close();
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace
}  // namespace wahkern::lv2

int main(int argc, char** argv)
{
    using namespace wahkern::lv2;
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_turtle OUTPUT_DIR BINARY_FILE_NAME\n");
        return 2;
    }
    try {
        const std::string dir = argv[1], binary = argv[2];
        const auto& list = wahkern::presets();
        const int voicings = voicing_count();
        if (voicings == 0) throw std::runtime_error("the designer has no presets");
        for (int i = 0; i < voicings; ++i) check_preset(list[std::size_t(i)], i);
        const ControlValues defaults = controls_for(list.front(), 0);

        std::ostringstream manifest, plugins, presets;
        manifest << kPrefixes;
        plugins << kPrefixes;
        presets << kPrefixes;
        write_groups(plugins);
        for (const Plugin& p : kPlugins) {
            manifest << "<" << p.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
                     << "> ;\n    rdfs:seeAlso <wahkern.ttl> .\n\n";
            write_plugin(plugins, p, defaults, voicings);
            for (int i = 0; i < voicings; ++i) {
                const auto& preset = list[std::size_t(i)];
                manifest << "<" << preset_uri(p, preset) << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << p.uri
                         << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
                write_preset(presets, p, preset, i);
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

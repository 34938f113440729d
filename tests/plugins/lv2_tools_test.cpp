// The bundle as Linux hosts meet it, through lilv's own tools (Debian's lilv-utils):
//   - lv2ls and lv2info load it (its Turtle parses) and list both plugins, their ports
//     with ranges, defaults, enumerations, and the factory presets;
//   - lv2apply plays a float WAV file through each plugin, and the result equals
//     `wahwah process` with the same settings, bit for bit (lv2apply runs the plugin
//     one frame at a time, so wahwah runs with --block-size 1), both starting a
//     manual-mode effect where the pedal is;
//   - the factory presets are made from preset files: one file each, refused with the
//     file's name when a setting would not come back from the ports;
//   - lv2bench runs both;
//   - `cmake --install` puts a self-contained bundle under lib/lv2, which lilv loads
//     and runs from there.
#include "lv2_host.h"
#include "program_harness.h"

#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace wahkern::plugin_test;

// ---------------------------------------------------------------------------------
// lv2ls and lv2info.

TEST(Lv2Tools, Lv2lsListsBothPlugins)
{
    const Result r = run("lv2ls");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string(kMonoUri) + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string(kStereoUri) + "\n"), std::string::npos) << r.output;
}

// lilv reports what it cannot make sense of in a bundle (Turtle syntax, unknown
// prefixes, a missing file) on stderr: nothing there.
TEST(Lv2Tools, LilvLoadsTheBundleWithoutAWord)
{
    for (const char* uri : {kMonoUri, kStereoUri}) {
        const Result r = run(std::string("sh -c 'lv2info ") + uri + " 2>&1 >/dev/null'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "") << uri;
    }
}

// One port as lv2info prints it.
struct Port {
    std::string symbol;
    std::vector<std::string> types;             // the classes' URIs
    std::map<std::string, std::string> fields;  // "Minimum" -> "60.000000", ...
    std::vector<std::string> properties;
    std::vector<std::string> scale_points;  // "0 = \"Auto\""
};

std::string trim(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Parses lv2info's "Port N:" sections: "\t\tKey: value" lines, further values of the
// same key on lines indented with spaces after the tabs, scale points one tab deeper.
std::vector<Port> parse_ports(const std::string& text)
{
    std::vector<Port> ports;
    std::istringstream in(text);
    std::string line, key;
    while (std::getline(in, line)) {
        if (line.rfind("\tPort ", 0) == 0) {
            ports.emplace_back();
            key.clear();
            continue;
        }
        if (ports.empty() || line.rfind("\t\t", 0) != 0 || trim(line).empty()) continue;
        std::string value;
        if (line.rfind("\t\t\t", 0) == 0) {
            key = "Scale Points";
            value = trim(line);
        } else if (line.rfind("\t\t ", 0) == 0) {
            value = trim(line);
        } else {
            const std::string body = trim(line);
            const auto colon = body.find(':');
            key = body.substr(0, colon);
            value = colon == std::string::npos ? "" : trim(body.substr(colon + 1));
        }
        if (value.empty()) continue;
        Port& p = ports.back();
        if (key == "Type")
            p.types.push_back(value);
        else if (key == "Properties")
            p.properties.push_back(value);
        else if (key == "Scale Points")
            p.scale_points.push_back(value);
        else if (key == "Symbol")
            p.symbol = value;
        else
            p.fields[key] = value;
    }
    return ports;
}

bool has(const std::vector<std::string>& list, const std::string& item)
{
    for (const auto& s : list) {
        if (s == item) return true;
    }
    return false;
}

// The values of one of the plugin's own "\tKey: value" lines in lv2info's output,
// with the continuation lines under it.
std::vector<std::string> plugin_field(const std::string& text, const std::string& key)
{
    std::vector<std::string> values;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("\t" + key + ":", 0) == 0) {
            inside = true;
            const std::string v = trim(line.substr(key.size() + 2));
            if (!v.empty()) values.push_back(v);
        } else if (inside && line.rfind("\t ", 0) == 0) {
            values.push_back(trim(line));
        } else {
            inside = false;
        }
    }
    return values;
}

const std::string kLv2 = "http://lv2plug.in/ns/lv2core#";
const std::string kProps = "http://lv2plug.in/ns/ext/port-props#";

// What each control port must declare. Defaults are the first preset's settings (the
// designer's classic pedal), taken from the designer itself. No control is in a port
// group (GStreamer would take it for an audio channel).
struct ExpectedControl {
    std::string symbol;
    double minimum, maximum;
    double (*default_value)();
    std::vector<std::string> properties;
    std::vector<std::string> scale_points;
};

const wahkern::WahSettings& first()
{
    return wahkern::presets().front().settings;
}

std::vector<ExpectedControl> expected_controls(bool stereo)
{
    std::vector<std::string> voicings;
    for (std::size_t i = 0; i < wahkern::presets().size() && i < 8; ++i) {
        std::string name = wahkern::presets()[i].name;
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        voicings.push_back(std::to_string(i) + " = \"" + name + "\"");
    }
    const double last_voicing = double(voicings.size() - 1);
    const std::vector<std::string> choice = {kLv2 + "integer", kLv2 + "enumeration"};
    std::vector<ExpectedControl> c = {
        // Enabled is the choice Off / On, not lv2:toggled: GStreamer starts a toggled
        // port at false whatever its default.
        {"enabled", 0, 1, [] { return 1.0; }, choice, {"0 = \"Off\"", "1 = \"On\""}},
        {"voicing", 0, last_voicing, [] { return 0.0; }, choice, voicings},
        {"mode",
         0,
         1,
         [] { return first().mode == wahkern::WahMode::automatic ? 0.0 : 1.0; },
         choice,
         {"0 = \"Auto\"", "1 = \"Manual\""}},
        {"pedal", 0, 1, [] { return first().pedal; }, {}, {}},
        {"low_hz", 60, 2000, [] { return first().low_hz; }, {kProps + "logarithmic"}, {}},
        {"high_hz", 300, 6000, [] { return first().high_hz; }, {kProps + "logarithmic"}, {}},
        {"q_heel", 0.5, 20, [] { return first().q.low; }, {kProps + "logarithmic"}, {}},
        {"q_toe", 0.5, 20, [] { return first().q.high; }, {kProps + "logarithmic"}, {}},
        {"sensitivity", -24, 36, [] { return first().sensitivity_db; }, {}, {}},
        {"attack", 1, 500, [] { return first().attack_ms; }, {kProps + "logarithmic"}, {}},
        {"release", 1, 2000, [] { return first().release_ms; }, {kProps + "logarithmic"}, {}},
        {"level", -30, 12, [] { return first().output_gain_db; }, {}, {}},
    };
    if (stereo) c.push_back({"detector_mix", 0, 1, [] { return first().detector_mix; }, {}, {}});
    return c;
}

double number(const Port& p, const std::string& field)
{
    const auto it = p.fields.find(field);
    return it == p.fields.end() ? std::nan("") : std::strtod(it->second.c_str(), nullptr);
}

class Lv2Info : public testing::TestWithParam<bool> {};

TEST_P(Lv2Info, ListsThePortsWithRangesDefaultsAndEnumerations)
{
    const bool stereo = GetParam();
    const Result r = run(std::string("lv2info ") + (stereo ? kStereoUri : kMonoUri));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto optional = plugin_field(r.output, "Optional Features");
    EXPECT_TRUE(has(optional, kLv2 + "hardRTCapable")) << r.output;
    EXPECT_TRUE(has(optional, "http://lv2plug.in/ns/ext/worker#schedule")) << r.output;
    EXPECT_TRUE(has(plugin_field(r.output, "Extension Data"), "http://lv2plug.in/ns/ext/worker#interface")) << r.output;
    EXPECT_TRUE(plugin_field(r.output, "Required Features").empty()) << r.output;

    const std::vector<Port> ports = parse_ports(r.output);
    const std::vector<std::string> audio =
        stereo ? std::vector<std::string>{"in_l", "in_r", "out_l", "out_r"} : std::vector<std::string>{"in", "out"};
    const auto controls = expected_controls(stereo);
    // Audio, controls, the position, the MIDI input and the pedal's controller number.
    ASSERT_EQ(ports.size(), audio.size() + controls.size() + 3) << r.output;

    for (std::size_t i = 0; i < audio.size(); ++i) {
        const Port& p = ports[i];
        EXPECT_EQ(p.symbol, audio[i]);
        EXPECT_TRUE(has(p.types, kLv2 + "AudioPort")) << p.symbol;
        const bool input = i < audio.size() / 2;
        EXPECT_TRUE(has(p.types, kLv2 + (input ? "InputPort" : "OutputPort"))) << p.symbol;
        if (stereo) {  // a stereo pair each way, left and right named
            EXPECT_EQ(p.fields.count("Group") ? p.fields.at("Group") : "",
                      std::string(kStereoUri) + (input ? "#in" : "#out"))
                << p.symbol;
            EXPECT_EQ(p.fields.count("Designation") ? p.fields.at("Designation") : "",
                      std::string("http://lv2plug.in/ns/ext/port-groups#") + (i % 2 == 0 ? "left" : "right"))
                << p.symbol;
        }
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Port& p = ports[audio.size() + i];
        const ExpectedControl& want = controls[i];
        EXPECT_EQ(p.symbol, want.symbol);
        EXPECT_TRUE(has(p.types, kLv2 + "ControlPort") && has(p.types, kLv2 + "InputPort")) << p.symbol;
        EXPECT_DOUBLE_EQ(number(p, "Minimum"), want.minimum) << p.symbol;
        EXPECT_DOUBLE_EQ(number(p, "Maximum"), want.maximum) << p.symbol;
        EXPECT_NEAR(number(p, "Default"), want.default_value(), 5e-7) << p.symbol;
        for (const auto& prop : want.properties)
            EXPECT_TRUE(has(p.properties, prop)) << p.symbol << " " << prop;
        for (const auto& point : want.scale_points)
            EXPECT_TRUE(has(p.scale_points, point)) << p.symbol << " " << point;
        EXPECT_EQ(p.scale_points.size(), want.scale_points.size()) << p.symbol;
        EXPECT_FALSE(has(p.properties, kLv2 + "toggled")) << p.symbol;
        EXPECT_EQ(p.fields.count("Group"), 0u) << p.symbol << " is in a port group";
    }
    EXPECT_EQ(ports[0 + audio.size()].fields.count("Designation") ? ports[audio.size()].fields.at("Designation") : "",
              kLv2 + "enabled");
    const Port& position = ports[audio.size() + controls.size()];
    EXPECT_EQ(position.symbol, "position");
    EXPECT_TRUE(has(position.types, kLv2 + "ControlPort") && has(position.types, kLv2 + "OutputPort"));
    const Port& midi = ports[audio.size() + controls.size() + 1];
    EXPECT_EQ(midi.symbol, "midi_in");
    EXPECT_TRUE(has(midi.types, "http://lv2plug.in/ns/ext/atom#AtomPort") && has(midi.types, kLv2 + "InputPort"));
    EXPECT_EQ(midi.fields.count("Designation") ? midi.fields.at("Designation") : "", kLv2 + "control");
    EXPECT_TRUE(has(midi.properties, kLv2 + "connectionOptional"));
    const Port& cc = ports.back();
    EXPECT_EQ(cc.symbol, "pedal_cc");
    EXPECT_TRUE(has(cc.types, kLv2 + "ControlPort") && has(cc.types, kLv2 + "InputPort"));
    EXPECT_EQ(number(cc, "Minimum"), 0);
    EXPECT_EQ(number(cc, "Maximum"), 119);
    EXPECT_EQ(number(cc, "Default"), 11);
    EXPECT_TRUE(has(cc.properties, kLv2 + "integer"));
    EXPECT_EQ(cc.fields.count("Group"), 0u) << "pedal_cc is in a port group";
}

TEST_P(Lv2Info, ListsAFactoryPresetForEachDesignerPreset)
{
    const bool stereo = GetParam();
    const Result r = run(std::string("lv2info ") + (stereo ? kStereoUri : kMonoUri));
    ASSERT_EQ(r.status, 0) << r.output;
    // "Presets:" and then one label a line, up to a blank line.
    std::istringstream in(r.output.substr(r.output.find("\tPresets:")));
    std::string line;
    std::getline(in, line);
    std::vector<std::string> listed;
    while (std::getline(in, line) && !trim(line).empty())
        listed.push_back(trim(line));
    for (const auto& preset : wahkern::presets()) {
        std::string name = preset.name;
        name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
        EXPECT_TRUE(has(listed, name)) << name << "\n" << r.output;
    }
    EXPECT_EQ(listed.size(), wahkern::presets().size()) << r.output;
}

// Units, from the Turtle that lilv writes back of what it read (lv2info -p): one block
// per port between brackets.
TEST_P(Lv2Info, DeclaresTheUnitOfEachPort)
{
    const bool stereo = GetParam();
    const fs::path dump = scratch() / (stereo ? "stereo.ttl" : "mono.ttl");
    fs::remove(dump);
    const Result r = run("lv2info -p '" + dump.string() + "' " + (stereo ? kStereoUri : kMonoUri));
    ASSERT_EQ(r.status, 0) << r.output;
    std::ifstream file(dump);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    // The outermost bracketed blocks: the ports (scale points nest inside them).
    std::vector<std::string> blocks;
    int depth = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '[' && depth++ == 0) open = i;
        if (all[i] == ']' && --depth == 0) blocks.push_back(all.substr(open, i - open));
    }
    std::map<std::string, std::string> unit_of;  // symbol -> unit URI ("" for none)
    const std::regex symbol(R"re(\n\t\tlv2:symbol "(\w+)")re");
    const std::regex unit(R"re(units#unit> <http://lv2plug.in/ns/extensions/units#(\w+)>)re");
    for (const std::string& body : blocks) {
        std::smatch s, u;
        if (!std::regex_search(body, s, symbol)) continue;
        unit_of[s[1]] = std::regex_search(body, u, unit) ? std::string(u[1]) : "";
    }
    const std::pair<const char*, const char*> expected[] = {
        {"enabled", ""},   {"voicing", ""}, {"mode", ""},         {"pedal", "coef"},     {"low_hz", "hz"},
        {"high_hz", "hz"}, {"q_heel", ""},  {"q_toe", ""},        {"sensitivity", "db"}, {"attack", "ms"},
        {"release", "ms"}, {"level", "db"}, {"position", "coef"},
    };
    for (const auto& [sym, u] : expected) {
        ASSERT_EQ(unit_of.count(sym), 1u) << sym << " in\n" << all;
        EXPECT_EQ(unit_of[sym], u) << sym;
    }
    EXPECT_EQ(unit_of.count("detector_mix"), stereo ? 1u : 0u);
    if (stereo) {
        EXPECT_EQ(unit_of["detector_mix"], "coef");
    }
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, Lv2Info, testing::Bool(),
                         [](const auto& info) { return info.param ? "stereo" : "mono"; });

// ---------------------------------------------------------------------------------
// Metadata.

const fs::path kBundle = fs::path(WAHKERN_LV2_PATH) / "wahkern.lv2";
const char* const kTurtleFiles[] = {"manifest.ttl", "wahkern.ttl", "presets.ttl"};

// lv2_validate (lv2-dev) checks the Turtle against the LV2 vocabularies' own
// schemas, through sord_validate (sordi); it exits non-zero on any error.
TEST(Lv2Metadata, Lv2ValidateFindsNoError)
{
    if (std::string(WAHKERN_LV2_VALIDATE).empty() || std::string(WAHKERN_SORD_VALIDATE).empty()) {
        GTEST_SKIP() << "lv2_validate or sord_validate is not installed (lv2-dev, sordi)";
    }
    std::string cmd = "cd '" + kBundle.string() + "' && '" WAHKERN_LV2_VALIDATE "'";
    for (const char* f : kTurtleFiles)
        cmd += std::string(" ") + f;
    const Result r = run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
}

// The plugins' statements as N-Triples (sordi parses the Turtle): "<s> <p> o" lines.
std::vector<std::string> triples_about(const std::string& subject)
{
    if (std::string(WAHKERN_SORDI).empty()) return {};
    const Result r = run("'" WAHKERN_SORDI "' -i turtle -o ntriples '" + (kBundle / "wahkern.ttl").string() + "'");
    std::vector<std::string> lines;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("<" + subject + "> ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string object_of(const std::vector<std::string>& triples, const std::string& predicate)
{
    for (const std::string& t : triples) {
        const std::string p = " <" + predicate + "> ";
        const auto at = t.find(p);
        if (at != std::string::npos) return t.substr(at + p.size(), t.size() - at - p.size() - 2);
    }
    return {};
}

// Hosts hide plugins whose minor version is 0 or odd (experimental); the versions are
// the project's; the licence is the project's, and its text is in the bundle; the
// maintainer has a name.
TEST(Lv2Metadata, ReleaseVersionLicenceAndMaintainer)
{
    if (std::string(WAHKERN_SORDI).empty()) GTEST_SKIP() << "sordi is not installed";
    const std::string doap = "http://usefulinc.com/ns/doap#";
    for (const char* uri : {kMonoUri, kStereoUri}) {
        const auto t = triples_about(uri);
        ASSERT_FALSE(t.empty()) << uri;
        const std::string minor = object_of(t, kLv2 + "minorVersion");
        const std::string micro = object_of(t, kLv2 + "microVersion");
        const auto integer = [](const std::string& literal) {
            return std::atoi(literal.substr(1, literal.find('"', 1) - 1).c_str());
        };
        ASSERT_FALSE(minor.empty() || micro.empty()) << uri;
        EXPECT_EQ(integer(minor), WAHKERN_VERSION_MINOR) << uri;
        EXPECT_EQ(integer(micro), WAHKERN_VERSION_PATCH) << uri;
        EXPECT_NE(integer(minor), 0) << uri;
        EXPECT_EQ(integer(minor) % 2, 0) << uri;
        EXPECT_EQ(integer(micro) % 2, 0) << uri;
        EXPECT_EQ(object_of(t, doap + "license"), "<https://spdx.org/licenses/MIT>") << uri;
        EXPECT_FALSE(object_of(t, doap + "maintainer").empty()) << uri;
        EXPECT_FALSE(object_of(t, doap + "release").empty()) << uri;
        const Result info = run(std::string("lv2info ") + uri);
        EXPECT_NE(info.output.find("\tAuthor:            The wahkern developers\n"), std::string::npos) << info.output;
    }
    std::ifstream bundled(kBundle / "LICENSE"), root(fs::path(WAHKERN_SOURCE_DIR) / "LICENSE");
    std::stringstream a, b;
    a << bundled.rdbuf();
    b << root.rdbuf();
    EXPECT_NE(a.str().find("MIT License"), std::string::npos);
    EXPECT_EQ(a.str(), b.str());
    const Result rev = run("'" WAHKERN_SORDI "' -i turtle -o ntriples '" + (kBundle / "wahkern.ttl").string() +
                           "' | grep -c 'doap#revision> \"" WAHKERN_VERSION "\"'");
    EXPECT_EQ(rev.output, "2\n") << "doap:revision " WAHKERN_VERSION " on each plugin";
}

// The generated Turtle is kept in the tree (tests/plugins/golden): a change of a port,
// a preset or the metadata shows up there in review. To accept a change, copy the
// built files over the golden ones (the failure says which).
TEST(Lv2Metadata, TheTurtleIsTheReviewedText)
{
    for (const char* f : kTurtleFiles) {
        const fs::path golden = fs::path(WAHKERN_TURTLE_GOLDEN) / f, built = kBundle / f;
        const Result r = run("diff -u '" + golden.string() + "' '" + built.string() + "'");
        EXPECT_EQ(r.status, 0) << "the bundle's " << f << " differs from the reviewed text; if intended:\n  cp '"
                               << built.string() << "' '" << golden.string() << "'\n"
                               << r.output;
    }
}

// ---------------------------------------------------------------------------------
// Factory presets from preset files.

// The build wrote the designer's presets as preset files, one each, and made the
// bundle's presets from them.
TEST(Lv2PresetFiles, TheBuildWritesOnePresetFilePerDesignerPreset)
{
    for (const auto& preset : wahkern::presets()) {
        const std::string path = std::string(WAHKERN_LV2_PRESET_FILES) + "/" + preset.name + ".json";
        const wahkern::PresetFile file = wahkern::read_preset_file(path);
        EXPECT_EQ(file.name, preset.name);
        EXPECT_EQ(wahkern::preset_text(file), wahkern::preset_text({preset.name, preset.settings})) << path;
    }
}

// The Turtle writer on a folder of preset files: a file changed within what the ports
// carry becomes the preset's values; one it cannot give back is refused naming the
// file and what does not survive.
struct PresetFileCase {
    const char* what;
    void (*change)(wahkern::PresetFile&);
    std::string refusal;  // empty: written, with q_toe the file's
};

const PresetFileCase kPresetFileCases[] = {
    {"classic as it is", [](wahkern::PresetFile&) {}, ""},
    {"a toe Q of its own", [](wahkern::PresetFile& f) { f.settings.q.high = 3.5; }, ""},
    {"a heel frequency no port holds", [](wahkern::PresetFile& f) { f.settings.low_hz = 420.1; },
     "low_hz does not survive a control port"},
    {"a part mix unlike the voicing's",
     [](wahkern::PresetFile& f) {
         f.settings.lowpass_gain = {0.5, 0.5};
     },
     "a setting no control carries"},
    {"a taper unlike the voicing's",
     [](wahkern::PresetFile& f) {
         f.settings.taper.points = 3;
         f.settings.taper.travel = {0, 0.5, 1};
         f.settings.taper.position = {0, 0.3, 1};
     },
     "a setting no control carries"},
    {"a name that is no voicing's", [](wahkern::PresetFile& f) { f.name = "cocked"; }, "is no voicing's"},
    {"a level outside the port's range", [](wahkern::PresetFile& f) { f.settings.output_gain_db = 30; },
     "level = 30.0 is outside the port's range"},
};

TEST(Lv2PresetFiles, TheTurtleWriterMakesThePresetsFromTheFiles)
{
    for (const PresetFileCase& row : kPresetFileCases) {
        const fs::path dir = scratch() / "preset-files", out = scratch() / "turtle";
        fs::remove_all(dir);
        fs::remove_all(out);
        fs::create_directories(dir);
        fs::create_directories(out);
        wahkern::PresetFile file{"classic", wahkern::find_preset("classic").settings};
        row.change(file);
        wahkern::write_preset_file(file, (dir / "classic.json").string());
        const Result r = run("'" WAHKERN_LV2_TURTLE "' '" + out.string() + "' wahkern.so '" + dir.string() + "'");
        if (!row.refusal.empty()) {
            EXPECT_NE(r.status, 0) << row.what;
            EXPECT_NE(r.output.find((dir / "classic.json").string() + ": "), std::string::npos)
                << row.what << ": " << r.output;
            EXPECT_NE(r.output.find(row.refusal), std::string::npos) << row.what << ": " << r.output;
            EXPECT_FALSE(fs::exists(out / "presets.ttl")) << row.what << ": written all the same";
            continue;
        }
        ASSERT_EQ(r.status, 0) << row.what << ": " << r.output;
        std::ifstream f(out / "presets.ttl");
        std::stringstream text;
        text << f.rdbuf();
        const std::string all = text.str();
        const auto at = all.find("<urn:wahkern:wah-mono:preset:classic>");
        ASSERT_NE(at, std::string::npos) << row.what << ":\n" << all;
        const std::string block = all.substr(at, all.find(" .\n", at) - at);
        const std::regex q_toe(R"re("q_toe" ; pset:value ([-+0-9.eE]+))re");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(block, m, q_toe)) << row.what << ": no q_toe in\n" << block;
        EXPECT_EQ(std::strtof(m[1].str().c_str(), nullptr), float(file.settings.q.high)) << row.what;
        EXPECT_EQ(all.find(":preset:wide>"), std::string::npos) << row.what << ": a preset without a file";
    }
}

// ---------------------------------------------------------------------------------
// lv2apply against wahwah.

// One set of settings, as both programs take them.
struct Settings {
    const char* voicing;  // a designer preset: the plugin's voicing, wahwah's --preset
    bool automatic;
    double pedal;
    double low_hz, high_hz, q_heel, q_toe, sensitivity, attack, release, level;
    bool enabled = true;
    double detector_mix = 0.5;
};

struct ApplyCase {
    const char* name;
    bool stereo;
    Settings plugin;  // what lv2apply sends the plugin
    Settings tool;    // what wahwah is told: the same, or what the plugin must clamp to
    // Instead: lv2apply sends the values of the bundle's factory preset of this name
    // (read from presets.ttl), and wahwah is given only --preset.
    std::string factory_preset = {};
    bool poisoned_input = false;  // NaNs and infinities in the input: both must recover alike
};

int voicing_index(const std::string& name)
{
    const auto& list = wahkern::presets();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == name) return int(i);
    }
    return -1;
}

std::string num(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string lv2apply_command(const ApplyCase& c, const fs::path& in, const fs::path& out)
{
    const Settings& s = c.plugin;
    std::string cmd = "lv2apply -i '" + in.string() + "' -o '" + out.string() + "'";
    if (!c.factory_preset.empty()) {
        for (const auto& [symbol, value] : factory_preset_values(c.stereo, c.factory_preset)) {
            cmd += " -c " + symbol + " " + value;
        }
        return cmd + " " + (c.stereo ? kStereoUri : kMonoUri);
    }
    const std::pair<const char*, double> controls[] = {
        {"enabled", s.enabled ? 1 : 0}, {"voicing", voicing_index(s.voicing)},
        {"mode", s.automatic ? 0 : 1},  {"pedal", s.pedal},
        {"low_hz", s.low_hz},           {"high_hz", s.high_hz},
        {"q_heel", s.q_heel},           {"q_toe", s.q_toe},
        {"sensitivity", s.sensitivity}, {"attack", s.attack},
        {"release", s.release},         {"level", s.level},
    };
    for (const auto& [symbol, value] : controls)
        cmd += std::string(" -c ") + symbol + " " + num(value);
    if (c.stereo) cmd += " -c detector_mix " + num(s.detector_mix);
    return cmd + " " + (c.stereo ? kStereoUri : kMonoUri);
}

std::string wahwah_command(const ApplyCase& c, const fs::path& in, const fs::path& out)
{
    const Settings& s = c.tool;
    std::string cmd = std::string("'") + WAHWAH_BINARY + "' process -q --variant generic_multi_core --block-size 1 '" +
                      in.string() + "' '" + out.string() + "' --preset " + s.voicing;
    if (!c.factory_preset.empty()) return cmd;
    cmd += s.automatic ? " --mode auto" : " --mode manual --position " + num(s.pedal);
    cmd += " --low-hz " + num(s.low_hz) + " --high-hz " + num(s.high_hz) + " --q " + num(s.q_heel) + "," +
           num(s.q_toe) + " --sensitivity " + num(s.sensitivity) + " --attack " + num(s.attack) + " --release " +
           num(s.release) + " --gain " + num(s.level);
    if (!s.enabled) cmd += " --bypass";
    if (c.stereo) cmd += " --detector-mix " + num(s.detector_mix);
    return cmd;
}

// Each factory preset against the wahwah preset of its name, and variations; values a
// control port carries exactly (single precision), as a host's would be.
std::vector<ApplyCase> apply_cases()
{
    std::vector<ApplyCase> cases;
    for (const bool stereo : {false, true}) {
        for (const auto& p : wahkern::presets()) {
            Settings s{};
            s.voicing = p.name.c_str();
            cases.push_back({stereo ? "factory preset, stereo" : "factory preset, mono", stereo, s, s, p.name});
        }
    }
    const Settings manual{"classic", false, 0.25, 400, 2400, 4, 9, 0, 10, 30, -2};
    const Settings automatic{"funk", true, 0.5, 300, 2500, 6, 8, 9, 5, 200, 3, true, 0.75};
    cases.push_back({"manual, heel side, mono", false, manual, manual});
    cases.push_back({"auto, right-heavy detector, stereo", true, automatic, automatic});
    Settings bypassed = manual;
    bypassed.enabled = false;
    cases.push_back({"bypassed, stereo", true, bypassed, bypassed});
    Settings wild = automatic, clamped = automatic;
    wild.low_hz = 20, clamped.low_hz = 60;
    wild.q_toe = 64, clamped.q_toe = 20;
    wild.sensitivity = 80, clamped.sensitivity = 36;
    wild.release = 0.25, clamped.release = 1;
    cases.push_back({"controls outside their ranges, mono", false, wild, clamped});
    cases.push_back({"non-finite input, mono", false, automatic, automatic, {}, true});
    cases.push_back({"non-finite input, stereo", true, manual, manual, {}, true});
    return cases;
}

TEST(Lv2Apply, EachPluginPlaysAFileBitForBitAsWahwahProcessDoes)
{
    int n = 0;
    for (const ApplyCase& c : apply_cases()) {
        const std::string label = std::string(c.name) + " (" + c.plugin.voicing + ")";
        const fs::path in = write_input(c.stereo ? 2 : 1, c.poisoned_input);
        const fs::path by_plugin = scratch() / ("lv2apply-" + std::to_string(n) + ".wav");
        const fs::path by_tool = scratch() / ("wahwah-" + std::to_string(n) + ".wav");
        ++n;
        if (!c.factory_preset.empty()) {
            // Every control but `enabled`.
            ASSERT_EQ(factory_preset_values(c.stereo, c.factory_preset).size(), c.stereo ? 12u : 11u)
                << label << ": not all in presets.ttl";
        }
        const Result a = run(lv2apply_command(c, in, by_plugin));
        ASSERT_EQ(a.status, 0) << label << ": " << a.output;
        const Result w = run(wahwah_command(c, in, by_tool));
        ASSERT_EQ(w.status, 0) << label << ": " << w.output;

        SF_INFO ia{}, iw{}, ii{};
        const std::vector<float> pa = read_samples(by_plugin, ia), pw = read_samples(by_tool, iw);
        const std::vector<float> dry = read_samples(in, ii);
        ASSERT_EQ(ia.channels, c.stereo ? 2 : 1) << label;
        EXPECT_EQ(ia.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << label;
        ASSERT_EQ(pa.size(), dry.size()) << label;
        ASSERT_EQ(pa.size(), pw.size()) << label;
        std::size_t differing = 0, first = pa.size();
        for (std::size_t i = 0; i < pa.size(); ++i) {
            if (std::memcmp(&pa[i], &pw[i], sizeof(float)) != 0) {
                ++differing;
                first = std::min(first, i);
            }
        }
        EXPECT_EQ(differing, 0u) << label << ": first difference at sample " << first;
        // The effect did something, or passed the input through when bypassed.
        const bool unchanged = std::memcmp(pa.data(), dry.data(), pa.size() * sizeof(float)) == 0;
        EXPECT_EQ(unchanged, !c.plugin.enabled) << label;
    }
}

// ---------------------------------------------------------------------------------
// A MIDI pedal against wahwah's pedal file.

// The mono plugin, called through its descriptor by the tests' own host, is sent one
// controller value (or a 14-bit pair) at the start of each block; wahwah is given the
// same positions as a pedal file, held over each block. Both play the same bits.
TEST(Lv2MidiPedal, AControllerSweepPlaysAsTheSamePedalCurveThroughWahwah)
{
    constexpr uint32_t kBlock = 256;
    constexpr double kRate = 48000;  // write_input's
    const wahkern::lv2_test::Library library(std::string(WAHKERN_LV2_PATH) + "/wahkern.lv2/wahkern.so");
    const fs::path in = write_input(1);
    SF_INFO info{};
    const std::vector<float> dry = read_samples(in, info);
    ASSERT_FALSE(dry.empty());
    const uint32_t frames = uint32_t(dry.size()), blocks = (frames + kBlock - 1) / kBlock;
    for (const bool fine : {false, true}) {
        const std::string label = fine ? "14-bit" : "7-bit";
        wahkern::lv2_test::Instance p(library.find(kMonoUri), std::string(WAHKERN_LV2_PATH) + "/wahkern.lv2/", kRate,
                                      false, kBlock);
        p.control("enabled") = 1;
        for (const auto& [symbol, value] : factory_preset_values(false, "classic")) {
            p.control(symbol) = std::strtof(value.c_str(), nullptr);
        }
        // The pedal rests at the heel before the first run, where the controller's sweep
        // and the pedal file start: both start the effect there.
        p.control("pedal") = 0;
        const fs::path csv = scratch() / ("pedal-" + label + ".csv");
        std::ofstream pedal(csv);
        pedal << "time,position\n";
        std::vector<float> played(frames);
        std::size_t positions = 0;
        float last = -1;
        for (uint32_t b = 0; b < blocks; ++b) {
            // Heel to toe and half way back.
            const double travel = b < blocks * 2 / 3 ? double(b) / (blocks * 2 / 3) : 1.5 - 0.75 * b / (blocks * 2 / 3);
            std::vector<wahkern::lv2_test::ControlChange> events;
            double position;
            if (fine) {
                const int value = int(std::lround(travel * 16383));
                events = {{0, 11, uint8_t(value >> 7)}, {0, 43, uint8_t(value & 127)}};
                position = value / 16383.0;
            } else {
                const int value = int(std::lround(travel * 127));
                events = {{0, 11, uint8_t(value)}};
                position = value / 127.0;
            }
            positions += float(position) != last;
            last = float(position);
            char line[160];
            std::snprintf(line, sizeof line, "%.17g,%.17g\n%.17g,%.17g\n", double(b * kBlock) / kRate, position,
                          double((b + 1) * kBlock) / kRate, position);
            pedal << line;
            const uint32_t n = std::min(kBlock, frames - b * kBlock);
            std::copy(dry.begin() + b * kBlock, dry.begin() + b * kBlock + n, p.in(0).begin());
            ASSERT_TRUE(p.send_midi(events));
            p.run(n);
            std::copy(p.out(0).begin(), p.out(0).begin() + n, played.begin() + b * kBlock);
        }
        pedal.close();
        // 14-bit values move the pedal in finer steps: nearly every block has its own.
        if (fine) {
            EXPECT_GT(positions, blocks * 9 / 10) << label;
        } else {
            EXPECT_LE(positions, 2 * 128u) << label;
        }

        const fs::path by_plugin = scratch() / ("midi-" + label + ".wav"),
                       by_tool = scratch() / ("pedal-" + label + ".wav");
        SF_INFO out_info = info;
        SNDFILE* f = sf_open(by_plugin.c_str(), SFM_WRITE, &out_info);
        ASSERT_NE(f, nullptr);
        sf_writef_float(f, played.data(), frames);
        sf_close(f);
        const Result w =
            run(std::string("'") + WAHWAH_BINARY + "' process -q --variant generic_multi_core --block-size " +
                std::to_string(kBlock) + " --preset classic --pedal '" + csv.string() + "' '" + in.string() + "' '" +
                by_tool.string() + "'");
        ASSERT_EQ(w.status, 0) << w.output;
        EXPECT_TRUE(same_samples(by_plugin, by_tool)) << label;
    }
}

// ---------------------------------------------------------------------------------

TEST(Lv2Bench, RunsBothPlugins)
{
    for (const char* uri : {kMonoUri, kStereoUri}) {
        const Result r = run(std::string("lv2bench -n 48000 -b 256 ") + uri);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(uri), std::string::npos) << r.output;
    }
}

// The installed bundle has everything it needs: lilv runs it from the install prefix
// alone, and it plays as the build tree's does.
TEST(Lv2Install, CmakeInstallPutsASelfContainedBundleUnderLibLv2)
{
    const fs::path prefix = scratch() / "prefix";
    const Result install =
        run("'" WAHKERN_CMAKE "' --install '" WAHKERN_BUILD_DIR "' --component lv2 --prefix '" + prefix.string() + "'");
    ASSERT_EQ(install.status, 0) << install.output;
    const fs::path lv2_dir = prefix / WAHKERN_LV2_INSTALL_DIR;
    const fs::path bundle = lv2_dir / "wahkern.lv2";
    for (const char* file :
         {"manifest.ttl", "wahkern.ttl", "presets.ttl", "wahkern.so", "libwahkern_generic_multi_core.so.1"}) {
        EXPECT_TRUE(fs::is_regular_file(bundle / file)) << bundle / file;
    }
    EXPECT_EQ(lv2_dir.parent_path().filename(), "lib");

    const Result ldd = run("ldd '" + (bundle / "wahkern.so").string() + "'");
    EXPECT_NE(ldd.output.find((bundle / "libwahkern_generic_multi_core.so.1").string()), std::string::npos)
        << ldd.output;

    const ApplyCase c = apply_cases().front();
    const fs::path in = write_input(1);
    const fs::path installed = scratch() / "installed.wav", built = scratch() / "built.wav";
    const Result a = run(lv2apply_command(c, in, installed), lv2_dir.string());
    ASSERT_EQ(a.status, 0) << a.output;
    const Result b = run(lv2apply_command(c, in, built));
    ASSERT_EQ(b.status, 0) << b.output;
    SF_INFO i1{}, i2{};
    const auto s1 = read_samples(installed, i1), s2 = read_samples(built, i2);
    ASSERT_FALSE(s1.empty());
    ASSERT_EQ(s1.size(), s2.size());
    EXPECT_EQ(std::memcmp(s1.data(), s2.data(), s1.size() * sizeof(float)), 0);
}

}  // namespace

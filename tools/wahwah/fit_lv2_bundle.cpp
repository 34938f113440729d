/*
 * Turns fitted wah settings into an LV2 preset bundle on disk. The settings are first reduced to
 * control values: the nearest built-in voicing supplies the mix, the output level makes up the
 * gain difference, and each control is held within its range. What that reduction loses is
 * gathered as text for the caller. Both Turtle documents are then built in memory, with one preset
 * for the mono plugin and one for the stereo, and written last.
 */
#include "fit_lv2_bundle.h"

#include "audio_file.h"
#include "message_text.h"
#include "output_path.h"
#include "wah_ports.h"
#include "wah_voicing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace wahwah {
namespace {

using namespace wahkern::lv2;

// Quotes and backslashes get a backslash, and a newline becomes \n, because a Turtle string in
// single double-quotes cannot span lines.
std::string turtle_string(const std::string& text)
{
    std::string q = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '\n') {
            q += "\\n";
            continue;
        }
        q += c;
    }
    return q + "\"";
}

// A URI part from any name: letters and digits kept, the rest as '-'.
std::string slug(const std::string& name)
{
    std::string s;
    // The unsigned char matters: std::isalnum is undefined for negative values, which bytes above
    // 127 can be as plain char. Different names can share a slug: "Wah 1" and "wah-1" both give
    // "wah-1".
    for (unsigned char c : name)
        s += std::isalnum(c) ? char(std::tolower(c)) : '-';
    return s.empty() ? "pedal" : s;
}

std::string number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    std::string t = text;
    // Turtle reads a bare 2 as an integer, so it is written 2.0; 0.5 and 1e-05 already read as
    // non-integers.
    if (t.find_first_of(".eE") == std::string::npos) t += ".0";
    return t;
}

double mix_distance(const wahkern::WahSettings& a, const wahkern::WahSettings& b)
{
    double d = 0;
    for (auto [x, y] : {std::pair{a.lowpass_gain, b.lowpass_gain},
                        {a.bandpass_gain, b.bandpass_gain},
                        {a.highpass_gain, b.highpass_gain}}) {
        // Squared differences are summed without a root, since the result is only compared with
        // other distances.
        d += (x.low - y.low) * (x.low - y.low) + (x.high - y.high) * (x.high - y.high);
    }
    return d;
}

double largest_gain(const wahkern::WahSettings& s)
{
    return std::max({s.lowpass_gain.low, s.lowpass_gain.high, s.bandpass_gain.low, s.bandpass_gain.high,
                     s.highpass_gain.low, s.highpass_gain.high});
}

}  // namespace

Lv2Bundle write_lv2_bundle(const wahkern::WahSettings& settings, const std::string& name, const std::string& directory)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(directory, error);
    // The error code overload does not throw, and a folder that already exists is no error.
    if (error || !fs::is_directory(directory)) {
        throw ToolError("cannot create " + in_quotes(directory) +
                        (error ? ": " + error.message() : ": it is not a folder"));
    }
    Lv2Bundle bundle;

    // The voicing with the nearest mix, and the level that keeps the loudest part as loud.
    const int voicings = voicing_count();
    int voicing = 0;
    for (int i = 1; i < voicings; ++i) {
        // The strict comparison keeps the earlier voicing on a tie.
        if (mix_distance(settings, wahkern::presets()[std::size_t(i)].settings) <
            mix_distance(settings, wahkern::presets()[std::size_t(voicing)].settings)) {
            voicing = i;
        }
    }
    const wahkern::Preset& base = wahkern::presets()[std::size_t(voicing)];
    wahkern::Preset clone{name, "", settings};
    // With a largest fitted gain of 0.5 against 1.0 in the voicing, the level drops by about 6 dB,
    // offsetting the voicing's louder mix.
    clone.settings.output_gain_db += 20 * std::log10(largest_gain(settings) / largest_gain(base.settings));
    ControlValues v = controls_for(clone.settings, voicing);
    v[kPedal] = 0.5f;
    bundle.losses.push_back("the mix of low-, band- and high-pass comes from the " + base.name + " voicing");
    if (!settings.taper.is_identity())
        bundle.losses.push_back("the taper has no control: pedal travel is the position");
    for (std::uint32_t i = 0; i < kControlCount; ++i) {
        const float held = std::clamp(v[i], kControls[i].minimum, kControls[i].maximum);
        // Clamping returns an in-range value unchanged, so exact comparison reports only values
        // that moved. The held value replaces the original before either preset is written.
        if (held != v[i]) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %.4g is held to %.4g, the end of its control's range",
                          kControls[i].symbol, double(v[i]), double(held));
            bundle.losses.push_back(line);
            v[i] = held;
        }
    }

    std::ostringstream manifest, presets;
    const std::string prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    manifest << prefixes;
    presets << prefixes;
    for (const auto& [uri, channels] : {std::pair{kMonoUri, 1u}, {kStereoUri, 2u}}) {
        const std::string preset_uri = std::string(uri) + ":user-preset:" + slug(name);
        manifest << "<" << preset_uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << uri
                 << "> ;\n    rdfs:seeAlso <presets.ttl> .\n\n";
        presets << "<" << preset_uri << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << uri << "> ;\n"
                << "    rdfs:label " << turtle_string(name) << " ;\n"
                << "    rdfs:comment " << turtle_string("Fitted by wahwah fit; the preset file holds the full clone")
                << " ;\n"
                << "    lv2:port";
        const PortLayout layout{channels};
        bool first = true;
        for (std::uint32_t i = 0; i < layout.control_count(); ++i) {
            // A separate flag tracks the first entry because this skip means index 0 need not be
            // the first one written.
            if (i == kEnabled) continue;
            presets << (first ? " " : " ,\n        ") << "[ lv2:symbol " << turtle_string(kControls[i].symbol)
                    << " ; pset:value " << number(v[i]) << " ]";
            first = false;
        }
        presets << " .\n\n";
    }
    for (const auto& [file, text] :
         {std::pair{std::string("manifest.ttl"), manifest.str()}, {"presets.ttl", presets.str()}}) {
        const std::string path = (fs::path(directory) / file).string();
        // A path is listed only once its write has returned.
        write_file(path, text);
        bundle.files.push_back(path);
    }
    return bundle;
}

}  // namespace wahwah

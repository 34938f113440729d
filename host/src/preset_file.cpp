/*
 * Converts a preset between its in-memory form and JSON text, and moves that text from and to
 * disk. One table of keys and member pointers drives both directions: the parser looks up each
 * setting in it and the writer walks it in order, with the overloads of read and written chosen by
 * the member's type. Settings go through the designer's check after parsing and before writing.
 * Malformed text, refused settings and failed file operations are reported as PresetFileError.
 * Writing fills a temporary file and ends with a rename over the target.
 */
#include <wahkern/host/preset_file.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <variant>

#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace wahkern {
namespace {

// Ordered, so that a written file keeps the order of the table: what it is, then its
// settings as the designer's header lists them.
using Json = nlohmann::ordered_json;

constexpr const char* kFormatName = "wahkern-preset";

// Every setting a preset holds, once: its key in "settings" and the field it fills.
// A new WahSettings field of one of these types is one row here.
using Member = std::variant<double WahSettings::*, SweepEnds WahSettings::*, bool WahSettings::*,
                            WahMode WahSettings::*, PedalTaper WahSettings::*>;
struct Field {
    const char* key;
    Member member;
};
// The order here is the order of the keys in a written file. The key strings are part of the file
// format, so changing one makes files that use the old key unreadable.
const Field kFields[] = {
    {"sample_rate", &WahSettings::sample_rate},
    {"low_hz", &WahSettings::low_hz},
    {"high_hz", &WahSettings::high_hz},
    {"q", &WahSettings::q},
    {"lowpass_gain", &WahSettings::lowpass_gain},
    {"bandpass_gain", &WahSettings::bandpass_gain},
    {"highpass_gain", &WahSettings::highpass_gain},
    {"output_gain_db", &WahSettings::output_gain_db},
    {"match_level", &WahSettings::match_level},
    {"bypass", &WahSettings::bypass},
    {"mode", &WahSettings::mode},
    {"pedal", &WahSettings::pedal},
    {"taper", &WahSettings::taper},
    {"sensitivity_db", &WahSettings::sensitivity_db},
    {"floor_dbfs", &WahSettings::floor_dbfs},
    {"ceiling_dbfs", &WahSettings::ceiling_dbfs},
    {"detector_low_hz", &WahSettings::detector_low_hz},
    {"detector_high_hz", &WahSettings::detector_high_hz},
    {"attack_ms", &WahSettings::attack_ms},
    {"release_ms", &WahSettings::release_ms},
    {"detector_mix", &WahSettings::detector_mix},
};

// Used in both directions, so a mode added here can be read and written at once; the refusal text
// in the reader lists the names separately.
const std::pair<WahMode, const char*> kModeNames[] = {
    {WahMode::automatic, "automatic"},
    {WahMode::manual, "manual"},
};

// A value as it stands in the file, cut short when it is long (a whole object).
std::string shown(const Json& value)
{
    std::string text = value.dump();
    constexpr std::size_t kLongest = 60;
    if (text.size() > kLongest) text = text.substr(0, kLongest - 3) + "...";
    return text;
}

// A key as a message shows it: on one line, its control characters escaped as JSON
// escapes them (a key is text from the file, and may hold a newline).
std::string shown_key(const std::string& key)
{
    // dump puts quotes around the string; cutting the first and last character leaves just the
    // escaped text.
    const std::string quoted = Json(key).dump();
    return quoted.substr(1, quoted.size() - 2);
}

// Reading one text: every refusal names the origin, the key and the value.
class Reader {
public:
    explicit Reader(std::string_view origin) : origin_(origin) {}

    // Does not return, so the code after a call may rely on the tested condition: the JSON type in
    // the readers, or a found field in parse_preset_text.
    [[noreturn]] void refuse(const std::string& key, const Json& value, const std::string& why) const
    {
        throw PresetFileError(origin_, key, origin_ + ": " + shown_key(key) + " = " + shown(value) + ": " + why);
    }

    double number(const std::string& key, const Json& value) const
    {
        // Integers count as numbers too, so 48000 and 48000.0 read as the same double, while a
        // quoted "48000" is refused.
        if (!value.is_number()) refuse(key, value, "must be a number");
        return value.get<double>();
    }

    void read(const std::string& key, const Json& value, double& out) const { out = number(key, value); }

    void read(const std::string& key, const Json& value, bool& out) const
    {
        if (!value.is_boolean()) refuse(key, value, "must be true or false");
        out = value.get<bool>();
    }

    void read(const std::string& key, const Json& value, WahMode& out) const
    {
        if (value.is_string()) {
            for (const auto& [mode, name] : kModeNames) {
                if (value.get<std::string>() == name) {
                    out = mode;
                    return;
                }
            }
        }
        refuse(key, value, "must be \"automatic\" or \"manual\"");
    }

    // Ends are stored straight into `out`, so one the file omits keeps the value it had: {"low":
    // 1} leaves high alone.
    void read(const std::string& key, const Json& value, SweepEnds& out) const
    {
        if (!value.is_object()) refuse(key, value, "must be an object {\"low\": ..., \"high\": ...}");
        for (const auto& [end, end_value] : value.items()) {
            if (end == "low") {
                out.low = number(key + ".low", end_value);
            } else if (end == "high") {
                out.high = number(key + ".high", end_value);
            } else {
                refuse(key + "." + end, end_value, "unknown key (a sweep's ends are \"low\" and \"high\")");
            }
        }
    }

    void read(const std::string& key, const Json& value, PedalTaper& out) const
    {
        if (!value.is_object()) refuse(key, value, "must be an object {\"travel\": [...], \"position\": [...]}");
        PedalTaper taper;
        // -1 marks an array not yet seen. With three travel points and no position the counts are
        // 3 and -1, and the comparison below refuses the taper.
        int counts[2] = {-1, -1};
        for (const auto& [name, points] : value.items()) {
            const bool is_travel = name == "travel";
            if (!is_travel && name != "position") {
                refuse(key + "." + name, points, "unknown key (a taper has \"travel\" and \"position\")");
            }
            const std::string array_key = key + "." + name;
            if (!points.is_array()) refuse(array_key, points, "must be an array of numbers");
            // The copy below has no bound of its own, so a longer array has to be refused before
            // it starts.
            if (points.size() > std::size_t(PedalTaper::kMaxPoints)) {
                refuse(array_key, points, "at most " + std::to_string(PedalTaper::kMaxPoints) + " points");
            }
            auto& into = is_travel ? taper.travel : taper.position;
            for (std::size_t i = 0; i < points.size(); ++i) {
                into[i] = number(array_key + "[" + std::to_string(i) + "]", points[i]);
            }
            counts[is_travel ? 0 : 1] = int(points.size());
        }
        if (counts[0] != counts[1]) {
            refuse(key, value, "\"travel\" and \"position\" must both be given, with as many points each");
        }
        taper.points = counts[0];
        out = taper;
    }

private:
    std::string origin_;
};

// Writing: each type as the reader reads it back.
Json written(double value)
{
    return value;
}
Json written(bool value)
{
    return value;
}
Json written(const SweepEnds& ends)
{
    return Json{{"low", ends.low}, {"high", ends.high}};
}
Json written(WahMode mode)
{
    for (const auto& [each, name] : kModeNames) {
        if (each == mode) return name;
    }
    return "automatic";
}
Json written(const PedalTaper& taper)
{
    Json travel = Json::array();
    Json position = Json::array();
    for (int i = 0; i < taper.points && i < PedalTaper::kMaxPoints; ++i) {
        travel.push_back(taper.travel[i]);
        position.push_back(taper.position[i]);
    }
    return Json{{"travel", travel}, {"position", position}};
}

// The designer's own checks decide the ranges; its refusal becomes the file's, under
// the key the setting has in the file.
void validate(const WahSettings& settings, const std::string& origin)
{
    try {
        design(settings);
    } catch (const DesignError& e) {
        throw PresetFileError(origin, "settings." + e.setting(), origin + ": settings." + e.what());
    }
}

std::string strip_json_library_tag(const std::string& message)
{
    // nlohmann's messages start "[json.exception.parse_error.101] "; the rest is the reason.
    const auto close = message.find("] ");
    return close == std::string::npos ? message : message.substr(close + 2);
}

}  // namespace

PresetFileError::PresetFileError(std::string origin, std::string key, const std::string& message)
    : std::runtime_error(message), origin_(std::move(origin)), key_(std::move(key))
{
}

// Checks run from the outside in: JSON syntax, a top-level object, format, version, then the keys,
// and the designer's ranges last. `origin` only labels the errors; read_preset_file passes the
// file's path for it.
PresetFile parse_preset_text(std::string_view text, std::string_view origin)
{
    const Reader reader(origin);
    const std::string where(origin);
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // (A number too large for a double is the library's out_of_range, not a parse error.)
        throw PresetFileError(where, "", where + ": not JSON text: " + strip_json_library_tag(e.what()));
    }
    if (!root.is_object()) reader.refuse("(the text)", root, "must be a JSON object");

    // The format and its version first: a newer file's keys are not this build's to judge.
    const auto format = root.find("format");
    if (format == root.end()) {
        throw PresetFileError(where, "format", where + ": no \"format\" key: not a preset file");
    }
    if (!format->is_string() || format->get<std::string>() != kFormatName) {
        reader.refuse("format", *format, std::string("must be \"") + kFormatName + "\"");
    }
    const auto version = root.find("version");
    if (version == root.end()) {
        throw PresetFileError(where, "version", where + ": no \"version\" key");
    }
    // The integer test comes first because get would convert a fraction: 1.5 would pass as 1. A
    // version written 1.0 is refused as well, being a floating-point value.
    if (!version->is_number_integer() || version->get<long long>() < 1 ||
        version->get<long long>() > kPresetFormatVersion) {
        reader.refuse("version", *version, "this build reads versions 1 to " + std::to_string(kPresetFormatVersion));
    }

    // Starts from the defaults of PresetFile, so a setting absent from the file keeps its default.
    PresetFile preset;
    for (const auto& [key, value] : root.items()) {
        // Already checked above, and must not reach the unknown-key refusal.
        if (key == "format" || key == "version") continue;
        if (key == "name") {
            if (!value.is_string()) reader.refuse("name", value, "must be a string");
            preset.name = value.get<std::string>();
        } else if (key == "settings") {
            if (!value.is_object()) reader.refuse("settings", value, "must be an object");
            for (const auto& [setting, setting_value] : value.items()) {
                const std::string full_key = "settings." + setting;
                const Field* field = nullptr;
                for (const Field& f : kFields) {
                    if (setting == f.key) field = &f;
                }
                if (!field) reader.refuse(full_key, setting_value, "unknown setting");
                // (A lambda may not capture a structured binding before C++20: clang refuses.)
                const auto& json_value = setting_value;
                // The member pointer's type selects the overload of read, so the JSON type
                // expected of the value follows from the table row alone.
                std::visit([&](auto member) { reader.read(full_key, json_value, preset.settings.*member); },
                           field->member);
            }
        } else {
            reader.refuse(key, value, "unknown key (a preset has \"format\", \"version\", \"name\", \"settings\")");
        }
    }
    // Done once all settings are in, so the designer judges the finished combination and the order
    // of keys in the file has no effect on it.
    validate(preset.settings, where);
    return preset;
}

std::string preset_text(const PresetFile& preset)
{
    // Keeps a preset whose settings the parser would refuse from being written. The error names
    // "preset" as its origin, as no path is known here.
    validate(preset.settings, "preset");
    Json settings = Json::object();
    for (const Field& f : kFields) {
        std::visit([&](auto member) { settings[f.key] = written(preset.settings.*member); }, f.member);
    }
    Json root = Json::object();
    root["format"] = kFormatName;
    root["version"] = kPresetFormatVersion;
    root["name"] = preset.name;
    root["settings"] = settings;
    return root.dump(2) + "\n";
}

PresetFile read_preset_file(const std::string& path)
{
    // Binary here and in the writer, so the bytes match the text on systems that would translate
    // line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PresetFileError(path, "", path + ": cannot open: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw PresetFileError(path, "", path + ": cannot read: " + std::strerror(errno));
    return parse_preset_text(text.str(), path);
}

void write_preset_file(const PresetFile& preset, const std::string& path)
{
    // Built before a file is created, so refused settings leave nothing on disk.
    const std::string text = preset_text(preset);
    auto fail = [&](const std::string& why) { throw PresetFileError(path, "", path + ": cannot write: " + why); };

    // A fresh temporary name beside the file (same directory, so the rename stays on
    // one file system), created exclusively so that nothing already there is touched.
    std::random_device entropy;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(entropy());
#ifdef _WIN32
        fd = ::_open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0644);
#else
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
        // A name already taken is the one failure that earns another random name, up to 16 tries;
        // others, such as a missing directory, end the write at once.
        if (fd < 0 && errno != EEXIST) fail(std::strerror(errno));
    }
    if (fd < 0) fail("no free temporary name beside it");

    std::size_t done = 0;
    while (done < text.size()) {
#ifdef _WIN32
        const int n = ::_write(fd, text.data() + done, unsigned(text.size() - done));
#else
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
#endif
        // A signal arrived before anything was written, so the same bytes are tried again. A short
        // write is normal too, and `done` makes the next call go on from there.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    // Taken before the close, which may set errno itself. EIO stands in when a write stopped
    // without leaving an errno.
    const int write_error = done == text.size() ? 0 : (errno ? errno : EIO);
#ifdef _WIN32
    const bool closed = ::_close(fd) == 0;
#else
    const bool closed = ::close(fd) == 0;
#endif
    std::error_code ignored;
    // A failing close counts as a failed write, since a delayed write error may surface only
    // there. The temporary is removed first because fail throws.
    if (write_error != 0 || !closed) {
        std::filesystem::remove(temporary, ignored);
        fail(std::strerror(write_error ? write_error : errno));
    }
    std::error_code renamed;
    // Until this call `path` has not been touched, so the failures above leave an earlier preset
    // as it was; the rename replaces it.
    std::filesystem::rename(temporary, path, renamed);
    if (renamed) {
        std::filesystem::remove(temporary, ignored);
        fail(renamed.message());
    }
}

}  // namespace wahkern

// Preset files: a named set of designer settings as JSON text, for players to keep,
// share and edit by hand.
//
//   {
//     "format": "wahkern-preset",
//     "version": 1,
//     "name": "classic",
//     "settings": {
//       "sample_rate": 48000,
//       "low_hz": 450, "high_hz": 2200,
//       "q": {"low": 8, "high": 2},
//       ...
//       "mode": "manual",
//       "taper": {"travel": [0, 0.5, 1], "position": [0, 0.3, 1]},
//       ...
//     }
//   }
//
// "settings" holds every WahSettings field under its own name (a sweep's two ends as
// {"low", "high"}; the mode as "automatic" or "manual"; the taper as its points, both
// arrays empty for the identity). A writer writes every field; a reader takes the
// default of WahSettings for a field the file leaves out, so a file written before a
// setting existed still loads. docs/VOICING.md describes the format for players.
//
// Reading refuses, naming the key and the value: text that is not JSON, another format
// or a newer version, an unknown key, a value of the wrong type, and settings the
// designer would refuse (its own checks decide the ranges). Numbers are written so that
// reading them back gives the same double, bit for bit.
#pragma once

#include <wahkern/host/designer.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace wahkern {

struct PresetFile {
    std::string name;
    WahSettings settings;
};

// A preset text or file that cannot be read or written. what() is one line: the
// origin (a file name), the key with its value, and why, e.g.
// "classic.json: settings.q.low = 200: must be from 0.1 to 100".
class PresetFileError : public std::runtime_error {
public:
    PresetFileError(std::string origin, std::string key, const std::string& message);
    const std::string& origin() const { return origin_; }
    const std::string& key() const { return key_; }  // "settings.q.low"; empty for the text as a whole

private:
    std::string origin_;
    std::string key_;
};

// The format this build writes, and the newest it reads.
constexpr int kPresetFormatVersion = 1;

// Reads preset text; `origin` names it in errors (a file name, "<stdin>").
PresetFile parse_preset_text(std::string_view text, std::string_view origin);

// The text of a preset, every setting in it, ending in a newline. Refuses (as
// PresetFileError with origin "preset") settings the designer refuses, so that what
// is written can always be read back.
std::string preset_text(const PresetFile& preset);

// Reads the file at `path`; PresetFileError names the path when it cannot be read.
PresetFile read_preset_file(const std::string& path);

// Writes `preset` to `path` atomically: the text goes to a temporary file beside it,
// which then replaces `path`; on any failure `path` is left as it was.
void write_preset_file(const PresetFile& preset, const std::string& path);

}  // namespace wahkern

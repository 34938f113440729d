/*
 * Carries out the tool's commands: running a wah effect over an audio file, rendering a demo
 * folder, plotting responses and control movement, and listing libraries and presets. A command
 * turns its options into wahkern settings, has them designed, and where sound is needed loads a
 * kernel variant and streams the input through an EffectRun in play(), one chunk at a time. Plots
 * are first built in memory as a Figure, data and gnuplot script together, and then handed to
 * draw(). Failures travel as ToolError, mostly prefixed with the option to blame, so library
 * errors are caught and reworded close to where they arise. In process_command the order matters:
 * checks come before the output is begun, and commit() comes after the last sample.
 */
#include "commands.h"

#include "audio_file.h"
#include "cleanup.h"
#include "effect_run.h"
#include "fit_command.h"
#include "gnuplot.h"
#include "message_text.h"
#include "output_path.h"
#include "plucked_riff.h"

#include <wahkern/host/designer.h>
#include <wahkern/host/library_exports.h>
#include <wahkern/host/pedal_taper.h>
#include <wahkern/host/preset_file.h>
#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace wahwah {
namespace {

// Formats a single number, so `format` must hold exactly one conversion and it must take a double;
// an integer conversion such as %d would be undefined behaviour.
std::string fmt(const char* format, double value)
{
    // snprintf cuts the result at 63 characters and still ends it with a null, so a huge value
    // under %.0f is shortened and cannot overrun the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The designer's settings and the options that set them.
const std::pair<const char*, const char*> kSettingOptions[] = {
    {"sample_rate", "the sample rate"},
    {"low_hz", "--low-hz"},
    {"high_hz", "--high-hz"},
    {"q.", "--q"},
    {"lowpass_gain", "--lowpass-gain"},
    {"bandpass_gain", "--bandpass-gain"},
    {"highpass_gain", "--highpass-gain"},
    {"output_gain_db", "--gain"},
    {"pedal", "--position"},
    {"sensitivity_db", "--sensitivity"},
    {"floor_dbfs", "--floor"},
    {"ceiling_dbfs", "--ceiling"},
    {"attack_ms", "--attack"},
    {"release_ms", "--release"},
    {"detector_mix", "--detector-mix"},
    {"detector_", "the preset's detector band"},
};

// Designs, or throws ToolError naming the option the user typed, then the designer's own
// account. A refusal of one setting against another ("ceiling_dbfs ... must be above
// floor_dbfs") names the one the user gave, when only that one was given. The sample
// rate is the input file's, or the one typed as `rate_option`.
wahkern::WahDesign design_or_explain(const wahkern::WahSettings& settings, const SettingOptions* typed = nullptr,
                                     const char* rate_option = nullptr)
{
    try {
        return wahkern::design(settings);
    } catch (const wahkern::DesignError& e) {
        std::string option = "setting";
        // The first prefix that fits wins, so the order of the table counts: detector_mix stands
        // before detector_, which would otherwise claim it. A setting that fits no prefix is
        // reported under the plain word "setting".
        for (const auto& [prefix, name] : kSettingOptions) {
            if (e.setting().rfind(prefix, 0) == 0) {
                option = name;
                break;
            }
        }
        // The refused setting may still be at its preset value while its counterpart was typed.
        // With only --floor given, a refusal of ceiling_dbfs first yields --ceiling, which was not
        // typed; the search then finds floor_dbfs in the message, sees that --floor was given, and
        // blames that. When no typed option is mentioned, the first choice stands.
        if (typed && !typed->given(option)) {
            const std::string message = e.what();
            for (const auto& [prefix, name] : kSettingOptions) {
                if (e.setting().rfind(prefix, 0) != 0 && message.find(prefix) != std::string::npos &&
                    typed->given(name)) {
                    option = name;
                    break;
                }
            }
        }
        // This comes last so that it overrides both searches: where the rate is an option of the
        // command, "the sample rate" would not tell the user what to change.
        if (rate_option && e.setting() == "sample_rate") option = rate_option;
        throw ToolError(option + ": " + e.what());
    }
}

// Any name but "older" gives the current release, so a misspelt name is not refused here; the
// caller has to pass one that was already checked.
wahkern::Release release_named(const std::string& name)
{
    return name == "older" ? wahkern::Release::older : wahkern::Release::current;
}

// The variant `name` (empty: the default) of `release`. A failure is blamed on what was
// typed: --variant when a variant was named, else --kernel-release when the older
// release was asked for.
wahkern::LoadedVariant load_variant(const std::string& name, wahkern::Release release = wahkern::Release::current)
{
    try {
        return wahkern::LoadedVariant::open(name.empty() ? wahkern::default_variant(release) : name, {}, release);
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        // A loader's message may span several lines, while a ToolError is to be one line, hence
        // the spaces in place of line breaks.
        std::replace(message.begin(), message.end(), '\n', ' ');
        // Both options are blamed when both may be the cause: a named variant in the older release
        // gives "--variant, --kernel-release ..." and no name with the current release gives "the
        // default variant".
        std::string blamed = name.empty() ? "" : "--variant";
        if (release != wahkern::Release::current) {
            blamed += std::string(blamed.empty() ? "" : ", ") + "--kernel-release " + wahkern::release_name(release);
        }
        throw ToolError((blamed.empty() ? "the default variant" : blamed) + ": " + printable(message));
    }
}

// --library FILE: that file, always a file name (the loader never looks a name without
// a folder up through the library search path), which must be of `release` when one
// was asked for.
wahkern::LoadedVariant load_library(const std::string& path, const std::string& release, bool release_given)
{
    // The optional lets the library be opened inside the try and used after it, with no need for
    // an empty LoadedVariant to start from.
    std::optional<wahkern::LoadedVariant> loaded;
    try {
        loaded.emplace(wahkern::LoadedVariant::open_path(path));
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        throw ToolError("--library: " + printable(message));
    }
    // Stands outside the try on purpose: ToolError is itself a std::runtime_error, so thrown in
    // there it would be caught and given the --library prefix a second time. Without an explicit
    // release, the library's own release is accepted whichever it is.
    if (release_given && loaded->release() != release_named(release)) {
        throw ToolError("--library: " + in_quotes(path) + " is a library of the " +
                        wahkern::release_name(loaded->release()) + " release, not of the " + release + " release");
    }
    // *loaded is an lvalue, so without the move the return would ask for a copy.
    return std::move(*loaded);
}

void check_block_size(int block_size)
{
    // The lower bound also protects play(), which divides by the block size; a command that
    // streams audio must call this before it does so.
    if (block_size < 1 || block_size > 65536) {
        throw ToolError("--block-size " + std::to_string(block_size) + ": must be between 1 and 65536 frames");
    }
}

void warn_about_fit(const wahkern::WahDesign& d)
{
    // A poor fit is only worth a note: the command goes on, and the text goes to stderr so that it
    // cannot mix with audio or a summary on stdout. A fit of exactly 5 cents stays unmentioned.
    if (d.fit_error_cents > 5) {
        std::fprintf(stderr, "wahwah: note: the sweep's tuning curve is off by up to %.1f cents at %.0f Hz\n",
                     d.fit_error_cents, d.settings.sample_rate);
    }
}

std::string range_text(const wahkern::WahSettings& s)
{
    // Switches to kHz from 1000 Hz up, with three significant digits: 350 gives "350 Hz" and 2200
    // gives "2.2 kHz". The choice is made before rounding, so 999.6 reads "1000 Hz".
    auto hz = [](double f) { return f >= 1000 ? fmt("%.3g kHz", f / 1000) : fmt("%.0f Hz", f); };
    return hz(s.low_hz) + " to " + hz(s.high_hz) + ", Q " + fmt("%.3g", s.q.low) + " to " + fmt("%.3g", s.q.high);
}

// The engaged sound's level against the dry sound on guitar material
// (wahkern::level_against_dry_db), at heel, quarter, half, three quarters and toe: of
// pedal travel through the taper in manual mode, of the control value in auto mode.
const double kLevelPoints[] = {0, 0.25, 0.5, 0.75, 1};

double level_at(const wahkern::WahDesign& d, double point)
{
    // The points mean different things in the two modes. In manual mode a point is how far the
    // pedal has travelled and must pass through the taper to become a control value; in auto mode
    // it already is one.
    const double control =
        d.settings.mode == wahkern::WahMode::manual ? wahkern::taper_position(d.settings.taper, point) : point;
    return wahkern::level_against_dry_db(d.block, d.settings.sample_rate, control);
}

std::string level_text(const wahkern::WahDesign& d)
{
    std::string text = std::string("level against dry (guitar material), ") +
                       (d.settings.mode == wahkern::WahMode::manual ? "pedal travel" : "control value") + " 0 to 1:";
    for (double point : kLevelPoints)
        text += fmt(" %+.1f", level_at(d, point));
    return text + " dB" + (d.settings.match_level ? " (level matched)" : "");
}

// ---------------------------------------------------------------------------------
// Figures.

Figure response_figure(const wahkern::WahDesign& d, const std::vector<double>& controls, const std::string& prefix,
                       const std::string& name)
{
    const double fs = d.settings.sample_rate;
    // Keeps the curve below half the sample rate, where a digital response ends: 48000 Hz gives
    // 20000, since 0.49 times the rate is 23520, while 8000 Hz gives 3920.
    const double top = std::min(20000.0, 0.49 * fs);
    std::ostringstream data;
    data << comment_line("magnitude response of the " + name + " wah at " + fmt("%.0f", fs) + " Hz sample rate");
    data << "# frequency_Hz";
    for (double c : controls)
        data << " gain_dB_at_control_" << c;
    data << "\n";
    double highest = -200;
    constexpr int kPoints = 500;
    for (int i = 0; i <= kPoints; ++i) {
        // Spaces the 501 points evenly on the logarithmic axis, from 20 Hz at i = 0 to `top` at i
        // = 500. With a top of 20000 the middle point, i = 250, falls at 20 times the square root
        // of 1000, about 632 Hz.
        const double f = 20 * std::pow(top / 20, double(i) / kPoints);
        data << fmt("%.3f", f);
        for (double c : controls) {
            // The floor of 1e-12 turns a response of zero into -240 dB; log10(0) would put "-inf"
            // into the data file.
            const double db = 20 * std::log10(std::max(1e-12, wahkern::magnitude_response(d.block, fs, c, f)));
            highest = std::max(highest, db);
            data << ' ' << fmt("%.4f", db);
        }
        data << '\n';
    }
    const std::string title =
        "Wah response, " + name + " (" + range_text(d.settings) + ") at " + fmt("%.1f", fs / 1000) + " kHz";
    std::ostringstream script;
    script << "set logscale x\nset xrange [20:" << top << "]\n";
    // Sets the upper edge to a multiple of 6 dB, matching the tics, with at least 6 dB left above
    // the highest curve: a peak of 13.2 dB gives ceil(3.2) * 6 = 24, and one of exactly 12 dB
    // gives 18.
    script << "set yrange [-40:" << std::ceil(highest / 6 + 1) * 6 << "]\nset ytics 6\n";
    script << "set xlabel 'Frequency (Hz)'\nset ylabel 'Gain (dB)'\n";
    script << "set grid xtics ytics mxtics\nset key top right box opaque title 'control value, level against dry'\n";
    script << "set format x '%g'\n";
    script << "plot ";
    // Column 1 of the data holds the frequency, so the curve for controls[i] is in column i + 2.
    // This holds only while the rows above are written in the same order as `controls`.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const double level = wahkern::level_against_dry_db(d.block, fs, controls[i]);
        script << (i ? ", " : "") << "'figure.dat' using 1:" << i + 2 << " with lines linewidth 2 title '"
               << fmt("%.2f", controls[i])
               << (controls[i] == 0   ? " (heel)"
                   : controls[i] == 1 ? " (toe)"
                                      : "")
               << fmt(", level %+.1f dB", level) << "'";
    }
    script << "\n";
    return {prefix, title, data.str(), script.str()};
}

Figure control_figure(const std::vector<ControlPoint>& log, bool manual, const std::string& prefix,
                      const std::string& title)
{
    std::ostringstream data;
    data << comment_line(title) << "# time_s control_value pedal_position input_peak\n";
    // Rows carry four columns whether or not the pedal is drawn, so the column numbers in the
    // script stay the same in both modes: 1 time, 2 control value, 3 pedal position, 4 input peak.
    for (const auto& p : log) {
        data << fmt("%.5f", p.seconds) << ' ' << fmt("%.5f", p.control) << ' ' << fmt("%.5f", p.position) << ' '
             << fmt("%.5f", p.peak) << '\n';
    }
    std::ostringstream script;
    script << "set xlabel 'Time (s)'\nset ylabel 'Control value (0 = heel, 1 = toe)'\n";
    // The range ends a little above 1 so that a control value held at the toe does not lie on the
    // frame. An input peak above 1.05 runs out of the picture.
    script << "set yrange [0:1.05]\nset grid\nset key top right box opaque\n";
    // gnuplot draws the curves in the order listed: the filled input level goes first so that it
    // lies behind the pedal and control lines.
    script << "plot 'figure.dat' using 1:4 with filledcurves x1 lc rgb '#d0d0d0' title 'input peak level (linear)'";
    if (manual) {
        script
            << ", 'figure.dat' using 1:3 with lines dashtype 2 linewidth 1.5 lc rgb '#606060' title 'pedal position'";
    }
    script << ", 'figure.dat' using 1:2 with lines linewidth 2 lc rgb '#c03000' title 'control value'\n";
    return {prefix, title, data.str(), script.str()};
}

std::vector<double> parse_controls(const std::string& text)
{
    std::vector<double> controls;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const double c = std::strtod(item.c_str(), &end);
        // The test for an empty item is needed because strtod leaves `end` on the terminating null
        // there and returns 0, so "0,,1" would gain a second heel. The null test refuses "0.5x",
        // and the negated range refuses "nan" too, which compares false with everything. Leading
        // spaces pass, since strtod skips them.
        if (item.empty() || *end != '\0' || !(c >= 0 && c <= 1)) {
            throw ToolError("--controls " + in_quotes(text) + ": " + in_quotes(item) +
                            " is not a control value between 0 and 1");
        }
        controls.push_back(c);
    }
    // An empty text yields no item at all, so the loop never runs and the refusal has to come
    // here; a figure without curves would leave gnuplot a bare "plot". A trailing comma, as in
    // "0,1,", adds no item and is accepted.
    if (controls.empty()) throw ToolError("--controls: no control values given");
    return controls;
}

std::string stem_of(const std::string& path)
{
    // Drops only the last extension and keeps the folder: "takes/riff.2.wav" becomes
    // "takes/riff.2", so files named after the stem land beside the original.
    const std::filesystem::path p(path);
    return (p.parent_path() / p.stem()).string();
}

}  // namespace

void install_interrupt_handlers()
{
    // Besides the cleanup handlers this makes the process ignore SIGPIPE, so writing to a closed
    // pipe comes back as an error the command can report. It has to run before a command starts an
    // output.
    cleanup::install();
}

// ---------------------------------------------------------------------------------

namespace {

// Progress on stderr while a file plays, only on a terminal.
class Progress {
public:
    // A length that is unknown or zero turns the display off, and at() relies on that: it divides
    // by total_.
    Progress(const InputFile& in, bool quiet, std::string label)
        : shown_(!quiet && ::isatty(2) && in.length_known() && in.info().frames > 0), total_(in.info().frames),
          name_(printable(in.path())), label_(std::move(label))
    {
    }
    ~Progress()
    {
        // percent_ is still -1 when nothing was drawn, and then no stray line break is printed.
        if (shown_ && percent_ >= 0) std::fprintf(stderr, "\n");
    }
    void at(sf_count_t done)
    {
        if (!shown_) return;
        const int percent = int(100 * done / total_);
        // Writes only when the whole percentage changes, so a long file in small chunks does not
        // flood the terminal. For 480000 frames, 48000 done gives 10; the carriage return then
        // overwrites the previous figure.
        if (percent == percent_) return;
        percent_ = percent;
        std::fprintf(stderr, "\rwahwah: %s%s %3d %%", label_.c_str(), name_.c_str(), percent);
    }

private:
    bool shown_;
    sf_count_t total_;
    std::string name_, label_;
    int percent_ = -1;
};

// Plays `in` from where it stands to its end through `run`, handing each processed
// chunk to `sink(samples, frames)`, then checks that the file held every frame its
// header announced. Memory: one chunk, whatever the file's length.
template <class Sink> sf_count_t play(InputFile& in, EffectRun& run, int block_size, Progress& progress, Sink&& sink)
{
    // Rounds the chunk to whole blocks, so that a full read does not end in the middle of one: a
    // block size of 256 gives 64 * 256 = 16384 frames, 1000 gives 16 * 1000 = 16000, and 65536
    // gives a quotient of 0, raised to one block of 65536. The block size must be at least 1.
    const sf_count_t chunk = std::max(1, 16384 / block_size) * block_size;
    std::vector<float> buffer(std::size_t(chunk) * std::size_t(in.info().channels));
    sf_count_t done = 0;
    for (;;) {
        // A read may return fewer frames than asked, as the last one usually does, so everything
        // below uses `got` and not `chunk`; samples past it are left over from the chunk before.
        const sf_count_t got = in.read(buffer.data(), chunk);
        if (got == 0) break;
        // The effect works in place, and the sink receives the same buffer as writable memory, so
        // it may alter the samples before passing them on, as process_command does with its gain.
        run.process(buffer.data(), buffer.data(), std::size_t(got));
        sink(buffer.data(), got);
        done += got;
        progress.at(done);
    }
    // Throws for a file cut short, after its frames have already gone to the sink. A caller must
    // therefore treat the result as finished only when play() returns: process_command commits
    // after it, and otherwise OutputFile's destructor removes the temporary.
    in.check_complete();
    return done;
}

std::string dbfs(double linear)
{
    // A level of 0.5 reads "-6.0 dBFS". Zero has no logarithm and is called silence.
    return linear > 0 ? fmt("%+.1f dBFS", 20 * std::log10(linear)) : "silence";
}

// Says on stderr when samples went past full scale: clipped in integer and lossy
// formats, kept in float files (where a player clips them instead).
void report_levels(const SampleLevels& l, const std::string& output)
{
    if (l.over == 0) return;
    // The max keeps the division defined even if the sample count were zero.
    const double share = 100.0 * double(l.over) / double(std::max<std::uint64_t>(1, l.samples));
    const double excess_db = 20 * std::log10(l.peak);
    // The two cases need different words: clipped samples are lost in the file, whereas a float
    // file still holds them and can be scaled down later.
    if (l.format_clips) {
        // The suggested decrease is rounded up to a tenth of a dB so that it is large enough: a
        // peak of 1.2 is 1.58 dB over, and the message says 1.6, as 1.5 would still leave an
        // excess.
        std::fprintf(stderr,
                     "wahwah: clipped %llu samples (%.2g %%) of %s: the peak would have been %.3g (%s); "
                     "decrease --gain by %.1f dB, or use --norm -1\n",
                     static_cast<unsigned long long>(l.over), share, in_quotes(output).c_str(), l.peak,
                     dbfs(l.peak).c_str(), std::ceil(excess_db * 10) / 10);
    } else {
        std::fprintf(stderr,
                     "wahwah: note: %llu samples (%.2g %%) of %s lie above full scale, peak %.3g (%s); the float "
                     "file keeps them, a player will clip them (--norm -1 scales the peak to -1 dBFS)\n",
                     static_cast<unsigned long long>(l.over), share, in_quotes(output).c_str(), l.peak,
                     dbfs(l.peak).c_str());
    }
}

// The gain that brings `peak` (of the finite samples) to `target_dbfs`, rounded down so
// that the scaled peak never lands above the target in single precision. A peak so small
// that no finite single-precision gain reaches the target is refused, naming it.
float normalising_gain(double peak, double target_dbfs)
{
    // Silence has no peak to scale and is passed on unchanged with a gain of 1. Written as a
    // negation, the test takes in a peak that is not a number as well.
    if (!(peak > 0)) return 1.0f;
    const double target = std::pow(10.0, target_dbfs / 20);
    // The quotient can exceed what a float holds: a peak of 1e-40 scaled to 0 dBFS needs a gain of
    // 1e40, beyond the float maximum of about 3.4e38, and is refused below.
    float gain = float(target / peak);
    if (!std::isfinite(gain) || !(gain > 0)) {
        throw ToolError("--norm " + fmt("%.6g", target_dbfs) + ": the output's peak, " + fmt("%.3g", peak) +
                        ", is too small to scale to " + fmt("%.6g", target_dbfs) +
                        " dBFS with a finite gain; drop --norm or use --gain");
    }
    // Repeats the arithmetic the samples will meet: the peak came from a float, so its product
    // with the gain is exact in double and is rounded once to float, as in `samples[i] *= gain`.
    // While that lands above the target, the gain steps down to the next smaller float. A peak of
    // 0.5 and a target of 1 give 2 at once, with no step.
    while (gain > 0 && double(float(double(gain) * peak)) > target)
        gain = std::nextafter(gain, 0.0f);
    return gain;
}

}  // namespace

int process_command(const ProcessOptions& o)
{
    // The options that can be judged alone are checked first, then the input, then the design and
    // the library, and only then is the output begun. A mistake in any of these leaves the
    // destination as it was.
    check_block_size(o.block_size);
    // The negated form also refuses a value that is not a number, for which both comparisons are
    // false.
    if (o.normalise && !(o.norm_dbfs >= -100 && o.norm_dbfs <= 0)) {
        throw ToolError("--norm " + fmt("%.6g", o.norm_dbfs) +
                        ": the peak to normalise to must be between -100 and 0 dBFS");
    }
    InputFile in(o.input);
    const SF_INFO info = in.info();
    if (info.channels > 2) {
        throw ToolError(in_quotes(o.input) + " has " + std::to_string(info.channels) +
                        " channels; wahwah processes mono and stereo files only");
    }
    // Has to come before OutputFile is made: commit() renames the finished file over its
    // destination, which here would replace the recording being read.
    if (same_file(o.input, o.output)) {
        throw ToolError(in_quotes(o.output) + " is the input file; choose another output name");
    }
    // Refused up front, since the measuring pass would otherwise run to the end of the input
    // before rewind() found that it cannot go back.
    if (o.normalise && !info.seekable) {
        throw ToolError("--norm: " + in_quotes(o.input) + " cannot be read twice (it cannot seek); drop --norm");
    }
    const wahkern::WahDesign design = design_or_explain(o.effect.settings(info.samplerate), &o.effect);
    warn_about_fit(design);
    const Automation automation = o.effect.automation();
    // With --library the variant name is not consulted at all. The release then serves as a check
    // on the file, and only if it was typed; otherwise it selects which variants are looked for.
    const wahkern::LoadedVariant variant = o.library_given ? load_library(o.library, o.release, o.release_given)
                                                           : load_variant(o.variant, release_named(o.release));

    // The output starts as a copy of the input's description, so the sample rate, channel count
    // and expected length carry over; OutputFile needs that length to judge whether the container
    // can hold the result.
    SF_INFO out_info = info;
    out_info.format = output_format(o.format, info, o.output);
    OutputFile out(o.output, out_info);  // every check on OUT passes before any audio is processed
    // dither() is called only when asked for, and an output that takes none is no failure: the
    // user is told and the run goes on.
    if (o.dither && !out.dither(true)) {
        std::fprintf(stderr,
                     "wahwah: note: --dither: %s is written as %s, which is not integer PCM; nothing to dither\n",
                     in_quotes(out.shown()).c_str(), describe_format(out.format()).c_str());
    }

    float gain = 1.0f;
    // Declared outside the block below because its notes are still needed when the second run
    // takes them over.
    std::optional<EffectRun> measure_pass;
    if (o.normalise) {
        // First pass: the effect's own peak; the second plays the same bits, scaled.
        EffectRun& measure = measure_pass.emplace(variant, design, info.channels, automation, o.block_size);
        Progress progress(in, o.quiet, "measuring the peak of ");
        double peak = 0;
        play(in, measure, o.block_size, progress, [&](const float* samples, sf_count_t frames) {
            // A sample that is not a finite number is noted where it comes in; it has no level.
            for (std::size_t i = 0; i < std::size_t(frames) * std::size_t(info.channels); ++i) {
                const double magnitude = std::fabs(double(samples[i]));
                if (std::isfinite(magnitude)) peak = std::max(peak, magnitude);
            }
        });
        // play() starts from wherever the input stands, and the measuring pass left it at the end;
        // without this the second pass would read nothing.
        in.rewind();
        gain = normalising_gain(peak, o.norm_dbfs);
    }
    // A fresh run and not the measuring one again: that one has already heard the whole file, and
    // whatever state it holds would alter the start of the second pass and with it the measured
    // peak.
    EffectRun run(variant, design, info.channels, automation, o.block_size);
    if (measure_pass) run.carry_notes_from(*measure_pass);  // each note once, not once per pass
    Progress progress(in, o.quiet, "");
    const sf_count_t done = play(in, run, o.block_size, progress, [&](float* samples, sf_count_t frames) {
        // Scaling happens in the buffer before write(), so the levels OutputFile collects, and the
        // peak in the summary, are those after normalising. A gain of exactly 1 leaves the samples
        // untouched.
        if (gain != 1.0f) {
            for (std::size_t i = 0; i < std::size_t(frames) * std::size_t(info.channels); ++i)
                samples[i] *= gain;
        }
        out.write(samples, frames);
    });
    // Reached only when every frame was read and written, since a failure throws past it. The
    // summary follows so that it does not announce a file that was never put in place.
    out.commit();
    if (!o.quiet) {
        // Beside audio on standard output, the summary goes with the other messages.
        std::fprintf(
            out.on_standard_output() ? stderr : stdout,
            "wrote %s: %lld frames, %d channel%s at %d Hz, %s, peak %s%s; preset %s, %s, variant %s (%s release) "
            "from %s\n",
            printable(out.shown()).c_str(), static_cast<long long>(done), info.channels, info.channels == 1 ? "" : "s",
            info.samplerate, describe_format(out.format()).c_str(), dbfs(out.levels().peak).c_str(),
            o.normalise ? fmt(" (normalised, gain %+.2f dB)", 20 * std::log10(double(gain))).c_str() : "",
            printable(o.effect.preset()).c_str(), o.effect.motion().c_str(), printable(variant.name()).c_str(),
            wahkern::release_name(variant.release()), printable(variant.file()).c_str());
    }
    // Outside the test for --quiet, so the warning about clipped samples appears even when the
    // summary is suppressed.
    report_levels(out.levels(), out.shown());
    return 0;
}

// ---------------------------------------------------------------------------------

int demo_command(const DemoOptions& o)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // A folder that exists already is no error here, so the demo can be run again into the same
    // place and replaces its files.
    fs::create_directories(o.directory, error);
    if (error) throw ToolError("cannot create " + in_quotes(o.directory) + ": " + error.message());
    if (!fs::is_directory(o.directory))
        throw ToolError("cannot create " + in_quotes(o.directory) + ": it is not a directory");
    const wahkern::LoadedVariant variant = load_variant(o.variant);
    const double rate = 48000;
    const int block = 256;
    auto path = [&](const std::string& name) { return (fs::path(o.directory) / name).string(); };
    std::vector<std::pair<std::string, std::string>> wrote;  // path, what it is
    auto note = [&](const std::string& p, const std::string& what) {
        // Recorded even with --quiet, because the list also supplies the count at the end. The
        // flush shows each file as it is made, even when stdout is a pipe.
        wrote.emplace_back(p, what);
        if (!o.quiet) std::printf("  %-40s %s\n", printable(p).c_str(), what.c_str());
        std::fflush(stdout);
    };
    // Writes a render and lists it (saying so, too, if it clipped).
    auto save = [&](const std::string& name, const std::vector<float>& signal, int channels, const std::string& what) {
        report_levels(write_wav(path(name), signal, channels, int(rate)), path(name));
        note(path(name), what);
    };
    auto settings_of = [&](const std::string& preset) {
        wahkern::WahSettings s = wahkern::find_preset(preset).settings;
        // The rate must be set before designing, as the filters depend on it; it has to equal the
        // one the riffs were made at and the one save() writes into the files.
        s.sample_rate = rate;
        return s;
    };
    if (!o.quiet)
        std::printf("wahwah demo: a plucked-string riff through the wah (variant %s from %s), into %s\n",
                    variant.name().c_str(), printable(variant.file()).c_str(), printable(o.directory).c_str());

    // The riff, and a second take for the stereo render.
    const std::vector<float> riff = plucked_riff({rate, 0, 1, 0});
    const std::vector<float> take2 = plucked_riff({rate, 0, 2, 4});
    const std::vector<float> bass = plucked_riff({rate, -12, 3, 0});
    save("riff-dry.wav", riff, 1, "the riff as played, no effect");

    // A foot rocking heel to toe and back every two beats, as a pedal file.
    const std::string pedal_csv = path("pedal-sweep.csv");
    {
        std::ostringstream csv;
        csv << "# time_seconds,position (0 heel, 1 toe): one rock every two beats at 96 bpm\ntime,position\n";
        // Two beats at 96 beats a minute last 2 * 60 / 96 = 1.25 s. The cosine below then starts
        // at the heel (0), reaches the toe (1) at 0.625 s and is back at 1.25 s, in 50 steps of 25
        // ms.
        const double period = 2 * 60.0 / 96;
        for (double t = 0; t <= 10.5; t += 0.025) {
            csv << fmt("%.3f", t) << ',' << fmt("%.4f", 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * t / period))
                << '\n';
        }
        write_file(pedal_csv, csv.str());
    }
    note(pedal_csv, "the pedal movement used below (a --pedal file)");
    // Read back from the file just written, so the renders follow the same rounded positions a
    // user gets when passing this file to --pedal. It must therefore come after write_file.
    const Automation rocking = read_pedal_file(pedal_csv);  // its "time,position" header is ours

    // Filled by render() through the pointers passed to it, and read again when the control
    // figures are built further down.
    ControlLog funk_log, classic_log;
    const wahkern::WahDesign funk = design_or_explain(settings_of("funk"));
    save("riff-funk-auto.wav", render(variant, funk, 1, {}, block, riff, &funk_log), 1,
         "funk preset, auto mode: the picking opens the wah");

    const wahkern::WahDesign classic = design_or_explain(settings_of("classic"));
    save("riff-classic-pedal.wav", render(variant, classic, 1, rocking, block, riff, &classic_log), 1,
         "classic preset, pedal rocking every two beats");

    // At 0.8 Hz one cycle lasts 1 / 0.8 = 1.25 s, the same time as one rock of the pedal file
    // above.
    Automation lfo;
    lfo.kind = Automation::Kind::lfo;
    lfo.rate_hz = 0.8;
    lfo.depth = 0.9;
    const wahkern::WahDesign wide = design_or_explain(settings_of("wide"));
    save("riff-wide-lfo.wav", render(variant, wide, 1, lfo, block, riff), 1, "wide preset, swept by an LFO at 0.8 Hz");

    // Interleaved: frame i has its left sample at 2i and its right one at 2i + 1. The first take
    // sets the length; the second is padded with silence if shorter and cut if longer.
    std::vector<float> stereo(riff.size() * 2);
    for (std::size_t i = 0; i < riff.size(); ++i) {
        stereo[2 * i] = riff[i];
        stereo[2 * i + 1] = i < take2.size() ? take2[i] : 0.0f;
    }
    save("riff-stereo-dry.wav", stereo, 2, "two takes, left and right, no effect");
    save("riff-stereo-funk-auto.wav", render(variant, funk, 2, {}, block, stereo), 2,
         "funk preset in stereo: one wah position for both sides");

    save("bass-dry.wav", bass, 1, "the riff an octave down, no effect");
    const wahkern::WahDesign bass_wah = design_or_explain(settings_of("bass"));
    save("bass-pedal.wav", render(variant, bass_wah, 1, rocking, block, bass), 1,
         "bass preset, pedal rocking every two beats");

    const std::vector<double> controls{0, 0.25, 0.5, 0.75, 1};
    struct Plot {
        Figure figure;
        std::string what;
    };
    // All figures are prepared before the first is drawn, so a preset that cannot be designed
    // stops the demo before gnuplot is started for this list.
    std::vector<Plot> plots;
    for (const auto& p : wahkern::presets()) {
        plots.push_back({response_figure(design_or_explain(settings_of(p.name)), controls, path("response-" + p.name),
                                         p.name + " preset"),
                         "magnitude response of the " + p.name + " preset at five control values"});
    }
    plots.push_back({control_figure(funk_log.points(), false, path("control-funk-auto"),
                                    "Control value over time, riff-funk-auto.wav (funk preset, auto mode)"),
                     "control value over time in riff-funk-auto.wav"});
    plots.push_back({control_figure(classic_log.points(), true, path("control-classic-pedal"),
                                    "Control value over time, riff-classic-pedal.wav (classic preset, pedal file)"),
                     "control value and pedal position over time in riff-classic-pedal.wav"});
    for (const auto& p : plots) {
        for (const auto& file : draw(p.figure))
            note(file, p.what);
    }
    // These files are made elsewhere and come back as pairs of path and description; passing them
    // through note() puts them in the listing and the final count.
    for (const auto& [file, what] : render_fit_demo(o.directory))
        note(file, what);
    if (!o.quiet) std::printf("wrote %zu files into %s\n", wrote.size(), printable(o.directory).c_str());
    return 0;
}

// ---------------------------------------------------------------------------------

int response_plot_command(const ResponsePlotOptions& o)
{
    // Needs neither audio nor a kernel library: the curves are computed from the design alone. The
    // control values are parsed first, so a typing error is reported before anything is designed.
    const std::vector<double> controls = parse_controls(o.controls);
    // The rate is typed by the user here and not taken from a file, so a refused one is blamed on
    // --rate.
    const wahkern::WahDesign d = design_or_explain(o.effect.settings(o.sample_rate), &o.effect, "--rate");
    warn_about_fit(d);
    const std::string prefix = o.prefix_given ? o.prefix : "wah-response-" + o.effect.file_stem();
    for (const auto& file : draw(response_figure(d, controls, prefix, o.effect.preset() + " preset"))) {
        std::printf("wrote %s\n", printable(file).c_str());
    }
    std::printf("%s\n", level_text(d).c_str());
    return 0;
}

int control_plot_command(const ControlPlotOptions& o)
{
    check_block_size(o.block_size);
    InputFile in(o.input);
    const SF_INFO info = in.info();
    if (info.channels > 2) {
        throw ToolError(in_quotes(o.input) + " has " + std::to_string(info.channels) +
                        " channels; wahwah processes mono and stereo files only");
    }
    const wahkern::WahDesign d = design_or_explain(o.effect.settings(info.samplerate), &o.effect);
    const wahkern::LoadedVariant variant = load_variant(o.variant);
    // The file streams through; the log keeps a bounded number of points.
    ControlLog log(kControlPlotPoints);
    // The run writes into `log` through the pointer, so the log is declared first and outlives it.
    EffectRun run(variant, d, info.channels, o.effect.automation(), o.block_size, &log);
    Progress progress(in, false, "");
    // The processed sound is thrown away, as only the log is wanted. play() still checks the
    // length, so a file cut short ends in an error and not in a plot of part of it.
    play(in, run, o.block_size, progress, [](const float*, sf_count_t) {});
    // Without a chosen prefix the plot goes beside the recording: "takes/riff.wav" gives
    // "takes/riff-control".
    const std::string prefix = o.prefix_given ? o.prefix : stem_of(o.input) + "-control";
    const std::string title = "Control value over time, " + std::filesystem::path(o.input).filename().string() + " (" +
                              o.effect.preset() + " preset, " + o.effect.motion() + ")";
    for (const auto& file :
         draw(control_figure(log.points(), d.settings.mode == wahkern::WahMode::manual, prefix, title))) {
        std::printf("wrote %s\n", printable(file).c_str());
    }
    return 0;
}

// ---------------------------------------------------------------------------------

// The names the library file at `path` exports, as a person writes them; throws
// std::runtime_error naming the file when it cannot be read or is no ELF or PE library.
static std::vector<std::string> library_export_names(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read " + in_quotes(path));
    // Reads the whole file into memory. The extra parentheses around the first iterator are
    // required: without them the line would declare a function named `image`.
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return wahkern::export_names(wahkern::exported_symbols(image.data(), image.size()));
    } catch (const std::runtime_error& e) {
        throw ToolError(in_quotes(path) + ": " + e.what());
    }
}

int info_command(const InfoOptions& o)
{
    const bool daz = wahkern::processor_supports_daz();
    std::printf("processor supports denormals-are-zero: %s\n", daz ? "yes" : "no");
    const wahkern::Release release = release_named(o.release);
    std::printf("variant chosen when none is named: %s\n\n", wahkern::default_variant(release).c_str());
    int found = 0;
    // Each variant is tried on its own: one that cannot be opened is listed as not found with its
    // reason, and the loop goes on to the next.
    for (const auto& name : wahkern::variant_names(release)) {
        try {
            const wahkern::LoadedVariant v = wahkern::LoadedVariant::open(name, o.library_directory, release);
            // Counted as soon as it opens, so a library whose exports cannot be listed still
            // counts as found.
            ++found;
            std::error_code ec;
            // On failure canonical() returns an empty path and sets `ec`, and the path the loader
            // reported is used in its place, here and for reading the exports.
            const std::string where = std::filesystem::canonical(v.path(), ec).string();
            std::printf("%s: %s\n", name.c_str(), ec ? v.path().c_str() : where.c_str());
            std::printf("  release: %s\n", wahkern::release_name(v.release()));
            std::vector<std::string> exports;
            // Has its own try because the outer handler would call the library "not found",
            // although it has been loaded; only the listing of its exports is given up.
            try {
                exports = library_export_names(ec ? v.path() : where);
            } catch (const std::runtime_error& e) {
                std::printf("  exports: cannot list (%s); resolves GuitarWahWahMproc and GuitarWahWahSproc\n",
                            e.what());
                continue;
            }
            // The processing functions first, then the rest in name order (an ELF library
            // names each constructor and destructor twice: complete and base object).
            std::sort(exports.begin(), exports.end(), [](const std::string& a, const std::string& b) {
                // Names of different kinds are ordered by kind, processing functions first, and
                // names of the same kind alphabetically. Two equal names compare false both ways,
                // as std::sort requires.
                const bool ka = a.rfind("GuitarWahWah", 0) == 0, kb = b.rfind("GuitarWahWah", 0) == 0;
                return ka != kb ? ka : a < b;
            });
            int kernel = 0, string_class = 0;
            for (const auto& e : exports) {
                // The first test asks whether the name begins with the text, the second whether it
                // occurs anywhere. The remainder printed as "other" is the total less both counts,
                // so it relies on no name falling into both groups.
                if (e.rfind("GuitarWahWah", 0) == 0) ++kernel;
                if (e.find("ZTFixedString") != std::string::npos) ++string_class;
            }
            std::printf("  %zu exports: %d processing functions (GuitarWahWahMproc, GuitarWahWahSproc), %d of the "
                        "fixed-capacity string class, %zu other\n",
                        exports.size(), kernel, string_class, exports.size() - kernel - string_class);
            if (o.exports) {
                for (const auto& e : exports)
                    std::printf("    %s\n", e.c_str());
            }
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            std::replace(message.begin(), message.end(), '\n', ' ');
            std::printf("%s: not found (%s)\n", name.c_str(), message.c_str());
        }
    }
    // One usable variant is enough for success. The reasons for the others have been printed by
    // then, so this error only sums up.
    if (found == 0)
        throw ToolError("no variant library found" +
                        (o.library_directory.empty() ? std::string() : " in " + in_quotes(o.library_directory)));
    return 0;
}

int presets_command(const PresetsOptions& o)
{
    // `save` holds either nothing or two items, the preset's name and the file to write; with it
    // the command writes that file and returns without listing the presets.
    if (!o.save.empty()) {
        wahkern::PresetFile preset;
        // Two separate tries, since an unknown preset name arrives as std::invalid_argument while
        // writing may fail in other ways; both end up blamed on --save.
        try {
            preset = {o.save[0], wahkern::find_preset(o.save[0]).settings};
        } catch (const std::invalid_argument& e) {
            throw ToolError("--save: " + printable(e.what()));
        }
        try {
            wahkern::write_preset_file(preset, o.save[1]);
        } catch (const std::exception& e) {
            throw ToolError("--save: " + printable(e.what()));
        }
        std::printf("wrote %s: the %s preset\n", printable(o.save[1]).c_str(), preset.name.c_str());
        return 0;
    }
    for (const auto& p : wahkern::presets()) {
        const auto& s = p.settings;
        std::printf("%s: %s\n", p.name.c_str(), p.description.c_str());
        std::printf(
            "  sweep %s; gains low/band/high %.2g/%.2g/%.2g at the heel, %.2g/%.2g/%.2g at the toe; output %+.1f dB\n",
            range_text(s).c_str(), s.lowpass_gain.low, s.bandpass_gain.low, s.highpass_gain.low, s.lowpass_gain.high,
            s.bandpass_gain.high, s.highpass_gain.high, s.output_gain_db);
        std::printf("  %s; attack %.3g ms, release %.3g ms", s.mode == wahkern::WahMode::automatic ? "auto" : "manual",
                    s.attack_ms, s.release_ms);
        // The envelope and detector settings are shown for auto presets only, where the playing
        // moves the wah.
        if (s.mode == wahkern::WahMode::automatic) {
            std::printf("; sensitivity %+.3g dB, envelope %.3g to %.3g dBFS, detector %.0f Hz to %.0f Hz",
                        s.sensitivity_db, s.floor_dbfs, s.ceiling_dbfs, s.detector_low_hz, s.detector_high_hz);
        }
        // A copy, because the level needs a design, a design needs a sample rate, and the shared
        // preset must not be changed. The level is given at 48 kHz whatever rates were asked for.
        wahkern::WahSettings at_48k = s;
        at_48k.sample_rate = 48000;
        std::printf("\n  %s at 48 kHz", level_text(design_or_explain(at_48k, nullptr, "--rate")).c_str());
        std::printf("\n  tuning fit, worst error:");
        // The tuning fit depends on the sample rate, so the preset is designed afresh for each
        // one; 44100 is shown as 44.1 kHz.
        for (double rate : o.sample_rates) {
            wahkern::WahSettings at = s;
            at.sample_rate = rate;
            std::printf("  %.3g cents at %.1f kHz", design_or_explain(at, nullptr, "--rate").fit_error_cents,
                        rate / 1000);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace wahwah

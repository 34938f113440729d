/*
 * Turns command-line arguments into either a test signal on disk or a preset fitted to recordings
 * of that signal. The fit path checks all its arguments before it reads audio, measures each
 * recording against the played signal, divides by the dry recording when there is one, and passes
 * the positions to the fit in ascending travel. The demo builds the same measurements from a
 * simulated pedal and interface, then joins the fit path at the step that fits and writes the
 * preset, table and figures. Option values live in one shared block that the parser fills, so
 * running a command is only meaningful after parsing.
 */
#include "fit_command.h"

#include "audio_file.h"
#include "fit_inductor_wah.h"
#include "fit_lv2_bundle.h"
#include "fit_measure.h"
#include "fit_model.h"
#include "fit_report.h"
#include "fit_signal.h"
#include "message_text.h"
#include "output_path.h"
#include "settings_options.h"

#include <wahkern/host/preset_file.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>

#include <unistd.h>

namespace wahwah {

// Filled by the parser through references to these fields, so the block must stay at one address
// from registration until the command has run. An empty string means the option was not given.
struct FitOptions {
    // wahwah fit signal
    std::string signal_output;
    double rate = 48000;
    // wahwah fit
    std::string signal;
    std::vector<std::string> recordings;  // POS=FILE, or dry=FILE
    std::string output;
    // Empty takes the stem of the output path: "out/my wah.json" gives "my wah".
    std::string name;
    std::string plot_prefix;
    std::string lv2_directory;
    bool quiet = false;
};

namespace {

using namespace fit;

// The format must consume exactly one double. Text beyond 63 characters is cut by snprintf.
std::string fmt(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string with_file(const std::string& path, const std::string& why)
{
    return printable(path) + ": " + why;
}

// Despite the name this can hold several channels. Rejecting them is left to the callers, so that
// the error can name the file and its use.
struct MonoFile {
    std::vector<float> samples;  // interleaved when channels > 1
    int channels = 1;
    double sample_rate = 0;
};

MonoFile read_whole(const std::string& path)
{
    InputFile in(path);
    MonoFile f;
    f.channels = in.info().channels;
    f.sample_rate = in.info().samplerate;
    // The buffer holds 4096 frames of every channel, while the read count is in frames. A short
    // last block therefore appends n * channels samples and leaves the stale rest of the buffer
    // out.
    std::vector<float> block(std::size_t(4096) * std::size_t(f.channels));
    for (sf_count_t n; (n = in.read(block.data(), 4096)) > 0;) {
        f.samples.insert(f.samples.end(), block.begin(), block.begin() + std::ptrdiff_t(n * f.channels));
    }
    in.check_complete();
    return f;
}

// Progress on stderr, on a terminal only.
class Progress {
public:
    explicit Progress(bool quiet) : shown_(!quiet && ::isatty(2)) {}
    // Clears the line when an exception unwinds too, so an error message does not start behind
    // leftover progress text.
    ~Progress() { done(); }
    void say(const std::string& text)
    {
        if (!shown_) return;
        // The 12 characters of the prefix and the 60 of the padded text make 72, the width that
        // done() blanks. The padding lets a short text cover a longer one before it.
        std::fprintf(stderr, "\rwahwah fit: %-60s", text.c_str());
        std::fflush(stderr);
        pending_ = true;
    }
    // May be called repeatedly: without a line on screen it prints nothing, so the destructor can
    // follow an explicit call.
    void done()
    {
        if (pending_) std::fprintf(stderr, "\r%-72s\r", "");
        pending_ = false;
    }

private:
    bool shown_;
    bool pending_ = false;
};

// The travel means something only when `dry` is false. A dry entry keeps 0, which would pass for
// the heel if a check forgot to skip it.
struct Entry {
    bool dry = false;
    double travel = 0;
    std::string path;
};

Entry parse_entry(const std::string& text)
{
    // The first '=' splits, so a path may contain more of them: "0.5=a=b.wav" is travel 0.5 and
    // file "a=b.wav". An empty side, as in "=a.wav" or "0.5=", is refused.
    const auto equals = text.find('=');
    const std::string usage = "expected POS=RECORDING (POS from 0, the heel, to 1, the toe) or dry=RECORDING";
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
        throw ToolError(in_quotes(text) + ": " + usage);
    }
    Entry e;
    const std::string pos = text.substr(0, equals);
    e.path = text.substr(equals + 1);
    if (pos == "dry") {
        e.dry = true;
        return e;
    }
    // stod stops quietly at the first character it can't use, so the count it reports is compared
    // with the whole text: "0.5x" uses 3 of 4 characters and is refused. Text that is no number,
    // or is out of range, leaves 0 used, which can't match because `pos` is not empty here.
    std::size_t used = 0;
    try {
        e.travel = std::stod(pos, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as a negated range so that "nan", which stod accepts, fails as well.
    if (used != pos.size() || !(e.travel >= 0 && e.travel <= 1)) {
        throw ToolError(in_quotes(text) + ": the position " + in_quotes(pos) + " is not a number from 0 to 1; " +
                        usage);
    }
    return e;
}

// The test signal as played: the file's own samples, once they are known to be the
// signal `wahwah fit signal` writes at their rate.
TestSignal read_signal(const std::string& path)
{
    const MonoFile f = read_whole(path);
    if (f.channels != 1)
        throw ToolError(with_file(path, "has " + std::to_string(f.channels) + " channels; the test signal has 1"));
    // Checked before the reference signal is generated, since its length depends on this rate.
    if (!(f.sample_rate >= 8000 && f.sample_rate <= 384000)) {
        throw ToolError(
            with_file(path, "is at " + fmt("%g", f.sample_rate) + " Hz; the fit works from 8 kHz to 384 kHz"));
    }
    TestSignal s = make_test_signal(f.sample_rate);
    double difference = 0;
    // The lengths must agree before samples are compared by index. When they differ the loop is
    // skipped and the length test below refuses the file.
    if (f.samples.size() == s.samples.size()) {
        for (std::size_t i = 0; i < s.samples.size(); ++i) {
            difference = std::max(difference, double(std::fabs(f.samples[i] - s.samples[i])));
        }
    }
    // The tolerance of 0.001 of full scale leaves room for a file's rounding: a 16-bit step is
    // about 0.00003.
    if (f.samples.size() != s.samples.size() || difference > 1e-3) {
        throw ToolError(with_file(path, "is not the test signal 'wahwah fit signal' writes at " +
                                            fmt("%g", f.sample_rate) +
                                            " Hz (pass the file you played, not a recording)"));
    }
    // The measurement then refers to the samples really played, rounding included, while the other
    // fields, such as the sweep's start and limits, stay those of the generated signal.
    s.samples = f.samples;
    return s;
}

Measurement measure_file(const std::string& path, const TestSignal& signal)
{
    // Reading stays outside the try block: its errors pass through as they are, and only a
    // FitError from the check or the measurement gets the file's name put in front.
    const MonoFile f = read_whole(path);
    try {
        check_recording(f.samples, f.channels, f.sample_rate, signal);
        return measure_response(f.samples, signal);
    } catch (const FitError& e) {
        throw ToolError(with_file(path, e.what()));
    }
}

// The fit from responses already measured: writes the preset, prints the table, draws.
struct FitReport {
    FitOutcome fit;
    std::string table;
    // The preset comes first and the figures after it; the demo relies on this order to describe
    // the files.
    std::vector<std::string> files;
};

FitReport fit_and_write(const Measured& m, double rate, const std::string& output, const std::string& name,
                        const std::string& plot_prefix, Progress& progress)
{
    FitReport report;
    // The callback gets the share done from 0 to 1 and shows it as a percentage.
    report.fit = fit_pedal(m.positions, rate, [&](double done) { progress.say(fmt("fitting %3.0f %%", 100 * done)); });
    progress.done();
    try {
        // Written before the table and the figures, so a failure while drawing leaves the preset
        // on disk.
        wahkern::write_preset_file({name, report.fit.settings}, output);
    } catch (const wahkern::PresetFileError& e) {
        throw ToolError(e.what());
    }
    report.files.push_back(output);
    report.table = fit_table(report.fit, m);
    if (!plot_prefix.empty()) {
        for (const auto& f : draw_fit_figures(report.fit, m, plot_prefix, name))
            report.files.push_back(f);
    }
    return report;
}

void check_positions(const std::vector<Entry>& entries)
{
    std::vector<double> travels;
    int dry = 0;
    for (const Entry& e : entries) {
        if (e.dry) {
            ++dry;
            continue;
        }
        // Exact comparison is enough, because equal numbers parse to equal doubles: "0.5" and
        // "0.50" count as the same travel.
        if (std::find(travels.begin(), travels.end(), e.travel) != travels.end()) {
            throw ToolError("travel " + fmt("%g", e.travel) + " is given twice");
        }
        travels.push_back(e.travel);
    }
    if (dry > 1) throw ToolError("dry= is given twice");
    // Only an exact 0 or 1 counts as an end; a lowest travel of 0.01 is refused as having no heel.
    const bool heel = std::find(travels.begin(), travels.end(), 0.0) != travels.end();
    const bool toe = std::find(travels.begin(), travels.end(), 1.0) != travels.end();
    if (!heel || !toe) {
        throw ToolError(std::string("no recording at the ") + (heel ? "toe (1=FILE)" : "heel (0=FILE)") +
                        ": both ends are needed");
    }
    if (travels.size() > std::size_t(wahkern::PedalTaper::kMaxPoints)) {
        throw ToolError(std::to_string(travels.size()) + " positions: at most " +
                        std::to_string(wahkern::PedalTaper::kMaxPoints) + " (the taper's points)");
    }
}

int run_signal(const FitOptions& o)
{
    if (o.signal_output.empty()) throw ToolError("fit signal: no OUT.wav given");
    if (!(o.rate >= 8000 && o.rate <= 384000))
        throw ToolError("--rate " + fmt("%g", o.rate) + ": must be from 8000 to 384000 Hz");
    const TestSignal s = make_test_signal(o.rate);
    write_wav(o.signal_output, s.samples, 1, int(o.rate));
    if (!o.quiet) {
        std::printf("wrote %s: the test signal, %.2f s at %g Hz (sweep %g Hz to %g Hz from %.3f s)\n",
                    printable(o.signal_output).c_str(), double(s.samples.size()) / o.rate, o.rate, s.low_hz, s.high_hz,
                    s.sweep_start_s);
    }
    return 0;
}

int run_fit(const FitOptions& o)
{
    // Tested here and not marked as required in the parser, because `wahwah fit signal OUT.wav`
    // also goes through the `fit` command and has neither of them.
    if (o.signal.empty() || o.recordings.empty()) {
        throw ToolError(
            "fit: give SIGNAL.wav and POS=RECORDING.wav for each pedal position (or: wahwah fit signal OUT.wav)");
    }
    if (o.output.empty()) throw ToolError("fit: no -o PRESET.json given");
    std::vector<Entry> entries;
    for (const auto& text : o.recordings)
        entries.push_back(parse_entry(text));
    check_positions(entries);
    // Refuses an output path that names the signal or a recording, before any work is done, since
    // writing the preset would destroy that input. The lambda gathers the inputs into one list,
    // which lives as long as the loop.
    for (const std::string& input : [&] {
             std::vector<std::string> all{o.signal};
             for (const Entry& e : entries)
                 all.push_back(e.path);
             return all;
         }()) {
        if (same_file(input, o.output))
            throw ToolError("-o " + printable(o.output) + " is an input: " + printable(input));
    }
    // The loop below divides each pedal response by the dry one as it goes, so dry has to be
    // measured first. For example, 1=a dry=d 0=b is measured as d, b, a.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return !a.dry && !b.dry ? a.travel < b.travel : a.dry && !b.dry;  // dry first, then by travel
    });

    const auto start = std::chrono::steady_clock::now();
    Progress progress(o.quiet);
    const TestSignal signal = read_signal(o.signal);
    Measured m;
    std::vector<Measurement> measured;
    std::optional<Measurement> dry;
    std::size_t count = 0;
    for (const Entry& e : entries) {
        ++count;
        progress.say("measuring " + printable(e.path) + " (" + std::to_string(count) + "/" +
                     std::to_string(entries.size()) + ")");
        Measurement r = measure_file(e.path, signal);
        if (e.dry) {
            // The dry recording is a reference and not a position, so it adds nothing to the
            // delays, gains or positions.
            dry = std::move(r);
            continue;
        }
        // Delay and level are taken from the recording itself, before the division by dry, so they
        // still include the interface.
        m.delays.push_back(r.delay_seconds);
        m.gains_db.push_back(r.level_db);
        // Without a dry recording the interface's own response stays in what is fitted.
        const Measurement pedal = dry ? relative_to(r, *dry) : r;
        m.positions.push_back({e.travel, pedal.magnitude, pedal.peak});
    }
    m.calibrated = bool(dry);

    const std::string name = o.name.empty() ? std::filesystem::path(o.output).stem().string() : o.name;
    const FitReport report = fit_and_write(m, signal.sample_rate, o.output, name, o.plot_prefix, progress);
    // Covers reading, measuring, fitting and writing the preset and figures, but not the LV2
    // bundle.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!o.quiet) {
        std::printf("wahwah fit: %zu positions of %s measured and fitted in %.1f s\n", m.positions.size(),
                    in_quotes(name).c_str(), seconds);
        std::fputs(report.table.c_str(), stdout);
        for (const auto& f : report.files)
            std::printf("wrote %s\n", printable(f).c_str());
    }
    // Comes last, so the preset is already written if the bundle fails. With --quiet the list of
    // what the LV2 controls can't hold is not printed either.
    if (!o.lv2_directory.empty()) {
        const Lv2Bundle bundle = write_lv2_bundle(report.fit.settings, name, o.lv2_directory);
        if (!o.quiet) {
            for (const auto& f : bundle.files)
                std::printf("wrote %s\n", printable(f).c_str());
            for (const auto& loss : bundle.losses)
                std::printf("  LV2 preset: %s\n", loss.c_str());
        }
    }
    return 0;
}

}  // namespace

// The parser keeps references into the options block. Holding the block by shared_ptr keeps its
// address the same however this object is copied. The two subcommand pointers belong to `app`,
// which must outlive this object.
FitCommand::FitCommand(CLI::App& app) : options_(std::make_shared<FitOptions>())
{
    FitOptions& o = *options_;
    fit_ = app.add_subcommand("fit",
                              "Clone a pedal: fit a preset file to recordings of the test signal played through it");
    fit_->add_option("SIGNAL", o.signal, "The test signal as played (written by 'wahwah fit signal')");
    fit_->add_option(
        "RECORDINGS", o.recordings,
        "POS=RECORDING.wav for each pedal position: the signal recorded through the pedal at travel POS "
        "(0 heel to 1 toe; both ends needed, nine positions recommended, at most 16); dry=RECORDING.wav: "
        "the signal recorded through the same interface with the pedal switched off, which takes the "
        "interface's level and response out of the fit. Mono, at the signal's rate, each at least as long "
        "as the signal; the delay before it (up to 2 s), a level offset, a DC offset and noise down to 40 dB "
        "below the recording are handled");
    fit_->add_option("-o,--output", o.output, "The preset file to write (JSON, docs/VOICING.md)");
    fit_->add_option("--name", o.name, "The preset's name (default: the output's file name without extension)");
    fit_->add_option("--plot", o.plot_prefix,
                     "Draw the pedal against the fit: PREFIX-response (gain at each position) and PREFIX-sweep "
                     "(centre and taper against travel), PNG, SVG and the data");
    fit_->add_option("--lv2", o.lv2_directory,
                     "Also write an LV2 preset bundle into this folder (for example ~/.lv2/NAME.preset.lv2) for the "
                     "project's wah plugins: the nearest their controls come (the mix from the nearest voicing, no "
                     "taper); what they cannot hold is listed");
    fit_->add_flag("-q,--quiet", o.quiet, "No table, no list of files and no progress");
    fit_->footer("Prints one row per position: the pedal's and the fit's centre (Hz), the centre error (cents), the "
                 "peak error (dB) and the error over 100 Hz - 8 kHz (dB RMS), and how far each interior position lies "
                 "from the taper through the others. Steps: docs/VOICING.md.");

    signal_ = fit_->add_subcommand("signal", "Write the test signal to play through the pedal");
    signal_->add_option("OUT", o.signal_output, "The WAV file to write (24-bit, mono)")->required();
    // The default comes from the field's initial value, which the parser leaves alone when the
    // option is absent.
    signal_->add_option("--rate", o.rate, "Sample rate, Hz, 8000 to 384000 (default 48000): your interface's")
        ->check(not_empty_number());
    signal_->footer("The signal: 0.5 s of silence, a 2 ms click (a marker that shows in a recording where the signal "
                    "starts), 0.5 s of silence, an exponential sine sweep from 20 Hz to 20 kHz (or 0.45 of the rate) "
                    "over 4 s at -20 dBFS with a 50 ms fade in and a 10 ms fade out, and 1.5 s of silence for the "
                    "pedal to ring out. Play it into the pedal at a guitar's level and record the pedal's output from "
                    "before the signal starts to after it ends.");
}

bool FitCommand::chosen() const
{
    return fit_->parsed();
}

int FitCommand::run() const
{
    // `signal` is nested in `fit`, so both count as parsed when it is given; testing the inner one
    // first is what tells them apart.
    if (signal_->parsed()) return run_signal(*options_);
    return run_fit(*options_);
}

FitCommand register_fit_command(CLI::App& app)
{
    return FitCommand(app);
}

std::vector<std::pair<std::string, std::string>> render_fit_demo(const std::string& directory)
{
    namespace fs = std::filesystem;
    const double rate = 48000;
    const TestSignal signal = make_test_signal(rate);
    // An interface as the recordings would pass through: 50 ms late, 6 dB down, a DC
    // offset and noise 40 dB below the recording.
    std::mt19937 random(19);
    // The calls share one generator, so each recording gets different noise, while the fixed seed
    // repeats the same sequence on every run.
    auto through_interface = [&](const std::vector<float>& clean) {
        // 0.050 s at 48000 Hz is 2400 frames.
        const std::size_t latency = std::size_t(0.050 * rate);
        double power = 0;
        for (float v : clean)
            power += double(v) * v;
        const double gain = 0.5;
        // The noise level is the RMS of the attenuated signal times 0.01, which is 40 dB down. For
        // a clean RMS of 0.1 the recording has 0.05 and the noise 0.0005.
        std::normal_distribution<double> noise(0.0, gain * std::sqrt(power / double(clean.size())) * 0.01);
        // Longer by the latency, so the delay does not push the end of the signal out.
        std::vector<float> out(clean.size() + latency);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // The first 2400 frames hold only the offset of 0.01 and noise, as a recording started
            // early would.
            out[i] = float((i >= latency ? gain * clean[i - latency] : 0.0) + 0.01 + noise(random));
        }
        return out;
    };
    Measured m;
    // The unprocessed signal through the same interface, which lets relative_to take the gain of
    // 0.5 out of each pedal response below.
    const Measurement dry = measure_response(through_interface(signal.samples), signal);
    for (int i = 0; i <= 8; ++i) {
        // Eighths are exact in binary, so the ends are exactly 0 and 1, and the positions come out
        // ascending without a sort.
        const double travel = i / 8.0;
        const Measurement r =
            measure_response(through_interface(inductor_wah_render(signal.samples, rate, travel)), signal);
        m.delays.push_back(r.delay_seconds);
        m.gains_db.push_back(r.level_db);
        const Measurement pedal = relative_to(r, dry);
        m.positions.push_back({travel, pedal.magnitude, pedal.peak});
    }
    m.calibrated = true;
    const std::string prefix = (fs::path(directory) / "fit-inductor-wah").string();
    // fit_and_write needs a progress object; this one prints nothing, even on a terminal.
    Progress quiet(true);
    const FitReport report = fit_and_write(m, rate, prefix + ".json", "inductor wah (fitted)", prefix, quiet);
    const std::string table_path = prefix + "-table.txt";
    write_file(table_path,
               "wahwah fit of the project's circuit-level inductor wah, nine travels, 50 ms latency, -6 dB, "
               "40 dB SNR:\n" +
                   report.table);
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back(report.files[0], "preset file fitted to the inductor wah model (wahwah fit)");
    // Starts at 1 because entry 0 is the preset; the rest are the figure files in the order they
    // were drawn.
    for (std::size_t i = 1; i < report.files.size(); ++i) {
        files.emplace_back(report.files[i], "the inductor wah against its fit");
    }
    files.emplace_back(table_path, "the fit's table, one row per travel");
    return files;
}

}  // namespace wahwah

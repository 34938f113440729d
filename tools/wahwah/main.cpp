// wahwah: the wah effect on audio files, a demo that needs no input, response plots,
// and what the installed kernel variants offer.
#include "audio_file.h"
#include "commands.h"
#include "fit_command.h"
#include "message_text.h"
#include "settings_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

namespace {

using wahwah::controls_escaped;

constexpr const char* kHint = "Run 'wahwah --help' (or 'wahwah COMMAND --help') for usage.";

// Every message goes out with what a terminal would obey escaped: caller text in the
// tool's own messages is already printable (in_quotes), so only controls that slipped
// through are escaped there; CLI11's messages echo the caller's text as it came.
int fail(const std::string& message, int status)
{
    std::fprintf(stderr, "wahwah: %s\n%s\n", controls_escaped(message).c_str(), kHint);
    // Handed back unchanged so that main can return it as the exit status: 2 when the command line
    // does not parse, 1 when a command throws.
    return status;
}

// The older release's compatibility kernel is built for 32-bit x86 only: elsewhere
// --kernel-release offers the current release alone, and says so for "older".
#if defined(__i386__) || defined(_M_IX86)
constexpr bool kOlderReleaseBuilt = true;
const char* const kReleaseHelp =
    "Kernel release: current (default) or older, the compatibility build that reproduces projects rendered with the "
    "older release bit for bit";
#else
constexpr bool kOlderReleaseBuilt = false;
const char* const kReleaseHelp =
    "Kernel release: current (the only one of this build; the older release's compatibility kernel exists for "
    "32-bit x86 only)";
#endif

// CLI11 runs the function on the text after the option: an empty result accepts the value,
// anything else is the error message and makes parsing fail. The second argument is the
// description shown in the help. process and info share this check.
CLI::Validator release_check()
{
    return CLI::Validator(
        [](std::string& name) -> std::string {
            // In a build without the older release "older" falls through to the next line and gets
            // the reason, while a misspelt "oldr" falls through both and is told which names
            // exist.
            if (name == "current" || (kOlderReleaseBuilt && name == "older")) return {};
            if (name == "older") return "older: the older release exists only in 32-bit x86 builds of wahwah";
            return "'" + name + "'" +
                   (kOlderReleaseBuilt ? ": not a release (current or older)"
                                       : ": not a release (this build has only current)");
        },
        kOlderReleaseBuilt ? "current|older" : "current");
}

}  // namespace

// Each add_option below binds a field of an options struct by reference, so the structs have to
// live until parse() has filled them. The values settle in three steps: parse() stores what was
// typed, the lines after it record which options were given at all, and only then does the
// matching command run with its own struct.
int main(int argc, char** argv)
{
    using namespace wahwah;
    CLI::App app{"wahwah " WAHWAH_VERSION ": a guitar wah-wah effect for audio files.\n"
                 "The wah's centre frequency sweeps between the heel and toe settings, moved by the\n"
                 "playing level (auto), a fixed pedal position (manual), an LFO, or a pedal file."};
    app.name("wahwah");
    app.set_version_flag("--version", "wahwah " WAHWAH_VERSION);
    // Exactly one command: a bare 'wahwah' fails in parse() and ends with status 2.
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  wahwah demo                     render the demo riff and plots into ./wahwah-demo\n"
               "  wahwah process in.wav out.wav   the funk preset, moved by your playing\n"
               "  wahwah process --preset classic --mode lfo --lfo-rate 2 in.wav out.wav\n"
               "  wahwah process --preset classic --pedal moves.csv in.flac out.flac\n"
               "  wahwah plot response --preset wide -o wide\n" +
               std::string(kOlderReleaseBuilt ? "  wahwah process --kernel-release older in.wav out.wav  through the "
                                                "older release's kernel\n"
                                              : "") +
               "  wahwah info");

    ProcessOptions process;
    CLI::App* p = app.add_subcommand("process", "Play IN through the wah into OUT (mono or stereo, 8 kHz to 384 kHz)");
    p->add_option("IN", process.input, "Input audio file (anything libsndfile reads)")->required();
    p->add_option("OUT", process.output,
                  "Output audio file, never the input. A file is written to a temporary file beside it and renamed "
                  "when complete, so a failed or interrupted run leaves the previous OUT as it was; an existing OUT "
                  "keeps its permissions, a symbolic link is followed to the file it names, and a read-only OUT is "
                  "refused, even for root. A device, a FIFO or - (standard output) is written straight, as it goes "
                  "(FLAC or AU into a pipe: WAV and AIFF need to seek back); a terminal is refused. A WAV that would "
                  "pass 4 GiB is written as RF64")
        ->required();
    process.effect.add_to(*p, true);
    CLI::Option* variant_option = p->add_option("--variant", process.variant,
                                                "Kernel variant to load (default: the one suited to this processor)");
    // Kept so that its count can be read after parsing: the stored value alone cannot tell a typed
    // 'current' from the default.
    CLI::Option* release_option =
        p->add_option("--kernel-release", process.release, kReleaseHelp)->check(release_check());
    // excludes() makes --library together with --variant a parse error; --kernel-release may stand
    // beside either.
    CLI::Option* library_option =
        p->add_option("--library", process.library,
                      "Kernel library file to load instead of a variant looked up by name: a file name always (one "
                      "without a slash is the file in the current folder, never one found through the library "
                      "search path); with --kernel-release, it must be of that release. The summary names the file "
                      "that ran")
            ->option_text("FILE")
            ->excludes(variant_option);
    // The default quoted in the text is typed by hand, not read from process.block_size, so a
    // changed default has to be changed here too.
    p->add_option("--block-size", process.block_size, "Frames per kernel call, 1 to 65536 (default 256)")
        ->check(not_empty_number());
    std::string formats;
    for (const auto& f : output_format_names())
        formats += (formats.empty() ? "" : ", ") + f;
    p->add_option("--format", process.format,
                  "Output format: " + formats + " (default same: the input's, or the container OUT's extension names)");
    // 0 dBFS is a target of its own, so whether the option was given is read from its count after
    // parsing, not from the value.
    p->add_option("--norm", process.norm_dbfs,
                  "Scale the output so that its peak is DB dBFS (-100 to 0), in a second pass over IN. Without "
                  "it, samples beyond full scale are clipped (kept in float files) and counted on stderr")
        ->option_text("DB")
        ->check(not_empty_number());
    p->add_flag("--dither", process.dither,
                "Add TPDF dither (triangular noise of +-1 LSB, from a fixed seed) before an integer output is "
                "rounded. Without it, integer outputs (8 to 32-bit PCM, FLAC) are rounded to nearest, the inverse of "
                "how they are read: a file played through unchanged comes back bit for bit");
    p->add_flag("-q,--quiet", process.quiet, "No progress and no summary (clipping is still reported)");

    DemoOptions demo;
    CLI::App* d = app.add_subcommand("demo", "Synthesise a plucked-string riff, render it through several presets to "
                                             "WAV, and draw the plots");
    d->add_option("DIR", demo.directory,
                  "Folder to write into (default wahwah-demo). Its files are never written through a symbolic link: "
                  "one in the way is replaced by the file, a device or FIFO is refused");
    d->add_option("--variant", demo.variant, "Kernel variant to load");
    d->add_flag("-q,--quiet", demo.quiet, "Do not list the files written");

    CLI::App* plot = app.add_subcommand("plot", "Draw the wah's response or its control value over time (PNG, SVG "
                                                "and the data, with gnuplot)");
    // plot is only a holder: 'wahwah plot' alone is refused by parse(), and the dispatch tests
    // response and control, never plot itself.
    plot->require_subcommand(1);
    ResponsePlotOptions response;
    CLI::App* r = plot->add_subcommand("response", "Magnitude response at several control values, from the design");
    // False here, where the curves come from the design alone; process and control, which play an
    // input, pass true.
    response.effect.add_to(*r, false);
    r->add_option("--rate", response.sample_rate, "Sample rate to design for, Hz (default 48000)")
        ->check(not_empty_number());
    r->add_option("--controls", response.controls,
                  "Control values to draw, comma-separated (default 0,0.25,0.5,0.75,1)");
    r->add_option(
        "-o,--output", response.prefix,
        "Output path without extension: PREFIX.png, .svg and .dat (default wah-response-PRESET); never written "
        "through a symbolic link (one there is replaced by the file)");
    ControlPlotOptions control;
    CLI::App* c = plot->add_subcommand("control", "Control value over time while IN plays through the wah");
    c->add_option("IN", control.input, "Input audio file")->required();
    control.effect.add_to(*c, true);
    c->add_option("--variant", control.variant, "Kernel variant to load");
    c->add_option("--block-size", control.block_size, "Frames per kernel call (default 256)")
        ->check(not_empty_number());
    c->add_option("-o,--output", control.prefix,
                  "Output path without extension: PREFIX.png, .svg and .dat (default IN-control); never written "
                  "through a symbolic link (one there is replaced by the file)");
    c->footer("IN streams through in constant memory; the plot keeps at most " +
              std::to_string(wahwah::kControlPlotPoints) +
              " points, so a long file is drawn at a coarser time step. The pictures and the data are made in a "
              "private folder beside them and renamed into place.");

    InfoOptions info;
    CLI::App* i = app.add_subcommand("info", "Kernel variants found, their exports, and whether this processor has "
                                             "denormals-are-zero");
    i->add_option("--lib-dir", info.library_directory, "Look for the variant libraries here");
    i->add_option("--kernel-release", info.release,
                  std::string("Look for the variants of this release. ") + kReleaseHelp)
        ->check(release_check());
    i->add_flag("--exports", info.exports, "List every exported name");

    PresetsOptions presets;
    CLI::App* s = app.add_subcommand("presets", "List the presets and the accuracy of their tuning curves, or save one "
                                                "as a preset file");
    s->add_option("--rate", presets.sample_rates, "Sample rates to report the fit at (default 44100 48000 96000)")
        ->check(not_empty_number());
    // expected(2) takes the next two words as NAME and FILE, as in --save wide my.json; a single
    // word is a parse error.
    s->add_option("--save", presets.save,
                  "Write the preset NAME as a preset file FILE (JSON: every setting, the pedal taper and the name) "
                  "instead of listing, atomically; edit it and play it with --preset-file")
        ->expected(2)
        ->option_text("NAME FILE");

    // Adds its options to app, so it has to come before parse(); the returned object is asked at
    // the end whether its command was chosen.
    const FitCommand fit = register_fit_command(app);

    // The three requests for help or version arrive as exceptions derived from ParseError, so
    // their handlers have to stand before that one; otherwise --help would be reported as an error
    // with status 2. app.exit() prints the text and returns the exit status, 0 for these.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11 quotes the argument as typed, so it is escaped here in full, backslashes included.
        // An escape byte 0x1b becomes the four characters \x1b, which fail() then passes unchanged
        // because controls_escaped() leaves backslashes alone.
        return fail(printable(e.what()), 2);
    }

    // The counts exist only after parse(). They tell a default from the same value typed by the
    // user, which the commands could not see in the fields.
    process.release_given = release_option->count() > 0;
    process.library_given = library_option->count() > 0;
    // get_option() throws for a name that was never registered, and no try block surrounds these
    // lines, so the strings have to follow a renamed option. For a command that was not chosen the
    // count is 0.
    response.prefix_given = r->get_option("-o")->count() > 0;
    control.prefix_given = c->get_option("-o")->count() > 0;
    install_interrupt_handlers();
    process.normalise = p->get_option("--norm")->count() > 0;
    try {
        // A CLI::App converts to true when parse() met its name. One command is chosen at most, so
        // the order of these tests does not matter; each command's return value becomes the exit
        // status.
        if (*p) return process_command(process);
        if (*d) return demo_command(demo);
        if (*r) return response_plot_command(response);
        if (*c) return control_plot_command(control);
        if (*i) return info_command(info);
        if (*s) return presets_command(presets);
        if (fit.chosen()) return fit.run();
    } catch (const ToolError& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    // Reached only if no test above matched; parse() has already refused a line without a command.
    return 0;
}

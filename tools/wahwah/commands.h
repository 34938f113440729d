// The wahwah subcommands. Each returns the process exit status and reports failures
// by throwing ToolError (one line naming the file or the value).
#pragma once

#include "settings_options.h"

#include <cstddef>
#include <string>
#include <vector>

namespace wahwah {

struct ProcessOptions {
    std::string input, output;
    SettingOptions effect;
    std::string variant;              // empty: the one suited to this processor
    std::string release = "current";  // current or older: which release's library to load
    std::string library;              // a library file to load instead of looking one up by variant
    bool library_given = false;       // --library was on the command line (an empty name is refused)
    bool release_given = false;       // --kernel-release was on the command line
    int block_size = 256;
    std::string format = "same";
    bool normalise = false;  // --norm given: scale the output's peak to `norm_dbfs`
    double norm_dbfs = -1;
    bool dither = false;  // TPDF dither before an integer output's rounding
    bool quiet = false;
};
int process_command(const ProcessOptions& options);

struct DemoOptions {
    std::string directory = "wahwah-demo";
    std::string variant;
    bool quiet = false;
};
int demo_command(const DemoOptions& options);

struct ResponsePlotOptions {
    SettingOptions effect;
    double sample_rate = 48000;
    std::string controls = "0,0.25,0.5,0.75,1";
    std::string prefix;  // not given: wah-response-<preset>
    bool prefix_given = false;
};
int response_plot_command(const ResponsePlotOptions& options);

struct ControlPlotOptions {
    std::string input;
    SettingOptions effect;
    std::string variant;
    int block_size = 256;
    std::string prefix;  // not given: <input without extension>-control
    bool prefix_given = false;
};
int control_plot_command(const ControlPlotOptions& options);

struct InfoOptions {
    std::string library_directory;    // empty: where the loader looks by default
    std::string release = "current";  // whose variants to look for
    bool exports = false;             // list every export, not just a summary
};
int info_command(const InfoOptions& options);

struct PresetsOptions {
    std::vector<double> sample_rates{44100, 48000, 96000};
    std::vector<std::string> save;  // --save NAME FILE: write that preset as a preset file instead of listing
};
int presets_command(const PresetsOptions& options);

// Every signal that ends the program removes the files it was still writing first
// (cleanup.h).
void install_interrupt_handlers();

// The most points `plot control` draws; a longer file is drawn at a coarser time step.
constexpr std::size_t kControlPlotPoints = 8192;

}  // namespace wahwah

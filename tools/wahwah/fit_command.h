// `wahwah fit`: writes the test signal, or clones a pedal from recordings of it into a
// preset file (fit_signal.h, fit_measure.h, fit_model.h do the work; this file is the
// command line, the files, the table, the plots and the LV2 bundle).
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wahwah {

struct FitOptions;

class FitCommand {
public:
    explicit FitCommand(CLI::App& app);
    bool chosen() const;  // after parsing: whether the command line asked for fit
    int run() const;      // throws ToolError, like every command

private:
    std::shared_ptr<FitOptions> options_;
    CLI::App* fit_ = nullptr;
    CLI::App* signal_ = nullptr;
};

// Adds `wahwah fit` (and `wahwah fit signal`) to `app`.
FitCommand register_fit_command(CLI::App& app);

// For `wahwah demo`: the project's circuit-level inductor wah recorded at nine travels
// through a simulated interface, fitted, with its plots and table, into `directory`.
// Returns the files written, each with what it is.
std::vector<std::pair<std::string, std::string>> render_fit_demo(const std::string& directory);

}  // namespace wahwah

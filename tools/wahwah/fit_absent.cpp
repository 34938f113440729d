// wahwah without `fit`, for the older release's build: that build is 32-bit x86 only,
// where Debian's GSL has no co-installable development package, and cloning a pedal
// does not depend on the kernel release. Its wahwah has no fit command and its demo no
// fitted pedal.
#include "fit_command.h"

namespace wahwah {

struct FitOptions {};

FitCommand::FitCommand(CLI::App&) {}

bool FitCommand::chosen() const
{
    return false;
}

int FitCommand::run() const
{
    return 0;
}

FitCommand register_fit_command(CLI::App& app)
{
    return FitCommand(app);
}

std::vector<std::pair<std::string, std::string>> render_fit_demo(const std::string&)
{
    return {};
}

}  // namespace wahwah

// Design time: design_into() (what a plugin may call on its audio thread when a control
// changes) and design() for every preset at 48 kHz, and the smoother-pole search alone.
// Each figure is the median of single timed calls, so that a call disturbed by the
// shared machine counts once, not in an average. Writes a Markdown table to stdout; run
// by `make bench` (bench/run.sh).
//
//   wahkern_designer_bench [--calls=N]
#include <wahkern/host/designer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median and fastest of `calls` timed runs of `fn`, in microseconds, after a few
// untimed ones that bring code and tables into the caches.
template <class Fn>
std::pair<double, double> time_calls(int calls, Fn&& fn)
{
    for (int i = 0; i < 5; ++i) fn();
    std::vector<double> us;
    us.reserve(std::size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        fn();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us.front()};
}

std::string fmt(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

volatile float sink;  // keeps every result alive

}  // namespace

int main(int argc, char** argv)
{
    int calls = 301;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--calls=", 0) == 0) {
            calls = std::max(1, std::atoi(a.c_str() + 8));
        } else {
            std::fprintf(stderr, "usage: %s [--calls=N]\n", argv[0]);
            return 2;
        }
    }

    constexpr double kIntoTargetUs = 50, kDesignTargetUs = 100;
    std::string out = "### Design time (48 kHz, µs per call, median of " + std::to_string(calls) +
                      " calls; fastest in brackets)\n\n";
    out += "| preset | design_into() | design() | smoother pole, attack | smoother pole, release | "
           "design_into() at most " + fmt("%.0f", kIntoTargetUs) + " µs | design() at most " +
           fmt("%.0f", kDesignTargetUs) + " µs |\n|---|---|---|---|---|---|---|\n";
    const auto scratch = std::make_unique<wahkern::DesignScratch>();
    for (const auto& preset : wahkern::presets()) {
        wahkern::WahSettings s = preset.settings;
        s.sample_rate = 48000;
        WahCoefficients block{};
        const auto into = time_calls(calls, [&] {
            wahkern::design_into(s, block, *scratch);
            sink = block.attack_coef;
        });
        const auto whole = time_calls(calls, [&] { sink = wahkern::design(s).block.release_coef; });
        const auto attack = time_calls(calls, [&] {
            sink = float(wahkern::smoother_pole_for_rise(s.attack_ms * 1e-3 * s.sample_rate));
        });
        const auto release = time_calls(calls, [&] {
            sink = float(wahkern::smoother_pole_for_rise(s.release_ms * 1e-3 * s.sample_rate));
        });
        auto cell = [](std::pair<double, double> t) { return fmt("%.1f", t.first) + " (" + fmt("%.1f", t.second) + ")"; };
        out += "| " + preset.name + " | " + cell(into) + " | " + cell(whole) + " | " + cell(attack) + " | " +
               cell(release) + " | " + (into.first <= kIntoTargetUs ? "yes" : "no") + " | " +
               (whole.first <= kDesignTargetUs ? "yes" : "no") + " |\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

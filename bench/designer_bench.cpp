// Design time: design_into() (what a plugin may call on its audio thread when a control
// changes) and design() for every preset at 48 kHz, and the smoother-pole search alone.
// Each figure is the median of single timed calls, so that a call disturbed by the
// shared machine counts once, not in an average; the calls are taken in rounds that
// visit every preset and entry point in turn, so that a busy spell of the machine falls
// on all of them alike. Writes a Markdown table to stdout; run by `make bench`
// (bench/run.sh).
//
//   wahkern_designer_bench [--calls=N]    (N calls of each, default 301)
#include <wahkern/host/designer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile float sink;  // keeps every result alive

// One thing to time, and the microseconds of each of its timed calls.
struct Timed {
    std::function<void()> call;
    std::vector<double> us;

    void time_once()
    {
        const auto start = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double median()
    {
        std::sort(us.begin(), us.end());
        return us[us.size() / 2];
    }
    double fastest() const { return *std::min_element(us.begin(), us.end()); }
};

std::string fmt(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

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

    const auto scratch = std::make_unique<wahkern::DesignScratch>();
    WahCoefficients block{};
    struct Row {
        std::string preset;
        Timed into, whole, attack, release;
    };
    std::vector<Row> rows;
    for (const auto& preset : wahkern::presets()) {
        wahkern::WahSettings s = preset.settings;
        s.sample_rate = 48000;
        const double attack = s.attack_ms * 1e-3 * s.sample_rate, release = s.release_ms * 1e-3 * s.sample_rate;
        rows.push_back({preset.name,
                        {[s, &block, &scratch] {
                             wahkern::design_into(s, block, *scratch);
                             sink = block.attack_coef;
                         }, {}},
                        {[s] { sink = wahkern::design(s).block.release_coef; }, {}},
                        {[attack] { sink = float(wahkern::smoother_pole_for_rise(attack)); }, {}},
                        {[release] { sink = float(wahkern::smoother_pole_for_rise(release)); }, {}}});
    }
    for (Row& r : rows) {
        for (Timed* t : {&r.into, &r.whole, &r.attack, &r.release}) {
            for (int i = 0; i < 5; ++i) t->call();  // code and tables into the caches
        }
    }
    constexpr int kCallsPerVisit = 10;
    for (int done = 0; done < calls; done += kCallsPerVisit) {
        for (Row& r : rows) {
            for (Timed* t : {&r.into, &r.whole, &r.attack, &r.release}) {
                for (int i = done; i < std::min(calls, done + kCallsPerVisit); ++i) t->time_once();
            }
        }
    }

    constexpr double kIntoTargetUs = 50, kDesignTargetUs = 100;
    std::string out = "### Design time (48 kHz, µs per call, median of " + std::to_string(calls) +
                      " calls; fastest in brackets)\n\n";
    out += "| preset | design_into() | design() | smoother pole, attack | smoother pole, release | "
           "design_into() at most " + fmt("%.0f", kIntoTargetUs) + " µs | design() at most " +
           fmt("%.0f", kDesignTargetUs) + " µs |\n|---|---|---|---|---|---|---|\n";
    for (Row& r : rows) {
        auto cell = [](Timed& t) { return fmt("%.1f", t.median()) + " (" + fmt("%.1f", t.fastest()) + ")"; };
        out += "| " + r.preset + " | " + cell(r.into) + " | " + cell(r.whole) + " | " + cell(r.attack) + " | " +
               cell(r.release) + " | " + (r.into.median() <= kIntoTargetUs ? "yes" : "no") + " | " +
               (r.whole.median() <= kDesignTargetUs ? "yes" : "no") + " |\n";
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

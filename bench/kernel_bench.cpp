// wahkern benchmarks: every variant, mono and stereo, auto and manual mode, blocks of 1
// to 4096 frames, the batched frame loop against the frame-by-frame one, the silent tail,
// the cost of the guard, many instances on many threads, the loop-carried floor, Faust's
// wahs as peers, and the kernel's performance targets as met or missed in this run.
//
// Run through `make bench`, which also writes the summary table (printed after the
// Google Benchmark output) to build/native/bench/summary.md.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_signal.h"
#include "faust_peers.h"
#include "floor_chain.h"
#include "processor.h"
#include "support/reference_kernel.h"

namespace wahkern::bench {
namespace {

// Registers benchmarks under slash-separated names, runs them, and builds Markdown tables by
// looking the results up under those same names. The run functions set up a private state, feed
// the shared signals block by block and attach a per-frame time counter; SummaryReporter stores
// one result per name as runs are reported, and summary() reads them after the last run. A name
// changed in register_all must change in the summary too, or its cells turn into a dash. Signals,
// loaded variants and floor inputs are built once and shared.
constexpr std::size_t kSignalFrames = 96000;  // two seconds at 48 kHz
// The summary looks up 32, 64, 4096 and kReportBlock by name for its ratios; without them here
// those cells show a dash and the target rows drop out. No size may exceed kSignalFrames, which
// Cursor relies on.
constexpr int kBlockSizes[] = {1, 16, 32, 64, 128, 256, 1024, 4096};
constexpr int kReportBlock = 256;  // the block the ratios are taken at

const std::vector<float>& left_signal()
{
    static const std::vector<float> s = guitar_signal(kSignalFrames, 1);
    return s;
}
const std::vector<float>& right_signal()
{
    static const std::vector<float> s = guitar_signal(kSignalFrames, 4);
    return s;
}
const std::vector<float>& silence()
{
    static const std::vector<float> s(kSignalFrames, 0.0f);
    return s;
}

// What the benchmark feeds: the tone, or the silent tail, the silence after a second of
// tone has died away (the tone's last state words decaying towards the offset, or to
// zero where a guard flushes them).
enum class Feed { tone, silent_tail };

// The shipped libraries, and the same sources built with the frame-by-frame loop only.
enum class Loop { batched, frame_by_frame };
// Goes into both the registered names and the summary's lookups, so both sides must keep using it.
const char* loop_name(Loop l)
{
    return l == Loop::batched ? "batched" : "frame-by-frame";
}

// Opens a library on its first request and returns the cached one afterwards. The reference stays
// valid while other variants are added, because std::map does not move its elements on insertion.
const LoadedVariant& variant(const std::string& name, Loop loop)
{
    static std::map<std::pair<std::string, Loop>, LoadedVariant> cache;
    auto key = std::make_pair(name, loop);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache
                 .emplace(key, loop == Loop::batched ? LoadedVariant::open(name)
                                                     : LoadedVariant::open(name, WAHKERN_FRAME_BY_FRAME_DIR))
                 .first;
    }
    return it->second;
}

// Keeps a single-threaded benchmark on the last core for its run, so that it does not
// migrate midway; the thread's own affinity comes back afterwards (threads a later
// multi-instance run starts inherit it). Multi-instance runs are left to the scheduler:
// on a machine shared with other work, pinned threads would be stuck behind it.
class PinnedToLastCore {
public:
    // A state with more than one thread leaves pinned_ false, which turns both this constructor
    // and the destructor into no-ops.
    explicit PinnedToLastCore(const benchmark::State& state) : pinned_(state.threads() == 1)
    {
        if (!pinned_) return;
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        // hardware_concurrency() may return 0 when the count is unknown; the maximum with 1 then
        // selects core 0 instead of core -1.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cores - 1, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    ~PinnedToLastCore()
    {
        if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
    }
    PinnedToLastCore(const PinnedToLastCore&) = delete;
    PinnedToLastCore& operator=(const PinnedToLastCore&) = delete;

private:
    bool pinned_;
    cpu_set_t saved_{};
};

// Walks the signal block by block, wrapping before the end.
struct Cursor {
    std::size_t at = 0;
    // Returns the start of the next block and moves past it. With 4096 frames, 23 blocks reach
    // 94208; a 24th would end at 98304, beyond 96000, so the walk restarts at 0 and the last 1792
    // frames are not used. A block longer than the signal would be read past its end.
    std::size_t next(std::size_t block)
    {
        if (at + block > kSignalFrames) at = 0;
        const std::size_t here = at;
        at += block;
        return here;
    }
};

// Call it after the timed loop, when iterations() is final.
void set_frame_counters(benchmark::State& state, int block)
{
    const double frames = double(state.iterations()) * block;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // A rate divides by the elapsed seconds and kInvert flips the result: 1000 iterations of 256
    // frames make 0.000256, which over 0.00128 s is a rate of 0.2, inverted to 5 ns per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Counters of several threads are added up; averaging brings the block back to 256 where four
    // threads would show 1024.
    state.counters["block"] = benchmark::Counter(block, benchmark::Counter::kAvgThreads);
}

// One instance processing the signal in blocks of `block` frames. In manual mode the
// host moves the pedal once per block.
void mono_run(benchmark::State& state, GuitarWahWahMprocFn mono, bool auto_mode, int block, Feed feed = Feed::tone)
{
    // Declared first, so the pinning covers the warm-up as well and is undone last, when the
    // function returns.
    const PinnedToLastCore pinned(state);
    WahCoefficients c = designed_block(auto_mode);
    WahState s{};
    std::vector<float> out(std::size_t(std::max(block, 1)));
    if (feed == Feed::silent_tail) {
        PortBuffer ip{const_cast<float*>(left_signal().data()), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
        // The loop counts blocks, not seconds: at 256 frames it makes 187 untimed calls, 47872
        // frames. s carries the result into the timed loop, so it must not be reset in between.
        for (int second = 0; second < 48000 / block; ++second, ip.data += block)
            mono(&ip, 1, block, &op, 1, 0, &c, &s);
    }
    const float* in = (feed == Feed::tone ? left_signal() : silence()).data();
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(std::size_t(block));
        // c is this run's own copy, so moving the pedal does not touch other threads or later
        // runs.
        if (!auto_mode) c.manual_position = pedal_position(at);
        PortBuffer ip{const_cast<float*>(in + at), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
        mono(&ip, 1, block, &op, 1, 0, &c, &s);
        // Passing the output pointer to DoNotOptimize and then clobbering memory makes the
        // compiler treat the written samples as used, so it cannot drop the stores.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, block);
}

// The two-channel counterpart of mono_run: one cursor position indexes both signals, so left and
// right stay in step, and one manual position in c.shared serves the call. The warm-up advances
// both input pointers together for the same reason.
void stereo_run(benchmark::State& state, GuitarWahWahSprocFn stereo, bool auto_mode, int block, Feed feed = Feed::tone)
{
    const PinnedToLastCore pinned(state);
    WahStereoCoefficients c = designed_stereo_block(auto_mode);
    WahStereoState s{};
    std::vector<float> out_left(std::size_t(std::max(block, 1))), out_right(out_left.size());
    if (feed == Feed::silent_tail) {
        PortBuffer ip[2] = {{const_cast<float*>(left_signal().data()), 1, 1, 0, 0},
                            {const_cast<float*>(right_signal().data()), 1, 1, 0, 0}};
        PortBuffer op[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
        for (int second = 0; second < 48000 / block; ++second, ip[0].data += block, ip[1].data += block) {
            stereo(ip, 2, block, op, 2, 0, &c, &s);
        }
    }
    const float* left = (feed == Feed::tone ? left_signal() : silence()).data();
    const float* right = (feed == Feed::tone ? right_signal() : silence()).data();
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(std::size_t(block));
        if (!auto_mode) c.shared.manual_position = pedal_position(at);
        PortBuffer ip[2] = {{const_cast<float*>(left + at), 1, 1, 0, 0}, {const_cast<float*>(right + at), 1, 1, 0, 0}};
        PortBuffer op[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
        stereo(ip, 2, block, op, 2, 0, &c, &s);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::DoNotOptimize(out_right.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, block);
}

// ---------------------------------------------------------------------------------
// The floor: the loop-carried chains alone, fed with what the forward work of the
// reference model computes for the same signal and block.

constexpr std::size_t kFloorFrames = 8192;

// frames is computed with c, and the floor loops must be given that same c, because the detector's
// feed-forward and feedback parts both take coefficients from it.
struct FloorData {
    WahCoefficients c{};
    std::vector<wah_floor_frame> frames;
};

// Runs the reference model sample by sample, once per mode, and records what the floor needs for
// each frame. Each step takes the previous one's result and s carries history between samples, so
// neither the step order nor the sample order can change.
const FloorData& floor_data(bool auto_mode)
{
    static std::map<bool, FloorData> cache;
    auto it = cache.find(auto_mode);
    if (it != cache.end()) return it->second;
    FloorData data;
    data.c = designed_block(auto_mode);
    WahState s{};
    // The pedal moves in this copy while data.c keeps the designed position; the moves reach the
    // floor through the recorded targets and coefficients.
    WahCoefficients moving = data.c;
    std::vector<wah_floor_forward> forward;
    for (std::size_t k = 0; k < kFloorFrames; ++k) {
        // The factor 8 stretches the pedal travel over the shorter data: the last step, k = 7936,
        // asks for position 63488, whereas the kernel runs pass their frame offset unscaled.
        if (!auto_mode && k % kReportBlock == 0) moving.manual_position = pedal_position(k * 8);
        const float x = left_signal()[k];
        const double d = reference::detector_prefilter(reference::offset_arithmetic, moving, s, x, x);
        const double u = reference::envelope(moving, d, reference::CeilingSpan::double_precision);
        const double v = reference::smoother_target(reference::offset_arithmetic, moving, u);
        const double f = reference::smoother(moving, s, v);
        const reference::FilterCoefficients fc = reference::coefficient_step(moving, s, f);
        // Records v, the smoother's input, and not f: the floor loops run the smoother themselves.
        // f is needed here only to get the coefficients.
        forward.push_back({v, fc.b0, fc.b1, fc.b2, fc.a1, fc.a2});
    }
    data.frames.resize(kFloorFrames);
    // One call covers the whole array, because the preparation assumes silence before its first
    // sample; per-block calls would break the feed-forward history at each boundary.
    wah_floor_prepare(&data.c, left_signal().data(), right_signal().data(), forward.data(), data.frames.data(),
                      std::int32_t(kFloorFrames));
    return cache.emplace(auto_mode, std::move(data)).first->second;
}

void floor_run(benchmark::State& state, bool stereo, bool auto_mode, int block)
{
    const PinnedToLastCore pinned(state);
    // Fetched before the timed loop, so building the inputs is not measured.
    const FloorData& data = floor_data(auto_mode);
    wah_floor_state s;
    wah_floor_reset(&s);
    std::vector<float> out_left(static_cast<std::size_t>(block)), out_right(out_left.size());
    std::size_t at = 0;
    for (auto _ : state) {
        // The frames wrap after 8192, which is 32 blocks of 256 or 2 of 4096, while s runs on
        // across the wrap. block must not exceed 8192.
        if (at + std::size_t(block) > kFloorFrames) at = 0;
        if (stereo) {
            wah_floor_stereo(&data.c, &s, data.frames.data() + at, out_left.data(), out_right.data(), block);
        } else {
            wah_floor_mono(&data.c, &s, data.frames.data() + at, out_left.data(), block);
        }
        at += std::size_t(block);
        benchmark::DoNotOptimize(out_left.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, block);
}

// ---------------------------------------------------------------------------------
// Peers.

#if WAHKERN_BENCH_FAUST
template <class Effect> void faust_run(benchmark::State& state, bool moves_pedal, int block)
{
    const PinnedToLastCore pinned(state);
    Effect effect;
    effect.init(int(kSampleRate));
    SliderFinder slider;
    // The effect hands the addresses of its controls to the finder, so slider.zone points into
    // effect and is valid only as long as effect lives.
    effect.buildUserInterface(&slider);
    std::vector<float> out(static_cast<std::size_t>(block));
    const float* in = left_signal().data();
    Cursor cursor;
    for (auto _ : state) {
        const std::size_t at = cursor.next(std::size_t(block));
        // zone is null when the finder kept no control, and the effect then runs on its defaults.
        // Otherwise it is written once per block, like the kernel's pedal, with a constant 1 when
        // moves_pedal is false.
        if (slider.zone) *slider.zone = moves_pedal ? pedal_position(at) : 1.0f;
        float* ins[1] = {const_cast<float*>(in + at)};
        float* outs[1] = {out.data()};
        effect.compute(block, ins, outs);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_frame_counters(state, block);
}
#endif

// ---------------------------------------------------------------------------------
// Registration.

std::string mode_name(bool auto_mode)
{
    return auto_mode ? "auto" : "manual";
}

// Registers a benchmark that also reports its fastest repetition.
template <class Fn> benchmark::internal::Benchmark* add(const std::string& name, Fn fn)
{
    // ReportRuns picks this statistic out by its name, so the two strings must match. The returned
    // pointer lets the caller chain further settings such as Threads().
    return benchmark::RegisterBenchmark(name.c_str(), fn)->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    });
}

void register_all()
{
    // Every library is loaded here, before any benchmark runs: the threads of a
    // multi-instance run only look them up.
    for (const std::string& name : variant_names()) {
        variant(name, Loop::batched);
        variant(name, Loop::frame_by_frame);
    }
    for (const std::string& name : variant_names()) {
        for (Loop loop : {Loop::batched, Loop::frame_by_frame}) {
            for (bool auto_mode : {true, false}) {
                for (int block : kBlockSizes) {
                    const std::string suffix = std::string(loop_name(loop)) + "/" + name + "/" + mode_name(auto_mode) +
                                               "/" + std::to_string(block);
                    // Capturing by value matters here: the lambdas run after register_all has
                    // returned, when name, loop, auto_mode and block no longer exist.
                    add("mono/" + suffix,
                        [=](benchmark::State& st) { mono_run(st, variant(name, loop).mono(), auto_mode, block); });
                    add("stereo/" + suffix,
                        [=](benchmark::State& st) { stereo_run(st, variant(name, loop).stereo(), auto_mode, block); });
                }
            }
        }
        // The silent tail against the tone, batched, auto mode, host-sized blocks.
        add("silent/mono/" + name + "/" + std::to_string(kReportBlock), [=](benchmark::State& st) {
            mono_run(st, variant(name, Loop::batched).mono(), true, kReportBlock, Feed::silent_tail);
        });
        add("silent/stereo/" + name + "/" + std::to_string(kReportBlock), [=](benchmark::State& st) {
            stereo_run(st, variant(name, Loop::batched).stereo(), true, kReportBlock, Feed::silent_tail);
        });
        // What a call costs when it processes nothing or a single frame: the guard's share
        // is the difference to the unguarded variants.
        for (int frames : {0, 1}) {
            // These runs attach no frame counters, as a time per frame has no meaning for 0
            // frames; the summary reads ns_per_call instead.
            add("call/" + name + "/" + std::to_string(frames), [=](benchmark::State& st) {
                const PinnedToLastCore pinned(st);
                GuitarWahWahMprocFn mono = variant(name, Loop::batched).mono();
                WahCoefficients c = designed_block(true);
                WahState s{};
                float x = 0.1f, y = 0;
                PortBuffer ip{&x, 1, 1, 0, 0}, op{&y, 1, 1, 0, 0};
                for (auto _ : st) {
                    mono(&ip, 1, frames, &op, 1, 0, &c, &s);
                    benchmark::DoNotOptimize(y);
                }
            });
        }
    }

    for (bool auto_mode : {true, false}) {
        // The floor does not depend on a variant, so its names carry none. The summary reads the
        // kReportBlock entries; those at 4096 appear only in the console output.
        for (int block : {kReportBlock, 4096}) {
            const std::string suffix = mode_name(auto_mode) + "/" + std::to_string(block);
            add("floor/mono/" + suffix, [=](benchmark::State& st) { floor_run(st, false, auto_mode, block); });
            add("floor/stereo/" + suffix, [=](benchmark::State& st) { floor_run(st, true, auto_mode, block); });
        }
    }

    // N instances on N threads, each with its own state block and buffers.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    // Doubles up to but not including cores, and cores itself is added afterwards, so no count
    // repeats: 12 cores give 1, 2, 4, 8, 12, and 8 cores give 1, 2, 4, 8.
    for (int n = 1; n < cores; n *= 2)
        counts.push_back(n);
    counts.push_back(cores);
    for (int n : counts) {
        // The thread counts share this name; the library appends a threads: suffix, which keeps
        // the results apart and which summary() parses. Real time makes the rate the combined
        // throughput of the threads.
        add("instances/mono/batched/generic/auto/256",
            [](benchmark::State& st) { mono_run(st, variant("generic", Loop::batched).mono(), true, kReportBlock); })
            ->Threads(n)
            ->UseRealTime();
    }

#if WAHKERN_BENCH_FAUST
    for (int block : {kReportBlock, 4096}) {
        add("peer/crybaby/" + std::to_string(block),
            [=](benchmark::State& st) { faust_run<CryBaby>(st, true, block); });
        add("peer/autowah/" + std::to_string(block),
            [=](benchmark::State& st) { faust_run<AutoWah>(st, false, block); });
    }
#else
    // Without these entries the peer rows stay in the summary and show dashes.
    std::fprintf(stderr, "wahkern_bench: faust was not found at build time; the Faust peers are skipped\n");
#endif
}

// ---------------------------------------------------------------------------------
// The summary: the ratios the performance report is made of, from this run.

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Keeps each benchmark's best repetition (the "min" statistic, when repetitions are
    // asked for) or its only run: on a shared machine the fastest run is the one least
    // disturbed by others.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const bool best = r.run_type == Run::RT_Aggregate && r.aggregate_name == "min";
            const std::string key = r.run_name.str();
            // The min aggregate overwrites whatever is stored. Other aggregates are skipped, and a
            // plain repetition counts only if nothing is stored yet, so without a min entry the
            // first run stays.
            if (!best && (r.run_type == Run::RT_Aggregate || results_.count(key))) continue;
            Result res;
            // The adjusted time is in the benchmark's own unit: 2.5 us becomes 2.5 * 1e9 / 1e6 =
            // 2500 ns.
            res.ns_per_call = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto per_frame = r.counters.find("ns_per_frame");
            if (per_frame != r.counters.end()) res.ns_per_frame = per_frame->second.value;
            // Derived from ns_per_frame, since the min statistic of the frames_per_s counter would
            // be that of the slowest repetition.
            if (res.ns_per_frame > 0) res.frames_per_s = 1e9 / res.ns_per_frame;
            results_[key] = res;
        }
        // The base class still has to print the console table; without this call the runs would be
        // recorded silently.
        ConsoleReporter::ReportRuns(runs);
    }

    std::string summary() const;

private:
    std::string targets() const;

    // A zero field means not measured; ns() and ratio() turn it into a dash.
    struct Result {
        double ns_per_call = 0, ns_per_frame = 0, frames_per_s = 0;
    };
    std::map<std::string, Result> results_;

    const Result* find(const std::string& name) const
    {
        auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }
    // Falls back to 0 for a missing name, for example when a filter left the benchmark out, so
    // callers test for a value above 0 rather than for presence.
    double frame(const std::string& name) const
    {
        const Result* r = find(name);
        return r ? r->ns_per_frame : 0;
    }
};

std::string fmt(const char* format, double v)
{
    // format must consume exactly one double. Output beyond 63 characters is cut off by snprintf,
    // not written past buf.
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}
std::string ratio(double a, double b)
{
    return (a > 0 && b > 0) ? fmt("%.2f", a / b) : "-";
}
std::string ns(double v)
{
    return v > 0 ? fmt("%.2f", v) : "-";
}

// The kernel's targets on x86-64, each as met or missed in this run: for each channel
// count and mode the worst variant's ratio (the i686 rows come from bench/run.sh).
std::string SummaryReporter::targets() const
{
    struct Target {
        std::string what;
        double limit;
        // The ratio for one variant, channel count and mode (0 where not measured).
        std::function<double(const std::string& v, const std::string& ch, bool a)> ratio_of;
    };
    // Returns a function that copies num and den, because the references end with this call while
    // ratio_of is used later. With 5.2 ns at 64 frames and 5.0 ns at 4096 it gives 1.04, within
    // the 1.05 limit.
    auto per_frame_ratio = [this](const std::string& num, const std::string& den) {
        return [this, num, den](const std::string& v, const std::string& ch, bool a) {
            const std::string base = ch + "/batched/" + v + "/" + mode_name(a) + "/";
            const double n = frame(base + num), d = frame(base + den);
            return n > 0 && d > 0 ? n / d : 0.0;
        };
    };
    const std::string b = std::to_string(kReportBlock);
    const std::vector<Target> list = {
        {"batched, 64 frames against 4096 (per frame)", 1.05, per_frame_ratio("64", "4096")},
        {"batched, 32 frames against 4096 (per frame)", 1.12, per_frame_ratio("32", "4096")},
        {"steady loop (" + b + " frames) against the floor", 1.5,
         [this, b](const std::string& v, const std::string& ch, bool a) {
             const double n = frame(ch + "/batched/" + v + "/" + mode_name(a) + "/" + b);
             const double d = frame("floor/" + ch + "/" + mode_name(a) + "/" + b);
             return n > 0 && d > 0 ? n / d : 0.0;
         }},
        {"silent tail against the tone (auto)", 1.0,
         [this, b](const std::string& v, const std::string& ch, bool a) {
             // The silent tail is registered in auto mode only; returning 0 makes the manual row
             // disappear.
             if (!a) return 0.0;
             const double n = frame("silent/" + ch + "/" + v + "/" + b);
             const double d = frame(ch + "/batched/" + v + "/auto/" + b);
             return n > 0 && d > 0 ? n / d : 0.0;
         }},
    };
    std::string out = "### Kernel targets, x86-64, this run (worst variant)\n\n";
    out += "| target | channels | mode | at most | measured | worst variant | |\n|---|---|---|---|---|---|---|\n";
    for (const Target& t : list) {
        for (const std::string ch : {"mono", "stereo"}) {
            for (bool a : {true, false}) {
                double worst = 0;
                std::string who;
                for (const std::string& v : variant_names()) {
                    const double r = t.ratio_of(v, ch, a);
                    // The search starts from 0 and takes only larger ratios, so an unmeasured
                    // variant cannot win and a tie keeps the earlier variant.
                    if (r > worst) {
                        worst = r;
                        who = v;
                    }
                }
                // No variant had both measurements, so the row is left out instead of being
                // reported as met.
                if (worst == 0) continue;
                // The verdict compares the unrounded ratio: 1.052 against a limit of 1.05 prints
                // as 1.05 and still counts as missed.
                out += "| " + t.what + " | " + ch + " | " + mode_name(a) + " | " + fmt("%.2f", t.limit) + " | " +
                       fmt("%.2f", worst) + " | " + who + " | " + (worst <= t.limit ? "met" : "missed") + " |\n";
            }
        }
    }
    return out;
}

// Formats only what ReportRuns has stored so far, so call it after the benchmarks have run. A
// filtered run still gives the full set of tables, with dashes for what was not measured, except
// for the targets and thread rows, which are left out.
std::string SummaryReporter::summary() const
{
    std::string out;
    const std::string b = std::to_string(kReportBlock);
    out += "Processor: " + processor_description() + "\n\n";
    out += "### ns per frame by block size\n\n| channels | loop | variant | mode";
    // Grows by one cell per block size alongside the header, since a Markdown table needs as many
    // separator cells as columns.
    std::string rule = "|---|---|---|---";
    for (int blk : kBlockSizes) {
        out += " | " + std::to_string(blk);
        rule += "|---";
    }
    out += " | 32 vs 4096 | 64 vs 4096 |\n" + rule + "|---|---|\n";
    for (const char* ch : {"mono", "stereo"}) {
        for (Loop loop : {Loop::batched, Loop::frame_by_frame}) {
            for (const std::string& v : variant_names()) {
                for (bool a : {true, false}) {
                    const std::string base =
                        std::string(ch) + "/" + loop_name(loop) + "/" + v + "/" + mode_name(a) + "/";
                    out += std::string("| ") + ch + " | " + loop_name(loop) + " | " + v + " | " + mode_name(a);
                    for (int blk : kBlockSizes)
                        out += " | " + ns(frame(base + std::to_string(blk)));
                    // Above 1, the shorter block costs more per frame than the 4096-frame one: 5.5
                    // ns against 5.0 ns gives 1.10.
                    out += " | " + ratio(frame(base + "32"), frame(base + "4096")) + " | " +
                           ratio(frame(base + "64"), frame(base + "4096")) + " |\n";
                }
            }
        }
    }

    out += "\n### Silent tail against the tone (batched, auto, " + b + "-frame blocks, ns per frame)\n\n";
    out += "| channels | variant | tone | silent tail | silent/tone |\n|---|---|---|---|---|\n";
    for (const char* ch : {"mono", "stereo"}) {
        for (const std::string& v : variant_names()) {
            const double tone = frame(std::string(ch) + "/batched/" + v + "/auto/" + b);
            const double tail = frame(std::string("silent/") + ch + "/" + v + "/" + b);
            out += std::string("| ") + ch + " | " + v + " | " + ns(tone) + " | " + ns(tail) + " | " +
                   ratio(tail, tone) + " |\n";
        }
    }

    out += "\n" + targets();

    out += "\n### Batched loop against frame-by-frame loop and floor (" + b + "-frame blocks; floor at " + b + ")\n\n";
    out += "| channels | variant | mode | batched ns/frame | frame-by-frame ns/frame | batched/frame-by-frame | floor "
           "ns/frame | batched/floor | stereo/mono (batched) |\n";
    out += "|---|---|---|---|---|---|---|---|---|\n";
    for (const char* ch : {"mono", "stereo"}) {
        for (const std::string& v : variant_names()) {
            for (bool a : {true, false}) {
                const std::string tail = v + "/" + mode_name(a) + "/" + b;
                const double batched = frame(std::string(ch) + "/batched/" + tail);
                const double frame_by_frame = frame(std::string(ch) + "/frame-by-frame/" + tail);
                // The name holds no variant, so the same floor value appears beside each variant
                // of a channel count and mode.
                const double fl = frame(std::string("floor/") + ch + "/" + mode_name(a) + "/" + b);
                // Base of the last column: 5.0 ns mono and 6.5 ns stereo give 1.30, the price of
                // the second channel. Mono rows divide the value by itself and show 1.00.
                const double mono_batched = frame("mono/batched/" + tail);
                out += std::string("| ") + ch + " | " + v + " | " + mode_name(a) + " | " + ns(batched) + " | " +
                       ns(frame_by_frame) + " | " + ratio(batched, frame_by_frame) + " | " + ns(fl) + " | " +
                       ratio(batched, fl) + " | " + ratio(batched, mono_batched) + " |\n";
            }
        }
    }

    out += "\n### Call cost (mono, ns per call)\n\n| variant | 0 frames | 1 frame | guard (0 frames, minus generic) "
           "|\n|---|---|---|---|\n";
    const Result* base0 = find("call/generic/0");
    for (const std::string& v : variant_names()) {
        const Result* r0 = find("call/" + v + "/0");
        const Result* r1 = find("call/" + v + "/1");
        // The difference goes through fmt directly, because ns() would turn a zero or negative
        // value into a dash; the generic row shows 0.00.
        out += "| " + v + " | " + (r0 ? ns(r0->ns_per_call) : "-") + " | " + (r1 ? ns(r1->ns_per_call) : "-") + " | " +
               ((r0 && base0) ? fmt("%.2f", r0->ns_per_call - base0->ns_per_call) : "-") + " |\n";
    }

    out += "\n### Peers (mono, ns per frame)\n\n| effect | " + b + " | 4096 | wahkern auto batched (generic) / peer, " +
           b + " |\n|---|---|---|---|\n";
    const double mine_auto = frame("mono/batched/generic/auto/" + b);
    const double mine_manual = frame("mono/batched/generic/manual/" + b);
    out += "| wahkern generic, auto | " + ns(mine_auto) + " | " + ns(frame("mono/batched/generic/auto/4096")) +
           " | 1.00 |\n";
    out += "| wahkern generic, manual | " + ns(mine_manual) + " | " + ns(frame("mono/batched/generic/manual/4096")) +
           " | - |\n";
    for (const char* peer : {"crybaby", "autowah"}) {
        const double p = frame(std::string("peer/") + peer + "/" + b);
        // The kernel's auto-mode time is divided by the peer's for both effects, so a ratio below
        // 1 means the kernel takes less time per frame.
        out += std::string("| Faust ve.") + peer + " | " + ns(p) + " | " +
               ns(frame(std::string("peer/") + peer + "/4096")) + " | " + ratio(mine_auto, p) + " |\n";
    }

    out += "\n### Instances on threads (mono, generic, auto, " + b +
           "-frame blocks)\n\n| instances | total Mframes/s | per instance | scaling vs 1 |\n|---|---|---|---|\n";
    // Baseline for the scaling column, found in a pass of its own before the rows are written; it
    // stays 0, and the column shows dashes, if the single-thread run is absent.
    double single = 0;
    for (const auto& [name, r] : results_) {
        if (name.rfind("instances/", 0) != 0) continue;
        const auto at = name.find("threads:");
        // Skips the 8 characters of the threads: prefix and lets atoi read the digits; a name
        // without the suffix counts as one instance.
        const int n = at == std::string::npos ? 1 : std::atoi(name.c_str() + at + 8);
        if (n == 1) single = r.frames_per_s;
    }
    std::vector<std::pair<int, double>> rows;
    for (const auto& [name, r] : results_) {
        if (name.rfind("instances/", 0) != 0) continue;
        const auto at = name.find("threads:");
        rows.emplace_back(at == std::string::npos ? 1 : std::atoi(name.c_str() + at + 8), r.frames_per_s);
    }
    // The map orders names as text, which puts threads:16 before threads:2; sorting the pairs
    // orders them by number.
    std::sort(rows.begin(), rows.end());
    for (const auto& [n, total] : rows) {
        // The rate covers the threads together: a total of 700 Mframes/s on 4 threads gives 175
        // per instance, and against 200 for a single instance a scaling of 3.50.
        out += "| " + std::to_string(n) + " | " + fmt("%.1f", total / 1e6) + " | " + fmt("%.1f", total / n / 1e6) +
               " | " + (single > 0 ? fmt("%.2f", total / single) : "-") + " |\n";
    }
    return out;
}

}  // namespace
}  // namespace wahkern::bench

int main(int argc, char** argv)
{
    std::string summary_path;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // This option is taken out before the library parses the rest; 10 is the length of the
        // prefix.
        if (a.rfind("--summary=", 0) == 0)
            summary_path = a.substr(10);
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Registration must come before the run, and summary() after it, when the reporter holds the
    // results.
    wahkern::bench::register_all();
    wahkern::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string summary = reporter.summary();
    std::printf("\n%s", summary.c_str());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file.
    if (!summary_path.empty()) std::ofstream(summary_path) << summary;
    benchmark::Shutdown();
    return 0;
}

// The wah plugins called through their LV2 descriptor, as a host calls them:
//   - run() allocates nothing and takes no lock, whatever the controls do (this program
//     replaces malloc and its family, and pthread_mutex_lock, to count the calls), and
//     makes no system call (it runs in a child process under seccomp's strict mode);
//   - what run() plays equals the designer's block for the same settings through the
//     kernel, with out-of-range controls held to the declared range; a new design
//     crossfades in from the old one over 20 ms, and from there plays exactly as if
//     switched in at the fade's start;
//   - automating Level, a frequency or a Q makes no step: no sample-to-sample change
//     beyond the signal's own slope plus the fade's share of the change;
//   - a NaN or an infinity from upstream does not silence the plugin for good;
//   - Enabled crossfades without a step, the effect kept running underneath;
//   - the controls set before the first run play from the first frame, whatever the
//     worker does;
//   - a MIDI controller moves the pedal at its event's frame, 7-bit or 14-bit;
//   - the Pedal port and the controller give travel, which the voicing's pedal taper
//     turns into the kernel's position as the designer does.
#include "lv2_host.h"
#include "plucked_riff.h"
#include "wah_voicing.h"

#include <wahkern/host/designer.h>
#include <wahkern/host/state_start.h>
#include <wahkern/wahkern.h>

#include <gtest/gtest.h>

#include "support/blocks.h"
#ifndef WAHKERN_NO_CALL_COUNTING
#  include "support/call_counting.h"
#endif
#include "support/strict_mode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace wahkern::lv2_test {
namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;

const std::string& bundle()
{
    static const std::string b = WAHKERN_LV2_BUNDLE "/";
    return b;
}
const Library& library()
{
    static const Library l(bundle() + "wahkern.so");
    return l;
}
const LV2_Descriptor* descriptor(bool stereo)
{
    return library().find(stereo ? kStereoUri : kMonoUri);
}

// A guitar-like test signal: plucked notes, a new one every 0.2 s, different on each
// channel.
float signal_at(uint64_t frame, uint32_t channel)
{
    static const test::PluckedNotes left = [] {
        test::PluckedNotes p;
        p.notes_hz = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6};
        p.note_seconds = 0.2;
        p.partials = 5;
        p.decay = 1 / 0.08;
        p.decay_per_partial = 0;
        p.level = 0.4;
        p.sample_rate = kRate;
        return p;
    }();
    static const test::PluckedNotes right = [] {
        test::PluckedNotes p = left;
        p.first_note = 3;
        return p;
    }();
    return float(test::plucked_tone(channel == 0 ? left : right, frame));
}

void fill(Instance& p, uint64_t first_frame, uint32_t frames)
{
    for (uint32_t c = 0; c < p.channels(); ++c) {
        for (uint32_t k = 0; k < frames; ++k)
            p.in(c)[k] = signal_at(first_frame + k, c);
    }
}

// What the controls mean, as a test states it: a preset as the voicing, then the rest.
struct Controls {
    float enabled = 1, voicing = 0, mode = 1, pedal = 0.5f, low_hz = 420, high_hz = 2200, q_heel = 5, q_toe = 7,
          sensitivity = 0, attack = 12, release = 12, level = 0, detector_mix = 0.5f;
};

void set(Instance& p, const Controls& c)
{
    p.control("enabled") = c.enabled;
    p.control("voicing") = c.voicing;
    p.control("mode") = c.mode;
    p.control("pedal") = c.pedal;
    p.control("low_hz") = c.low_hz;
    p.control("high_hz") = c.high_hz;
    p.control("q_heel") = c.q_heel;
    p.control("q_toe") = c.q_toe;
    p.control("sensitivity") = c.sensitivity;
    p.control("attack") = c.attack;
    p.control("release") = c.release;
    p.control("level") = c.level;
    if (p.channels() == 2) p.control("detector_mix") = c.detector_mix;
}

// The designer settings that control values within range ask for.
WahSettings settings_of(const Controls& c, double rate)
{
    WahSettings s = presets().at(std::size_t(c.voicing)).settings;
    s.sample_rate = rate;
    s.bypass = c.enabled == 0;
    s.mode = c.mode == 0 ? WahMode::automatic : WahMode::manual;
    s.pedal = c.pedal;
    s.low_hz = c.low_hz;
    s.high_hz = c.high_hz;
    s.q = {c.q_heel, c.q_toe};
    s.sensitivity_db = c.sensitivity;
    s.attack_ms = c.attack;
    s.release_ms = c.release;
    s.output_gain_db = c.level;
    s.detector_mix = c.detector_mix;
    return s;
}

// A fresh effect's state for `block`: silent filters, and in manual mode the smoother
// started where the pedal is (a pedal does not glide in from the heel).
WahStereoState fresh_state(const WahStereoCoefficients& block)
{
    WahStereoState state{};
    if (block.shared.auto_mode == 0) start_at_pedal(state, block);
    return state;
}

// The kernel run directly on the designer's block from a fresh state: what the plugin
// must play.
class Reference {
public:
    explicit Reference(bool stereo) : stereo_(stereo) {}
    void run(const WahSettings& s, Instance& p, uint32_t frames, std::vector<std::vector<float>>& out)
    {
        const WahDesign d = design(s);
        if (!started_) state_ = fresh_state(d.stereo_block());
        started_ = true;
        out.assign(p.channels(), std::vector<float>(frames));
        PortBuffer in[2], o[2];
        for (uint32_t c = 0; c < p.channels(); ++c) {
            in[c] = {p.in(c).data(), 1, 1, 0, 0};
            o[c] = {out[c].data(), 1, 1, 0, 0};
        }
        if (stereo_) {
            const WahStereoCoefficients block = d.stereo_block();
            GuitarWahWahSproc(in, 2, int32_t(frames), o, 2, 0, &block, &state_);
        } else {
            GuitarWahWahMproc(in, 1, int32_t(frames), o, 1, 0, &d.block, &state_.shared);
        }
    }
    float control_value() const { return state_.shared.smooth4; }

private:
    bool stereo_;
    bool started_ = false;
    WahStereoState state_{};
};

bool same_bits(const float* a, const float* b, uint32_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// ---------------------------------------------------------------------------------

TEST(Lv2Descriptor, BothPluginsAreThereAndNothingElse)
{
    ASSERT_NE(descriptor(false), nullptr);
    ASSERT_NE(descriptor(true), nullptr);
    EXPECT_EQ(library().find("urn:wahkern:no-such-plugin"), nullptr);
}

// The counters see what the plugin allocates: instantiate() may and does, so a zero
// for run() below means something.
TEST(Lv2RealTime, CountersSeeThePluginsAllocations)
{
#ifdef WAHKERN_NO_CALL_COUNTING
    GTEST_SKIP() << "no counting allocator in this build (the sanitizers' runtime owns the allocator)";
#else
    std::optional<Instance> p;
    const test::CallCounts c = test::count_calls([&] { p.emplace(descriptor(false), bundle(), kRate, false, kBlock); });
    EXPECT_GT(c.allocations, 0);
#endif
}

// Each step changes controls before one run; every control moves, to values inside and
// outside its range, and to a NaN.
struct Step {
    const char* what;
    void (*change)(Controls&);
};

const Step kSteps[] = {
    {"nothing", [](Controls&) {}},
    {"pedal", [](Controls& c) { c.pedal = 0.9f; }},
    {"pedal again", [](Controls& c) { c.pedal = 0.1f; }},
    {"heel frequency", [](Controls& c) { c.low_hz = 250; }},
    {"toe frequency", [](Controls& c) { c.high_hz = 3500; }},
    {"both Qs", [](Controls& c) { c.q_heel = 2, c.q_toe = 12; }},
    {"sensitivity", [](Controls& c) { c.sensitivity = 18; }},
    {"attack", [](Controls& c) { c.attack = 3; }},
    {"release", [](Controls& c) { c.release = 400; }},
    {"level", [](Controls& c) { c.level = -6; }},
    {"auto mode", [](Controls& c) { c.mode = 0; }},
    {"voicing 1", [](Controls& c) { c.voicing = 1; }},
    {"voicing 2", [](Controls& c) { c.voicing = 2; }},
    {"voicing 3", [](Controls& c) { c.voicing = 3; }},
    {"voicing out of range", [](Controls& c) { c.voicing = 40; }},
    {"detector balance", [](Controls& c) { c.detector_mix = 0.8f; }},
    {"frequencies out of range", [](Controls& c) { c.low_hz = 1, c.high_hz = 1e9f; }},
    {"a NaN", [](Controls& c) { c.q_heel = std::numeric_limits<float>::quiet_NaN(); }},
    {"an infinity", [](Controls& c) { c.release = std::numeric_limits<float>::infinity(); }},
    {"bypass", [](Controls& c) { c.enabled = 0; }},
    {"still fading off", [](Controls&) {}},
    {"back on", [](Controls& c) { c.enabled = 1; }},
    {"faded on", [](Controls&) {}},
};

// MIDI sent before the step of the same index (the crossfade and the pedal's controller
// number change meanwhile).
const std::vector<ControlChange> kMidiSteps[] = {
    {{0, 11, 64}},
    {{3, 11, 70}, {3, 43, 99}, {200, 11, 127}},
    {{0, 1, 5}, {255, 11, 0}},
};

// Mono or stereo, with or without a worker.
using Variant = std::tuple<bool, bool>;
std::string variant_name(const testing::TestParamInfo<Variant>& info)
{
    return std::string(std::get<0>(info.param) ? "stereo" : "mono") + (std::get<1>(info.param) ? "_worker" : "");
}

class Lv2RealTimeRun : public testing::TestWithParam<Variant> {};

// With a worker, what the audio thread calls (run and work_response) is counted, and the
// worker's own design too: it allocates nothing either.
TEST_P(Lv2RealTimeRun, RunAllocatesNothingAndLocksNothingWhileControlsChange)
{
#ifdef WAHKERN_NO_CALL_COUNTING
    GTEST_SKIP() << "no counting allocator in this build (the sanitizers' runtime owns the allocator)";
#else
    const auto [stereo, worker] = GetParam();
    Instance p(descriptor(stereo), bundle(), kRate, stereo, kBlock, worker);
    Controls controls;
    uint64_t frame = 0;
    std::size_t index = 0;
    for (const Step& step : kSteps) {
        step.change(controls);
        set(p, controls);
        fill(p, frame, kBlock);
        const std::size_t midi = index++ % std::size(kMidiSteps);
        ASSERT_TRUE(p.send_midi(kMidiSteps[midi]));
        const test::CallCounts c = test::count_calls([&] {
            p.run(kBlock);
            p.work();
        });
        frame += kBlock;
        EXPECT_EQ(c.allocations, 0) << "after changing " << step.what;
        EXPECT_EQ(c.frees, 0) << "after changing " << step.what;
        EXPECT_EQ(c.locks, 0) << "after changing " << step.what;
        for (uint32_t ch = 0; ch < p.channels(); ++ch) {
            for (uint32_t k = 0; k < kBlock; ++k)
                ASSERT_TRUE(std::isfinite(p.out(ch)[k])) << step.what;
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, Lv2RealTimeRun, testing::Combine(testing::Bool(), testing::Bool()), variant_name);

// In a child process under seccomp's strict mode, where any system call but read,
// write and exit kills it: the same steps as above, the worker's part included.
TEST_P(Lv2RealTimeRun, RunMakesNoSystemCall)
{
    const auto [stereo, worker] = GetParam();
    Instance p(descriptor(stereo), bundle(), kRate, stereo, kBlock, worker);
    std::vector<Controls> steps;  // prepared before the fork: nothing may allocate after it
    Controls controls;
    for (const Step& step : kSteps) {
        step.change(controls);
        steps.push_back(controls);
    }
    fill(p, 0, kBlock);
    const test::ChildEnd end = test::run_in_strict_mode([&] {
        std::size_t index = 0;
        for (const Controls& c : steps) {
            set(p, c);
            if (!p.send_midi(kMidiSteps[index++ % std::size(kMidiSteps)])) return 98;
            p.run(kBlock);
            p.work();
        }
        return 0;
    });
    ASSERT_TRUE(end.exited) << end.describe() << " in run()";
    EXPECT_EQ(end.status, 0) << end.describe() << (end.status == 98 ? " (a MIDI event did not fit)" : "");
}

// ---------------------------------------------------------------------------------
// Against the designer and the kernel, block by block.

struct Block {
    const char* what;
    Controls given;     // what the host sends
    Controls expected;  // what the plugin must play it as
};

Controls with(void (*change)(Controls&))
{
    Controls c;
    change(c);
    return c;
}

#define CHANGE(body) with([](Controls& c) { body; })

// Consecutive rows of one instance, each played for kRowBlocks blocks: each must equal
// the kernel on the design of its `expected` controls, switched in at the row's first
// frame with the state carried on, once the crossfade from the previous row's design
// is over. (Enabled crossfades too: see Lv2Bypass.)
const Block kSequence[] = {
    {"defaults", Controls{}, Controls{}},
    {"pedal only", CHANGE(c.pedal = 0.8f), CHANGE(c.pedal = 0.8f)},
    {"heel frequency", CHANGE(c.pedal = 0.8f; c.low_hz = 300), CHANGE(c.pedal = 0.8f; c.low_hz = 300)},
    {"level", CHANGE(c.level = -3), CHANGE(c.level = -3)},
    {"wide voicing, auto", CHANGE(c.voicing = 1; c.mode = 0; c.sensitivity = 12),
     CHANGE(c.voicing = 1; c.mode = 0; c.sensitivity = 12)},
    {"funk voicing, times", CHANGE(c.voicing = 3; c.mode = 0; c.attack = 4; c.release = 250),
     CHANGE(c.voicing = 3; c.mode = 0; c.attack = 4; c.release = 250)},
    {"detector balance", CHANGE(c.detector_mix = 0.25f; c.mode = 0), CHANGE(c.detector_mix = 0.25f; c.mode = 0)},
    {"bass voicing, Qs", CHANGE(c.voicing = 2; c.q_heel = 2.5f; c.q_toe = 9),
     CHANGE(c.voicing = 2; c.q_heel = 2.5f; c.q_toe = 9)},
};

// One block each on a fresh instance: controls outside their range, or not numbers,
// are played as the nearest value in range (a NaN as the port's default).
const Block kClamped[] = {
    {"heel frequency below", CHANGE(c.low_hz = 10), CHANGE(c.low_hz = 60)},
    {"toe frequency above", CHANGE(c.high_hz = 1e6f), CHANGE(c.high_hz = 6000)},
    {"Q zero", CHANGE(c.q_heel = 0), CHANGE(c.q_heel = 0.5f)},
    {"Q huge", CHANGE(c.q_toe = 50), CHANGE(c.q_toe = 20)},
    {"sensitivity above", CHANGE(c.mode = 0; c.sensitivity = 99), CHANGE(c.mode = 0; c.sensitivity = 36)},
    {"attack zero", CHANGE(c.attack = 0), CHANGE(c.attack = 1)},
    {"release above", CHANGE(c.release = 1e5f), CHANGE(c.release = 2000)},
    {"level far below", CHANGE(c.level = -100), CHANGE(c.level = -30)},
    {"pedal past the toe", CHANGE(c.pedal = 2), CHANGE(c.pedal = 1)},
    {"pedal behind the heel", CHANGE(c.pedal = -1), CHANGE(c.pedal = 0)},
    {"voicing past the last", CHANGE(c.voicing = 9), CHANGE(c.voicing = 3)},
    {"voicing between two", CHANGE(c.voicing = 1.4f), CHANGE(c.voicing = 1)},
    {"mode between two", CHANGE(c.mode = 0.3f), CHANGE(c.mode = 0)},
    {"enabled a little above zero", CHANGE(c.enabled = 0.2f), CHANGE(c.enabled = 1)},
    {"enabled negative", CHANGE(c.enabled = -1), CHANGE(c.enabled = 0)},
    {"heel frequency NaN", CHANGE(c.low_hz = std::numeric_limits<float>::quiet_NaN()),
     CHANGE(c.low_hz = float(presets().front().settings.low_hz))},
    {"detector balance above", CHANGE(c.mode = 0; c.detector_mix = 5), CHANGE(c.mode = 0; c.detector_mix = 1)},
};

constexpr uint32_t kDesignFadeFrames = uint32_t(0.020 * kRate);  // the plugin's 20 ms
constexpr int kRowBlocks = int(kDesignFadeFrames / kBlock) + 2;  // the fade and a block after it

// Whether two rows' controls ask for different designs (the pedal and Enabled do not).
bool another_design(Controls a, Controls b, bool stereo)
{
    a.pedal = b.pedal, a.enabled = b.enabled;
    if (!stereo) a.detector_mix = b.detector_mix;
    return std::memcmp(&a, &b, sizeof a) != 0;
}

// Frames of one row, played by the plugin and by the kernel on the old and on the new
// design from the row's first frame.
struct RowOutput {
    std::vector<std::vector<float>> played, from, to;
};

// The crossfade, frame by frame: each sample between the old design's and the new
// one's for the fade's frames (and not all of them the new one's), exactly the new
// one's after it; exactly the new one's throughout when the design did not change.
void expect_crossfade(const RowOutput& row, bool faded, const std::string& what)
{
    for (std::size_t c = 0; c < row.played.size(); ++c) {
        const std::vector<float>& out = row.played[c];
        const uint32_t fade_end = faded ? kDesignFadeFrames : 0;
        bool differs = false;
        for (uint32_t k = 0; k < fade_end; ++k) {
            const float a = row.from[c][k], b = row.to[c][k];
            EXPECT_TRUE(out[k] >= std::min(a, b) && out[k] <= std::max(a, b))
                << what << ", channel " << c << ", frame " << k << ": " << out[k] << " outside " << a << " .. " << b;
            differs = differs || !same_bits(&out[k], &b, 1);
        }
        if (faded) {
            EXPECT_TRUE(differs) << what << ", channel " << c << ": no crossfade";
        }
        EXPECT_TRUE(same_bits(out.data() + fade_end, row.to[c].data() + fade_end, uint32_t(out.size()) - fade_end))
            << what << ", channel " << c << ": not the new design after the fade";
    }
}

// With a worker, each block's controls are sent in a run of no frames and the worker
// answers before the block plays. Fresh each: one block on a fresh instance per row,
// which plays its controls from the first frame (no crossfade).
void expect_like_reference(bool stereo, bool worker, const Block* blocks, std::size_t count, bool fresh_each)
{
    std::optional<Instance> p;
    std::optional<Reference> ref;
    uint64_t frame = 0;
    Controls before;
    for (std::size_t i = 0; i < count; ++i) {
        const Block& b = blocks[i];
        if (fresh_each || !p) {
            p.emplace(descriptor(stereo), bundle(), kRate, stereo, kBlock, worker);
            ref.emplace(stereo);
            before = Controls{};
        }
        Controls expected = b.expected;
        if (!stereo) expected.detector_mix = 0.5f;
        const bool faded = !fresh_each && another_design(before, expected, stereo);
        Reference old = *ref;  // the old design on from the same state, with the pedal moved at once
        Controls old_design = before;
        old_design.pedal = expected.pedal;
        RowOutput row;
        row.played.assign(p->channels(), {});
        row.from = row.to = row.played;
        const int blocks_in_row = fresh_each ? 1 : kRowBlocks;
        for (int n = 0; n < blocks_in_row; ++n) {
            set(*p, b.given);
            fill(*p, frame, kBlock);
            std::vector<std::vector<float>> want, was;
            ref->run(settings_of(expected, kRate), *p, kBlock, want);
            old.run(settings_of(old_design, kRate), *p, kBlock, was);
            if (worker) {
                p->run(0);
                p->work();
            }
            p->run(kBlock);
            frame += kBlock;
            for (uint32_t c = 0; c < p->channels(); ++c) {
                row.played[c].insert(row.played[c].end(), p->out(c).begin(), p->out(c).begin() + kBlock);
                row.to[c].insert(row.to[c].end(), want[c].begin(), want[c].end());
                row.from[c].insert(row.from[c].end(), was[c].begin(), was[c].end());
            }
            EXPECT_EQ(p->position(), ref->control_value()) << b.what << ", block " << n;
        }
        expect_crossfade(row, faded, b.what);
        before = expected;
    }
}

class Lv2AgainstKernel : public testing::TestWithParam<Variant> {};

TEST_P(Lv2AgainstKernel, EachBlockPlaysTheDesignOfItsControls)
{
    const auto [stereo, worker] = GetParam();
    expect_like_reference(stereo, worker, kSequence, std::size(kSequence), false);
}

TEST_P(Lv2AgainstKernel, ControlsOutsideTheirRangeArePlayedAtItsEdge)
{
    const auto [stereo, worker] = GetParam();
    expect_like_reference(stereo, worker, kClamped, std::size(kClamped), true);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Lv2AgainstKernel, testing::Combine(testing::Bool(), testing::Bool()), variant_name);

// With a worker, a change waits for its answer: the old design plays on meanwhile (the
// pedal moves at once), one request is out at a time, and a change made while it is
// out is sent after its answer has crossfaded in. Blocks longer than the crossfade:
// each answer fades in over the block after it and plays alone from there.
TEST(Lv2Worker, UntilTheWorkerAnswersTheOldDesignPlaysOn)
{
    constexpr uint32_t kLong = 1024;
    static_assert(kLong > kDesignFadeFrames);
    for (const bool stereo : {false, true}) {
        Instance p(descriptor(stereo), bundle(), kRate, stereo, kLong, true);
        Reference ref(stereo);
        Controls a, b, c;
        b.low_hz = 300, b.pedal = 0.75f;
        c.low_hz = 500, c.pedal = 0.75f;
        Controls a_with_b_pedal = a;
        a_with_b_pedal.pedal = b.pedal;
        struct Row {
            const char* what;
            const Controls& given;
            const Controls* faded_from;  // the design it crossfades from, if it does
            const Controls& played;
            bool answer_after;   // the worker runs after this block
            std::size_t queued;  // requests waiting after the run
        };
        const Row rows[] = {
            {"in force", a, nullptr, a, false, 0},
            {"changed, not yet answered", b, nullptr, a_with_b_pedal, false, 1},
            {"changed again while out", c, nullptr, a_with_b_pedal, true, 1},
            {"first change fading in, nothing sent meanwhile", c, &a_with_b_pedal, b, false, 0},
            {"first change alone, second sent", c, nullptr, b, true, 1},
            {"second change fading in", c, &b, c, false, 0},
            {"second change alone", c, nullptr, c, false, 0},
        };
        // The instance starts on its defaults: put `a` in force first.
        set(p, a);
        p.run(0);
        p.work();
        uint64_t frame = 0;
        for (const Row& r : rows) {
            set(p, r.given);
            fill(p, frame, kLong);
            frame += kLong;
            RowOutput row;
            Reference old = ref;
            ref.run(settings_of(r.played, kRate), p, kLong, row.to);
            if (r.faded_from) {
                Controls from = *r.faded_from;
                from.pedal = r.played.pedal;
                old.run(settings_of(from, kRate), p, kLong, row.from);
            }
            p.run(kLong);
            EXPECT_EQ(p.requests(), r.queued) << r.what;
            for (uint32_t ch = 0; ch < p.channels(); ++ch) {
                row.played.emplace_back(p.out(ch).begin(), p.out(ch).begin() + kLong);
            }
            expect_crossfade(row, r.faded_from != nullptr, r.what);
            if (r.answer_after) p.work();
        }
    }
}

// A host's feature list with entries it never filled in (lv2file 0.95 passes one whose
// URI is stack garbage): instantiate() skips what it cannot read and still finds the
// URID map and the worker after them, so MIDI and the worker work.
TEST(Lv2Features, EntriesThatCannotBeReadAreSkipped)
{
    const long page = sysconf(_SC_PAGESIZE);
    void* unmapped = mmap(nullptr, std::size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    const LV2_Feature garbage_uri{static_cast<const char*>(unmapped), nullptr};
    const LV2_Feature lv2file_like{reinterpret_cast<const char*>(std::uintptr_t(0xff000000ff)), nullptr};
    const auto* record_nowhere = static_cast<const LV2_Feature*>(unmapped);
    for (const auto& first : {std::vector<const LV2_Feature*>{&garbage_uri},
                              std::vector<const LV2_Feature*>{&lv2file_like, record_nowhere}}) {
        Instance p(descriptor(false), bundle(), kRate, false, kBlock, true, true, first);
        Controls c;
        c.attack = 1, c.release = 1;
        set(p, c);
        fill(p, 0, kBlock);
        p.run(kBlock);
        c.low_hz = 300;
        set(p, c);
        ASSERT_TRUE(p.send_midi({{0, 11, 127}}));
        for (int i = 0; i < 8; ++i) {
            p.run(kBlock);
            ASSERT_TRUE(p.send_midi({}));
        }
        EXPECT_EQ(p.requests(), 1u) << "the worker was not found";
        EXPECT_NEAR(p.position(), 1.0, 1e-5) << "the URID map was not found: MIDI is not read";
    }
    munmap(unmapped, std::size_t(page));
}

// Sample rates: the designer's range is accepted, and at a low rate a toe frequency
// above 0.45 of it is held there.
TEST(Lv2SampleRates, OutsideTheDesignersRangeInstantiationFails)
{
    const LV2_Descriptor* d = descriptor(false);
    const LV2_Feature* const features[] = {nullptr};
    for (double rate : {0.0, 4000.0, 7999.0, 384001.0, 1e9}) {
        LV2_Handle h = d->instantiate(d, rate, bundle().c_str(), features);
        EXPECT_EQ(h, nullptr) << rate;
        if (h) d->cleanup(h);
    }
}

TEST(Lv2SampleRates, LowRatesHoldTheSweepBelowNyquist)
{
    struct Row {
        double rate;
        bool held;  // whether 6 kHz is above 0.45 of the rate
    };
    const Row rows[] = {{8000, true}, {11025, true}, {16000, false}, {44100, false}, {192000, false}};
    for (const Row& r : rows) {
        Instance p(descriptor(false), bundle(), r.rate, false, kBlock);
        Controls given;
        given.high_hz = 6000;
        set(p, given);
        fill(p, 0, kBlock);
        WahSettings s = settings_of(given, r.rate);
        if (r.held) s.high_hz = 0.45 * r.rate;
        Reference ref(false);
        std::vector<std::vector<float>> want;
        ref.run(s, p, kBlock, want);
        p.run(kBlock);
        EXPECT_TRUE(same_bits(p.out(0).data(), want[0].data(), kBlock)) << r.rate;
    }
}

// At a low rate a Q so broad that the band would pass half the sample rate (the
// designer refuses a Q of 2 x centre / rate or less) is held a hair above that limit.
// The controls are set before activate(): its design, the first, plays them.
TEST(Lv2SampleRates, LowRatesHoldTheQWhereTheBandWouldPassNyquist)
{
    struct Row {
        double rate;
        float heel_hz, toe_hz;
        bool heel_held, toe_held;
    };
    const Row rows[] = {
        {8000, 2000, 6000, true, true},     // heel at a quarter of the rate, toe held to 3600 Hz
        {11025, 2000, 6000, false, true},   // toe held to 4961 Hz
        {22050, 60, 6000, false, true},     // the limit is 0.544 at 6 kHz
        {32000, 2000, 6000, false, false},  // 0.375 at 6 kHz: Q 0.5 is left alone
        {48000, 2000, 6000, false, false},
    };
    for (const bool stereo : {false, true}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.rate << (stereo ? " Hz, stereo" : " Hz, mono"));
            Instance p(descriptor(stereo), bundle(), r.rate, stereo, kBlock, false, false);
            Controls given;
            given.low_hz = r.heel_hz;
            given.high_hz = r.toe_hz;
            given.q_heel = given.q_toe = 0.5f;
            if (!stereo) given.detector_mix = 0.5f;
            set(p, given);
            p.activate();
            fill(p, 0, kBlock);
            WahSettings s = settings_of(given, r.rate);
            s.high_hz = std::min(s.high_hz, 0.45 * r.rate);
            if (r.heel_held) s.q.low = 1.01 * (2 * s.low_hz / r.rate);
            if (r.toe_held) s.q.high = 1.01 * (2 * s.high_hz / r.rate);
            Reference ref(stereo);
            std::vector<std::vector<float>> want;
            ref.run(s, p, kBlock, want);
            p.run(kBlock);
            for (uint32_t ch = 0; ch < p.channels(); ++ch) {
                EXPECT_TRUE(same_bits(p.out(ch).data(), want[ch].data(), kBlock)) << "channel " << ch;
            }
        }
    }
}

// ---------------------------------------------------------------------------------
// Non-finite input.

struct Poison {
    const char* what;
    bool stereo;
    float mode;
    uint32_t channel;
    std::optional<float> bad;  // none: a clean block, the state must carry on
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const Poison kPoisons[] = {
    {"NaN, mono, manual", false, 1, 0, kNaN},
    {"NaN, mono, auto", false, 0, 0, kNaN},
    {"+inf, mono, auto", false, 0, 0, kInf},
    {"-inf, mono, manual", false, 1, 0, -kInf},
    {"NaN on the left, stereo, auto", true, 0, 0, kNaN},
    {"NaN on the right, stereo, manual", true, 1, 1, kNaN},
    {"+inf on the right, stereo, auto", true, 0, 1, kInf},
    {"clean, mono", false, 0, 0, std::nullopt},
    {"clean, stereo", true, 0, 1, std::nullopt},
};

// A block with a bad sample in it, then a clean one: the clean one plays as on a fresh
// instance (the state was cleared), finite. Clean blocks leave the state alone.
TEST(Lv2NonFinite, ABadSampleClearsTheStateAndTheNextBlockPlays)
{
    for (const Poison& row : kPoisons) {
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock);
        Instance fresh(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock);
        Controls c;
        c.mode = row.mode;
        set(p, c);
        set(fresh, c);
        fill(p, 0, kBlock);
        if (row.bad) p.in(row.channel)[100] = *row.bad;
        p.run(kBlock);

        fill(p, kBlock, kBlock);
        fill(fresh, kBlock, kBlock);
        p.run(kBlock);
        fresh.run(kBlock);
        bool same = true;
        for (uint32_t ch = 0; ch < p.channels(); ++ch) {
            for (uint32_t k = 0; k < kBlock; ++k)
                ASSERT_TRUE(std::isfinite(p.out(ch)[k])) << row.what;
            same = same && same_bits(p.out(ch).data(), fresh.out(ch).data(), kBlock);
        }
        EXPECT_EQ(same, row.bad.has_value()) << row.what;
    }
}

// ---------------------------------------------------------------------------------
// Bypass: Enabled crossfades between the kernel's output and the input.

constexpr uint32_t kFadeFrames = uint32_t(0.020 * kRate);  // the plugin's 20 ms

// The demo's riff (mono), or a steady sine; the right channel a little later in the riff.
std::vector<float> bypass_signal(bool riff, uint32_t frames, uint32_t channel)
{
    std::vector<float> x(frames);
    if (riff) {
        static const std::vector<float> r = wahwah::plucked_riff({});
        for (uint32_t k = 0; k < frames; ++k)
            x[k] = r[(k + 7919 * channel) % r.size()];
    } else {
        for (uint32_t k = 0; k < frames; ++k)
            x[k] = float(0.5 * std::sin(2 * 3.14159265358979 * 440 * k / kRate));
    }
    return x;
}

struct BypassCase {
    const char* what;
    bool stereo;
    bool riff;
    float mode;               // 0 auto, 1 manual
    bool turn_off;            // on to off, or off to on
    uint32_t block;           // the host's period
    uint32_t back_after = 0;  // frames after the switch when it is undone, mid-fade; 0 never
};

const BypassCase kBypassCases[] = {
    {"sine, manual, off, mono", false, false, 1, true, 256},
    {"sine, manual, on, mono", false, false, 1, false, 256},
    {"riff, auto, off, mono", false, true, 0, true, 256},
    {"riff, auto, on, mono", false, true, 0, false, 64},
    {"riff, manual, off, stereo", true, true, 1, true, 128},
    {"riff, auto, on, stereo", true, true, 0, false, 1000},
    {"sine, auto, off, stereo", true, false, 0, true, 256},
    {"riff, manual, off and back, mono", false, true, 1, true, 128, 384},
    {"riff, auto, on and back, stereo", true, true, 0, false, 64, 640},
};

// The switch comes mid-note, after 1.2 s of the riff; the kernel's output is what the
// effect plays when never bypassed (its state runs on through the bypass).
TEST(Lv2Bypass, EnabledCrossfadesWithoutAStepAndEndsExactlyDryOrWet)
{
    std::printf("%-34s %12s %12s %12s\n", "case", "largest step", "signal slope", "wet - dry");
    for (const BypassCase& row : kBypassCases) {
        const uint32_t total = uint32_t(1.4 * kRate) / row.block * row.block;
        const uint32_t switch_at = uint32_t(1.2 * kRate) / row.block * row.block;
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, row.block);
        Controls c;
        c.mode = row.mode;
        c.enabled = row.turn_off ? 1 : 0;
        set(p, c);
        const uint32_t channels = p.channels();
        std::vector<std::vector<float>> dry(channels), out(channels, std::vector<float>(total));
        for (uint32_t ch = 0; ch < channels; ++ch)
            dry[ch] = bypass_signal(row.riff, total, ch);

        // The kernel on the design, never bypassed.
        Controls on = c;
        on.enabled = 1;
        if (!row.stereo) on.detector_mix = 0.5f;
        const WahDesign d = design(settings_of(on, kRate));
        const WahStereoCoefficients block = d.stereo_block();
        WahStereoState state = fresh_state(block);
        std::vector<std::vector<float>> wet(channels, std::vector<float>(total));
        PortBuffer in_buf[2], out_buf[2];
        for (uint32_t ch = 0; ch < channels; ++ch) {
            in_buf[ch] = {dry[ch].data(), 1, 1, 0, 0};
            out_buf[ch] = {wet[ch].data(), 1, 1, 0, 0};
        }
        if (row.stereo) {
            GuitarWahWahSproc(in_buf, 2, int32_t(total), out_buf, 2, 0, &block, &state);
        } else {
            GuitarWahWahMproc(in_buf, 1, int32_t(total), out_buf, 1, 0, &block.shared, &state.shared);
        }

        for (uint32_t at = 0; at < total; at += row.block) {
            if (at == switch_at) p.control("enabled") = row.turn_off ? 0 : 1;
            if (row.back_after && at == switch_at + row.back_after) p.control("enabled") = row.turn_off ? 1 : 0;
            for (uint32_t ch = 0; ch < channels; ++ch) {
                std::memcpy(p.in(ch).data(), dry[ch].data() + at, row.block * sizeof(float));
            }
            p.run(row.block);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                std::memcpy(out[ch].data() + at, p.out(ch).data(), row.block * sizeof(float));
            }
        }

        const auto& before = row.turn_off ? wet : dry;
        const bool ends_off = row.back_after ? !row.turn_off : row.turn_off;
        const auto& after = ends_off ? dry : wet;
        // Undone mid-fade, the fade turns back from where it got to.
        const uint32_t fade_end = switch_at + (row.back_after ? 2 * row.back_after : kFadeFrames);
        double largest_step = 0, slope = 0, difference = 0;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            EXPECT_TRUE(same_bits(out[ch].data(), before[ch].data(), switch_at)) << row.what << ": before";
            EXPECT_TRUE(same_bits(out[ch].data() + fade_end, after[ch].data() + fade_end, total - fade_end))
                << row.what << ": after the fade";
            EXPECT_FALSE(same_bits(out[ch].data() + switch_at, before[ch].data() + switch_at, fade_end - switch_at))
                << row.what << ": no fade at all";
            for (uint32_t k = switch_at; k <= fade_end; ++k) {
                largest_step = std::max(largest_step, std::fabs(double(out[ch][k]) - out[ch][k - 1]));
                slope = std::max({slope, std::fabs(double(dry[ch][k]) - dry[ch][k - 1]),
                                  std::fabs(double(wet[ch][k]) - wet[ch][k - 1])});
                difference = std::max(difference, std::fabs(double(wet[ch][k]) - dry[ch][k]));
            }
        }
        std::printf("%-34s %12.6f %12.6f %12.6f\n", row.what, largest_step, slope, difference);
        // The fade adds at most one fade step of the wet-dry difference to a sample's
        // change, far below what an instant switch jumps.
        EXPECT_LE(largest_step, slope + difference / kFadeFrames) << row.what;
        EXPECT_GT(difference, 4 * slope / 10) << row.what << ": the case does not tell a switch from a fade";
    }
}

// ---------------------------------------------------------------------------------
// Automation: a control moved at a block boundary crossfades to the new design.

struct AutomationCase {
    const char* what;
    bool stereo;
    bool riff;
    bool worker;
    void (*from)(Controls&);  // the controls before the boundary (from the defaults)
    void (*to)(Controls&);    // what the host moves at the boundary
};

const AutomationCase kAutomationCases[] = {
    {"Level 0 to -12 dB, sine", false, false, false, [](Controls&) {}, [](Controls& c) { c.level = -12; }},
    {"Level 0 to +6 dB, riff", false, true, true, [](Controls&) {}, [](Controls& c) { c.level = 6; }},
    {"Level -12 to 0 dB, riff, stereo", true, true, false, [](Controls& c) { c.level = -12; },
     [](Controls& c) { c.level = 0; }},
    {"Heel 420 to 250 Hz, sine", false, false, false, [](Controls& c) { c.pedal = 0.2f; },
     [](Controls& c) { c.low_hz = 250; }},
    {"Heel 420 to 250 Hz, riff, stereo", true, true, true, [](Controls& c) { c.pedal = 0.2f; },
     [](Controls& c) { c.low_hz = 250; }},
    {"Heel 420 to 800 Hz, riff, auto", false, true, false, [](Controls& c) { c.mode = 0, c.sensitivity = 12; },
     [](Controls& c) { c.low_hz = 800; }},
    {"Toe Q 7 to 14, sine", false, false, false, [](Controls& c) { c.pedal = 0.8f; },
     [](Controls& c) { c.q_toe = 14; }},
    {"Toe Q 7 to 2, riff", false, true, true, [](Controls& c) { c.pedal = 0.8f; }, [](Controls& c) { c.q_toe = 2; }},
    {"Toe Q 7 to 14, riff, stereo", true, true, false, [](Controls& c) { c.pedal = 0.8f; },
     [](Controls& c) { c.q_toe = 14; }},
    {"Level, heel and toe Q at once, riff", false, true, false, [](Controls& c) { c.pedal = 0.6f; },
     [](Controls& c) { c.level = -8, c.low_hz = 300, c.q_toe = 12; }},
};

// The kernel on `d` from `state` over frames [first, last) of `in`, into `out`.
void kernel_on(const WahStereoCoefficients& d, WahStereoState& state, bool stereo,
               const std::vector<std::vector<float>>& in, uint32_t first, uint32_t last,
               std::vector<std::vector<float>>& out)
{
    PortBuffer i[2], o[2];
    for (std::size_t ch = 0; ch < in.size(); ++ch) {
        i[ch] = {const_cast<float*>(in[ch].data()) + first, 1, 1, 0, 0};
        o[ch] = {out[ch].data() + first, 1, 1, 0, 0};
    }
    if (stereo) {
        GuitarWahWahSproc(i, 2, int32_t(last - first), o, 2, 0, &d, &state);
    } else {
        GuitarWahWahMproc(i, 1, int32_t(last - first), o, 1, 0, &d.shared, &state.shared);
    }
}

// The change comes mid-note, after 1.2 s: until then the old design plays, bit for bit;
// over the 20 ms after it no sample moves from the one before by more than the two
// designs' own largest move plus one fade step of their difference (the measure of the
// bypass test); after it the new design plays, bit for bit, as switched in at the
// boundary. Prints the figures, and the largest step of switching at once there.
TEST(Lv2Automation, AControlMovedAtABlockBoundaryMakesNoStep)
{
    std::printf("%-38s %12s %12s %12s %12s\n", "case", "largest step", "signal slope", "new - old", "at once");
    for (const AutomationCase& row : kAutomationCases) {
        const uint32_t total = uint32_t(1.4 * kRate) / kBlock * kBlock;
        const uint32_t switch_at = uint32_t(1.2 * kRate) / kBlock * kBlock;
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock, row.worker);
        Controls before, after;
        row.from(before);
        after = before;
        row.to(after);
        if (!row.stereo) before.detector_mix = after.detector_mix = 0.5f;
        const uint32_t channels = p.channels();
        std::vector<std::vector<float>> dry(channels), out(channels, std::vector<float>(total));
        for (uint32_t ch = 0; ch < channels; ++ch)
            dry[ch] = bypass_signal(row.riff, total, ch);

        // The kernel: the old design up to the boundary, then on from there the old
        // design and the new one, each on its own copy of the state.
        std::vector<std::vector<float>> old_out(channels, std::vector<float>(total)), new_out = old_out;
        const WahStereoCoefficients old_block = design(settings_of(before, kRate)).stereo_block();
        const WahStereoCoefficients new_block = design(settings_of(after, kRate)).stereo_block();
        WahStereoState state = fresh_state(old_block);
        kernel_on(old_block, state, row.stereo, dry, 0, switch_at, old_out);
        WahStereoState new_state = state;
        kernel_on(old_block, state, row.stereo, dry, switch_at, total, old_out);
        kernel_on(new_block, new_state, row.stereo, dry, switch_at, total, new_out);

        set(p, before);
        for (uint32_t at = 0; at < total; at += kBlock) {
            if (at == switch_at) set(p, after);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                std::memcpy(p.in(ch).data(), dry[ch].data() + at, kBlock * sizeof(float));
            }
            if (row.worker) {
                p.run(0);
                p.work();
            }
            p.run(kBlock);
            for (uint32_t ch = 0; ch < channels; ++ch) {
                std::memcpy(out[ch].data() + at, p.out(ch).data(), kBlock * sizeof(float));
            }
        }

        const uint32_t fade_end = switch_at + kDesignFadeFrames;
        double largest_step = 0, slope = 0, difference = 0, at_once = 0;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            EXPECT_TRUE(same_bits(out[ch].data(), old_out[ch].data(), switch_at)) << row.what << ": before";
            EXPECT_TRUE(same_bits(out[ch].data() + fade_end, new_out[ch].data() + fade_end, total - fade_end))
                << row.what << ": after the fade";
            for (uint32_t k = switch_at; k <= fade_end; ++k) {
                largest_step = std::max(largest_step, std::fabs(double(out[ch][k]) - out[ch][k - 1]));
                slope = std::max(slope, std::fabs(double(old_out[ch][k]) - old_out[ch][k - 1]));
                if (k > switch_at) slope = std::max(slope, std::fabs(double(new_out[ch][k]) - new_out[ch][k - 1]));
                difference = std::max(difference, std::fabs(double(new_out[ch][k]) - old_out[ch][k]));
            }
            // Switched at once: the old design's frames, then the new one's.
            at_once = std::max(at_once, std::fabs(double(new_out[ch][switch_at]) - old_out[ch][switch_at - 1]));
            for (uint32_t k = switch_at + 1; k <= fade_end; ++k) {
                at_once = std::max(at_once, std::fabs(double(new_out[ch][k]) - new_out[ch][k - 1]));
            }
        }
        std::printf("%-38s %12.6f %12.6f %12.6f %12.6f\n", row.what, largest_step, slope, difference, at_once);
        EXPECT_LE(largest_step, slope + difference / kDesignFadeFrames) << row.what;
        EXPECT_GT(difference, 4 * slope / 10) << row.what << ": the case does not tell a switch from a fade";
    }
}

// ---------------------------------------------------------------------------------
// Start-up: the controls the host sets before the first run are in force from its first
// frame, whatever the worker does.

enum class WorkerCase { none, at_once, one_run_late, never };

struct StartCase {
    const char* what;
    bool stereo;
    WorkerCase worker;
    bool set_before_activate;  // or between activate() and the first run()
};

const StartCase kStartCases[] = {
    {"no worker, set after activate", false, WorkerCase::none, false},
    {"worker at once, set after activate", false, WorkerCase::at_once, false},
    {"worker one run late, set after activate", false, WorkerCase::one_run_late, false},
    {"worker never answers, set after activate", false, WorkerCase::never, false},
    {"worker one run late, set before activate", false, WorkerCase::one_run_late, true},
    {"worker never answers, set before activate", true, WorkerCase::never, true},
    {"worker at once, stereo", true, WorkerCase::at_once, false},
    {"no worker, stereo, set before activate", true, WorkerCase::none, true},
};

TEST(Lv2StartUp, TheControlsSetBeforeTheFirstRunPlayFromItsFirstFrame)
{
    Controls c;  // far from the defaults in every design input
    c.voicing = 1, c.mode = 0, c.low_hz = 300, c.high_hz = 3000, c.q_heel = 3, c.q_toe = 11, c.sensitivity = 14,
    c.attack = 4, c.release = 90, c.level = -4, c.detector_mix = 0.3f;
    for (const StartCase& row : kStartCases) {
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock, row.worker != WorkerCase::none, false);
        if (row.set_before_activate) set(p, c);
        p.activate();
        if (!row.set_before_activate) set(p, c);
        Controls expected = c;
        if (!row.stereo) expected.detector_mix = 0.5f;
        Reference ref(row.stereo);
        std::vector<std::vector<float>> want;
        for (int block = 0; block < 6; ++block) {
            fill(p, uint64_t(block) * kBlock, kBlock);
            ref.run(settings_of(expected, kRate), p, kBlock, want);
            p.run(kBlock);
            if (row.worker == WorkerCase::at_once) p.work();
            if (row.worker == WorkerCase::one_run_late && block == 1) p.work();
            for (uint32_t ch = 0; ch < p.channels(); ++ch) {
                EXPECT_TRUE(same_bits(p.out(ch).data(), want[ch].data(), kBlock))
                    << row.what << ", block " << block << ", channel " << ch;
            }
            EXPECT_EQ(p.position(), ref.control_value()) << row.what << ", block " << block;
        }
    }
}

// A fresh effect in manual mode starts where the pedal is: its first frame already
// plays there (the smoother holds the position from the first frame; from rest it would
// glide in from the heel for tens of milliseconds), whenever the pedal was set, and
// again after a NaN cleared the state. In auto mode it starts at rest, as the envelope.
struct ManualStartCase {
    const char* what;
    bool stereo;
    float mode;
    float pedal;
    bool set_before_activate;  // or between activate() and the first run()
    bool after_a_nan;          // the block played after one that cleared the state
};

const ManualStartCase kManualStartCases[] = {
    {"manual, pedal 0.9, set before activate", false, 1, 0.9f, true, false},
    {"manual, pedal 0.3, set after activate", false, 1, 0.3f, false, false},
    {"manual, stereo, toe", true, 1, 1.0f, false, false},
    {"manual, after a NaN", false, 1, 0.7f, true, true},
    {"manual, stereo, after a NaN", true, 1, 0.6f, false, true},
    {"auto: at rest", false, 0, 0.9f, true, false},
};

TEST(Lv2StartUp, AManualEffectStartsWhereThePedalIs)
{
    for (const ManualStartCase& row : kManualStartCases) {
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock, false, false);
        Controls c;
        c.mode = row.mode, c.pedal = row.pedal;
        if (!row.stereo) c.detector_mix = 0.5f;
        if (row.set_before_activate) set(p, c);
        p.activate();
        if (!row.set_before_activate) set(p, c);
        if (row.after_a_nan) {
            fill(p, 0, kBlock);
            p.in(0)[kBlock / 2] = std::numeric_limits<float>::quiet_NaN();
            p.run(kBlock);
        }
        fill(p, kBlock, kBlock);
        p.run(kBlock);

        const WahStereoCoefficients block = design(settings_of(c, kRate)).stereo_block();
        std::vector<std::vector<float>> at_pedal, from_rest;
        const auto play_from = [&](WahStereoState state, std::vector<std::vector<float>>& out) {
            std::vector<std::vector<float>> in(p.channels());
            for (uint32_t ch = 0; ch < p.channels(); ++ch)
                in[ch] = p.in(ch);
            out = in;
            kernel_on(block, state, row.stereo, in, 0, kBlock, out);
            return state.shared.smooth4;
        };
        const float position = play_from(fresh_state(block), at_pedal);
        play_from(WahStereoState{}, from_rest);
        for (uint32_t ch = 0; ch < p.channels(); ++ch) {
            EXPECT_TRUE(same_bits(p.out(ch).data(), at_pedal[ch].data(), kBlock)) << row.what << ", channel " << ch;
            EXPECT_EQ(same_bits(p.out(ch).data(), from_rest[ch].data(), kBlock), row.mode == 0)
                << row.what << ", channel " << ch;
        }
        EXPECT_EQ(p.position(), position) << row.what;
        if (row.mode != 0) {
            EXPECT_EQ(p.position(), block.shared.manual_position) << row.what << ": the sweep moved";
        }
    }
}

// A worker's answer for values asked before the host restarted the plugin (deactivate,
// new controls, activate) comes too late to count: the restart's design plays on.
TEST(Lv2StartUp, AWorkersAnswerFromBeforeARestartIsDropped)
{
    Instance p(descriptor(false), bundle(), kRate, false, kBlock, true);
    Controls before;
    set(p, before);
    fill(p, 0, kBlock);
    p.run(kBlock);
    Controls asked = before;
    asked.low_hz = 250, asked.q_heel = 2;
    set(p, asked);
    p.run(kBlock);
    ASSERT_EQ(p.requests(), 1u) << "the change did not go to the worker";

    p.deactivate();
    Controls c = before;
    c.voicing = 1, c.high_hz = 3000, c.q_toe = 11, c.release = 90;
    set(p, c);
    p.activate();
    Controls expected = c;
    expected.detector_mix = 0.5f;
    Reference ref(false);
    std::vector<std::vector<float>> want;
    for (int block = 0; block < 4; ++block) {
        fill(p, uint64_t(block) * kBlock, kBlock);
        ref.run(settings_of(expected, kRate), p, kBlock, want);
        p.run(kBlock);
        if (block == 0) p.work();  // the old answer arrives
        EXPECT_TRUE(same_bits(p.out(0).data(), want[0].data(), kBlock)) << "block " << block;
    }
    EXPECT_EQ(p.requests(), 0u);
}

// ---------------------------------------------------------------------------------
// MIDI: the pedal's controller moves the pedal at its event's frame.

// What the plugin must play: the kernel called in pieces, the pedal set at each event.
struct PedalMove {
    uint32_t frame;  // from the start of the signal
    float position;  // travel, through the voicing's taper to the kernel
};

void kernel_with_pedal(const Controls& c, bool stereo, const std::vector<std::vector<float>>& in,
                       const std::vector<PedalMove>& moves, std::vector<std::vector<float>>& out,
                       std::vector<float>* control_per_frame = nullptr)
{
    const uint32_t frames = uint32_t(in[0].size());
    WahStereoCoefficients block = design(settings_of(c, kRate)).stereo_block();
    WahStereoState state = fresh_state(block);
    out.assign(in.size(), std::vector<float>(frames));
    std::size_t next = 0;
    for (uint32_t at = 0; at < frames;) {
        const WahSettings& voicing = presets().at(std::size_t(c.voicing)).settings;
        while (next < moves.size() && moves[next].frame <= at) {
            block.shared.manual_position = float(taper_position(voicing.taper, moves[next++].position));
        }
        uint32_t end = next < moves.size() ? std::min(moves[next].frame, frames) : frames;
        if (control_per_frame) end = at + 1;
        PortBuffer i[2], o[2];
        for (std::size_t ch = 0; ch < in.size(); ++ch) {
            i[ch] = {const_cast<float*>(in[ch].data()) + at, 1, 1, 0, 0};
            o[ch] = {out[ch].data() + at, 1, 1, 0, 0};
        }
        if (stereo) {
            GuitarWahWahSproc(i, 2, int32_t(end - at), o, 2, 0, &block, &state);
        } else {
            GuitarWahWahMproc(i, 1, int32_t(end - at), o, 1, 0, &block.shared, &state.shared);
        }
        if (control_per_frame) control_per_frame->push_back(state.shared.smooth4);
        at = end;
    }
}

struct MidiCase {
    const char* what;
    bool stereo;
    float pedal_cc;
    std::vector<ControlChange> events;  // frames from the start of the signal
    std::vector<PedalMove> moves;       // what they must do to the pedal
};

std::vector<MidiCase> midi_cases()
{
    std::vector<MidiCase> cases;
    MidiCase ramp{"CC 11 ramp, 7-bit", false, 11, {}, {}};
    for (int v = 0; v <= 127; v += 3) {
        const uint32_t frame = uint32_t(v) * 97 + 5;
        ramp.events.push_back({frame, 11, uint8_t(v), uint8_t(v % 16)});
        ramp.moves.push_back({frame, float(double(v) / 127.0)});
    }
    cases.push_back(ramp);
    MidiCase fine{"CC 11 ramp, 14-bit pairs", true, 11, {}, {}};
    for (int i = 0; i < 40; ++i) {
        const int value = 6000 + i * 37;  // steps much finer than a 7-bit step (129)
        const uint32_t frame = uint32_t(i) * 300 + 17;
        fine.events.push_back({frame, 11, uint8_t(value >> 7)});
        fine.events.push_back({frame, 43, uint8_t(value & 127)});
        fine.moves.push_back({frame, float(double(value) / 16383.0)});
    }
    cases.push_back(fine);
    MidiCase other{
        "CC 1 chosen: CC 11 ignored, CC 1 coarse and CC 33 fine",
        false,
        1,
        {{100, 11, 120}, {500, 1, 100}, {900, 33, 64}, {1500, 11, 3}, {2500, 1, 20}, {4000, 42, 9}},
        {{500, float(100.0 / 127.0)}, {900, float((100 * 128 + 64) / 16383.0)}, {2500, float((20 * 128) / 16383.0)}}};
    cases.push_back(other);
    MidiCase high{"CC 64 chosen: 7-bit only, CC 96 is not its fine part",
                  false,
                  64,
                  {{300, 64, 127}, {1200, 96, 50}, {2000, 64, 1}},
                  {{300, 1.0f}, {2000, float(1.0 / 127.0)}}};
    cases.push_back(high);
    MidiCase orphan{"a fine part before any coarse value is ignored",
                    false,
                    11,
                    {{100, 43, 90}, {700, 11, 30}},
                    {{700, float(30.0 / 127.0)}}};
    cases.push_back(orphan);
    return cases;
}

TEST(Lv2Midi, ThePedalsControllerMovesThePedalAtItsEventsFrame)
{
    for (const MidiCase& row : midi_cases()) {
        const uint32_t frames = 52 * kBlock;
        Instance p(descriptor(row.stereo), bundle(), kRate, row.stereo, kBlock);
        Controls c;
        c.attack = 2, c.release = 2;  // the sweep follows closely: every move shows
        set(p, c);
        p.pedal_cc() = row.pedal_cc;
        std::vector<std::vector<float>> in(p.channels(), std::vector<float>(frames));
        for (uint32_t ch = 0; ch < p.channels(); ++ch) {
            for (uint32_t k = 0; k < frames; ++k)
                in[ch][k] = signal_at(k, ch);
        }
        std::vector<PedalMove> moves = {{0, c.pedal}};
        moves.insert(moves.end(), row.moves.begin(), row.moves.end());
        Controls expected = c;
        if (!row.stereo) expected.detector_mix = 0.5f;
        std::vector<std::vector<float>> want;
        std::vector<float> control;
        kernel_with_pedal(expected, row.stereo, in, moves, want, &control);
        std::size_t next = 0;
        for (uint32_t at = 0; at < frames; at += kBlock) {
            std::vector<ControlChange> events;
            for (; next < row.events.size() && row.events[next].frame < at + kBlock; ++next) {
                ControlChange e = row.events[next];
                e.frame -= at;
                events.push_back(e);
            }
            ASSERT_TRUE(p.send_midi(events));
            for (uint32_t ch = 0; ch < p.channels(); ++ch) {
                std::memcpy(p.in(ch).data(), in[ch].data() + at, kBlock * sizeof(float));
            }
            p.run(kBlock);
            for (uint32_t ch = 0; ch < p.channels(); ++ch) {
                ASSERT_TRUE(same_bits(p.out(ch).data(), want[ch].data() + at, kBlock))
                    << row.what << ", frames from " << at << ", channel " << ch;
            }
            ASSERT_EQ(p.position(), control[at + kBlock - 1]) << row.what << ", frames from " << at;
        }
    }
}

// The Pedal port and the controller share the pedal: whichever moved last holds it.
TEST(Lv2Midi, ThePedalPortAndTheControllerTakeTurns)
{
    Instance p(descriptor(false), bundle(), kRate, false, kBlock);
    Controls c;
    c.attack = 1, c.release = 1;
    set(p, c);
    struct Row {
        const char* what;
        float port;
        std::vector<ControlChange> events;
        float pedal;  // where the pedal must be after the run
    };
    const Row rows[] = {
        {"the port", 0.5f, {}, 0.5f},
        {"a controller value", 0.5f, {{0, 11, 127}}, 1.0f},
        {"the port unchanged: the controller holds", 0.5f, {}, 1.0f},
        {"the port moved", 0.2f, {}, 0.2f},
        {"the controller again", 0.2f, {{10, 11, 0}}, 0.0f},
        {"a new controller number forgets the old value", 0.2f, {{10, 43, 100}}, 0.0f},
    };
    for (const Row& r : rows) {
        if (std::string(r.what).find("new controller") != std::string::npos) p.pedal_cc() = 12;
        p.control("pedal") = r.port;
        fill(p, 0, kBlock);
        ASSERT_TRUE(p.send_midi(r.events));
        // Long enough for the 1 ms smoother to settle on the pedal.
        for (int i = 0; i < 8; ++i) {
            p.run(kBlock);
            ASSERT_TRUE(p.send_midi({}));
        }
        EXPECT_NEAR(p.position(), std::max(r.pedal, 0.001f), 1e-5) << r.what;
    }
}

// The pedal's travel through a voicing's taper: between designs the plugin places the
// pedal exactly where the designer's block for the same travel has it, and a taper
// that bends the curve moves it off the travel.
TEST(Lv2Taper, BetweenDesignsThePedalIsPlacedAsTheDesignerPlacesIt)
{
    WahSettings tapered = presets().front().settings;
    tapered.taper.points = 3;
    tapered.taper.travel = {0, 0.5, 1};
    tapered.taper.position = {0, 0.2, 1};
    for (const WahSettings* base : {&presets().front().settings, const_cast<const WahSettings*>(&tapered)}) {
        for (const float travel : {0.0f, 0.1f, 0.37f, 0.5f, 0.8f, 1.0f}) {
            lv2::ControlValues v = lv2::controls_for(presets().front().settings, 0);
            v[lv2::kPedal] = travel;
            const WahDesign d = design(lv2::settings_for(v, *base, kRate));
            EXPECT_EQ(lv2::manual_position_for(*base, travel), d.block.manual_position) << travel;
            const bool bent = !base->taper.is_identity() && travel > 0 && travel < 1;
            EXPECT_EQ(lv2::manual_position_for(*base, travel) != travel, bent) << travel;
        }
    }
}

// The Pedal port and the controller give travel: for each voicing the sweep settles
// where its taper puts that travel (a 1 ms smoother settles within the runs).
TEST(Lv2Taper, ThePedalPortAndTheControllerMoveThroughTheVoicingsTaper)
{
    for (std::size_t voicing = 0; voicing < presets().size() && voicing < 8; ++voicing) {
        const WahSettings& s = presets()[voicing].settings;
        struct Row {
            const char* what;
            float port;
            std::vector<ControlChange> events;
            float travel;
        };
        const Row rows[] = {
            {"port", 0.3f, {}, 0.3f},
            {"CC 11, 7-bit", 0.3f, {{0, 11, 100}}, float(100.0 / 127.0)},
            {"CC 11 and 43, 14-bit", 0.3f, {{0, 11, 20}, {0, 43, 64}}, float((20 * 128 + 64) / 16383.0)},
        };
        for (const Row& r : rows) {
            Instance p(descriptor(false), bundle(), kRate, false, kBlock);
            Controls c;
            c.voicing = float(voicing), c.attack = 1, c.release = 1, c.pedal = r.port;
            set(p, c);
            fill(p, 0, kBlock);
            ASSERT_TRUE(p.send_midi(r.events));
            for (int i = 0; i < 8; ++i) {
                p.run(kBlock);
                ASSERT_TRUE(p.send_midi({}));
            }
            const float want = std::max(lv2::manual_position_for(s, r.travel), 0.001f);
            EXPECT_NEAR(p.position(), want, 1e-5) << presets()[voicing].name << ", " << r.what;
        }
    }
}

// A stepped 7-bit pedal swept heel to toe in half a second: the smoother turns its steps
// into a sweep that moves no faster, frame to frame, than a little above the sweep's own
// speed, where unsmoothed each step is a jump of 1/127 in one frame. Prints the
// figures: the largest change of the control value in a frame, its worst distance from
// the same sweep made from exact positions, and the output's difference from that
// sweep's output, relative to its level.
TEST(Lv2Midi, AStepped7BitPedalBecomesASmoothSweep)
{
    const uint32_t sweep = uint32_t(0.5 * kRate), frames = sweep + uint32_t(0.1 * kRate);
    std::vector<std::vector<float>> in(1, std::vector<float>(frames));
    for (uint32_t k = 0; k < frames; ++k)
        in[0][k] = signal_at(k, 0);
    std::vector<PedalMove> stepped, exact;
    for (uint32_t k = 0; k <= sweep; ++k) {
        const double travel = double(k) / sweep;
        exact.push_back({k, float(travel)});
        const int value = int(std::lround(travel * 127));
        if (stepped.empty() || stepped.back().position != float(value / 127.0)) {
            stepped.push_back({k, float(value / 127.0)});
        }
    }
    std::printf("%-26s %16s %16s %18s\n", "attack and release", "largest step", "from exact", "output difference");
    for (const float ms : {1.0f, 5.0f, 12.0f, 30.0f}) {
        Controls c;
        c.attack = ms, c.release = ms;
        c.pedal = 0;  // resting at the heel, where the sweep starts
        std::vector<std::vector<float>> out_stepped, out_exact;
        std::vector<float> ctl_stepped, ctl_exact;
        kernel_with_pedal(c, false, in, stepped, out_stepped, &ctl_stepped);
        kernel_with_pedal(c, false, in, exact, out_exact, &ctl_exact);
        double largest = 0, apart = 0, diff = 0, level = 0;
        for (uint32_t k = 1; k < frames; ++k) {
            largest = std::max(largest, std::fabs(double(ctl_stepped[k]) - ctl_stepped[k - 1]));
            apart = std::max(apart, std::fabs(double(ctl_stepped[k]) - ctl_exact[k]));
            diff += std::pow(double(out_stepped[0][k]) - out_exact[0][k], 2);
            level += std::pow(double(out_exact[0][k]), 2);
        }
        std::printf("%-26g %16.6f %16.6f %15.1f dB\n", ms, largest, apart, 10 * std::log10(diff / level));
        if (ms >= 5) {
            EXPECT_LT(largest, 2.0 / sweep) << ms << " ms: the steps show (a step is " << 1.0 / 127 << ")";
        }
    }
    // The plugin, run a frame at a time from a CC 11 stream, plays the stepped sweep.
    Instance p(descriptor(false), bundle(), kRate, false, 1);
    Controls c;
    set(p, c);
    std::vector<std::vector<float>> want;
    std::vector<float> ctl;
    std::vector<PedalMove> moves = {{0, c.pedal}};
    moves.insert(moves.end(), stepped.begin(), stepped.end());
    kernel_with_pedal(c, false, in, moves, want, &ctl);
    std::size_t next = 0;
    for (uint32_t k = 0; k < frames; ++k) {
        std::vector<ControlChange> events;
        if (next < stepped.size() && stepped[next].frame == k) {
            events.push_back({0, 11, uint8_t(std::lround(stepped[next++].position * 127))});
        }
        ASSERT_TRUE(p.send_midi(events));
        p.in(0)[0] = in[0][k];
        p.run(1);
        ASSERT_EQ(p.position(), ctl[k]) << "frame " << k;
        ASSERT_TRUE(same_bits(p.out(0).data(), want[0].data() + k, 1)) << "frame " << k;
    }
}

}  // namespace
}  // namespace wahkern::lv2_test

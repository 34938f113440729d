// libFuzzer target: the call contract of GuitarWahWahMproc and GuitarWahWahSproc, for
// the variant whose kernel sources are compiled into this binary (one binary per
// variant; WAHKERN_FUZZ_VARIANT names it).
//
// The input is decoded into one call: mono or stereo; input, output and frame counts
// (wrong, zero, negative and extreme ones included); a stride per buffer (0 and
// negative included); the `valid` words; separate, in-place or crossed buffers; a
// coefficient block and a state block that start from a realistic design and are then
// overwritten word by word with NaNs, infinities, subnormals, extremes or raw bits; the
// samples; and the caller's MXCSR (rounding control, FTZ, DAZ where supported, sticky
// flags; exceptions stay masked).
//
// Every sample buffer, record array and block sits between guard zones that are
// poisoned for AddressSanitizer and filled with a pattern checked after the call.
// After the call: nothing outside the frames' slots changed, input buffers, records and
// the coefficient block are untouched, the host's words of the state block are kept,
// an ignored call wrote nothing, a silent call wrote +0.0 into exactly the output
// slots, bypass passed the input through bit for bit, and MXCSR is what the variant's
// guard kind promises. Any violation aborts.
#include <wahkern/wahkern.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "guard_zone.h"

#include "support/blocks.h"
#include "support/mxcsr.h"
#include "support/reference_kernel.h"
#include "support/variants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#ifndef WAHKERN_FUZZ_VARIANT
#  error "WAHKERN_FUZZ_VARIANT must name the variant compiled into this binary"
#endif

namespace {

using wahkern::test::Guard;
using wahkern::test::VariantTraits;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "kernel_contract_fuzzer (%s): %s\n", WAHKERN_FUZZ_VARIANT, what.c_str());
    std::abort();
}

const VariantTraits& traits()
{
    static const VariantTraits* found = [] {
        for (const auto& v : wahkern::test::all_variants())
            if (v.name == WAHKERN_FUZZ_VARIANT) return &v;
        fail("unknown variant");
    }();
    return *found;
}

float float_of(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// ---- guarded memory ----

constexpr std::size_t kGuardWords = 16;
constexpr uint32_t kGuardPattern = 0xDEADBEEFu;
constexpr uint32_t kSentinel = 0x7FA5A5A5u;  // a NaN no arithmetic produces

// `words` 32-bit words between guard zones. A block of 0 words is a pointer straight
// at a poisoned guard zone: anything read or written through it is a fault.
class GuardedWords {
public:
    explicit GuardedWords(std::size_t words, uint32_t fill = kSentinel)
        : words_(words), raw_(new uint32_t[kGuardWords + words + kGuardWords])
    {
        std::fill(raw_.get(), raw_.get() + kGuardWords, kGuardPattern);
        std::fill(raw_.get() + kGuardWords, raw_.get() + kGuardWords + words, fill);
        std::fill(raw_.get() + kGuardWords + words, raw_.get() + 2 * kGuardWords + words, kGuardPattern);
        WAH_FUZZ_POISON(raw_.get(), kGuardWords * 4);
        WAH_FUZZ_POISON(raw_.get() + kGuardWords + words, kGuardWords * 4);
    }
    ~GuardedWords() { WAH_FUZZ_UNPOISON(raw_.get(), (2 * kGuardWords + words_) * 4); }
    GuardedWords(const GuardedWords&) = delete;
    GuardedWords& operator=(const GuardedWords&) = delete;

    uint32_t* words() { return raw_.get() + kGuardWords; }
    std::size_t size() const { return words_; }
    std::vector<uint32_t> snapshot() const
    {
        return std::vector<uint32_t>(raw_.get() + kGuardWords, raw_.get() + kGuardWords + words_);
    }
    template <class T> T* as() { return reinterpret_cast<T*>(words()); }

    void check_guards(const std::string& what) const
    {
        WAH_FUZZ_UNPOISON(raw_.get(), kGuardWords * 4);
        WAH_FUZZ_UNPOISON(raw_.get() + kGuardWords + words_, kGuardWords * 4);
        for (std::size_t i = 0; i < kGuardWords; ++i) {
            if (raw_[i] != kGuardPattern) fail(what + ": written before its start");
            if (raw_[kGuardWords + words_ + i] != kGuardPattern) fail(what + ": written past its end");
        }
        WAH_FUZZ_POISON(raw_.get(), kGuardWords * 4);
        WAH_FUZZ_POISON(raw_.get() + kGuardWords + words_, kGuardWords * 4);
    }

private:
    std::size_t words_;
    std::unique_ptr<uint32_t[]> raw_;
};

// ---- values ----

const uint32_t kSpecialFloats[] = {
    0x00000000u, 0x80000000u,               // +0, -0
    0x00000001u, 0x80000001u, 0x007FFFFFu,  // subnormals
    0x00800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,  // smallest normal, largest finite
    0x7F800000u, 0xFF800000u,               // infinities
    0x7FC00000u, 0xFFC00000u, 0x7F800001u,  // quiet NaNs, a signalling NaN
    0x3F800000u, 0xBF800000u, 0x3F000000u,  // 1, -1, 0.5
    0x0DA24260u,                            // 1e-30
    0x3F7FF972u, 0x3F7FFFFFu,               // a smoother pole, just below 1
    0x4B000000u, 0x3D800000u,               // 2^23, 1/16
};

const int32_t kSpecialInts[] = {0, 1, -1, 2, 5, 31, 32, 33, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x100, -32};

uint32_t pick_float_word(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return kSpecialFloats[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpecialFloats) - 1)];
    return in.ConsumeIntegral<uint32_t>();
}

uint32_t pick_int_word(FuzzedDataProvider& in)
{
    if (in.ConsumeBool())
        return static_cast<uint32_t>(
            kSpecialInts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kSpecialInts) - 1)]);
    return in.ConsumeIntegral<uint32_t>();
}

int32_t pick_count(FuzzedDataProvider& in, int32_t right)
{
    static const int32_t wrong[] = {0, 1, 2, 3, -1, -2, 0x7FFFFFFF, -0x7FFFFFFF - 1};
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) return right;
    return wrong[in.ConsumeIntegralInRange<std::size_t>(0, std::size(wrong) - 1)];
}

int32_t pick_valid(FuzzedDataProvider& in)
{
    static const int32_t others[] = {0, 2, -1, 0x101, 0x10001, 0x7FFFFFFF, -0x7FFFFFFF - 1};
    if (in.ConsumeIntegralInRange<int>(0, 7) != 0) return 1;
    return others[in.ConsumeIntegralInRange<std::size_t>(0, std::size(others) - 1)];
}

int32_t pick_stride(FuzzedDataProvider& in)
{
    static const int32_t strides[] = {1, 1, 1, 1, 0, -1, 2, -2, 3, -3, 5, -7, 16, -16, 127, -127};
    return strides[in.ConsumeIntegralInRange<std::size_t>(0, std::size(strides) - 1)];
}

constexpr int32_t kMaxFrames = 600;

int32_t pick_frames(FuzzedDataProvider& in)
{
    static const int32_t none[] = {0, -1, -600, -0x7FFFFFFF - 1};
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return none[in.ConsumeIntegralInRange<std::size_t>(0, std::size(none) - 1)];
    case 1:
        return kMaxFrames;
    case 2:
        return in.ConsumeIntegralInRange<int32_t>(1, kMaxFrames);
    default:
        return in.ConsumeIntegralInRange<int32_t>(1, 64);
    }
}

bool is_int_word(std::size_t mono_word)
{
    return mono_word == 5 || mono_word == 9 || mono_word == 10 || mono_word == 30;
}

// Overwrites words of a block (coefficient or state) from the input.
void mutate_words(FuzzedDataProvider& in, uint32_t* words, std::size_t count, std::size_t int_offset,
                  bool coefficient_block)
{
    const int mutations = in.ConsumeIntegralInRange<int>(0, 12);
    for (int i = 0; i < mutations; ++i) {
        const std::size_t w = in.ConsumeIntegralInRange<std::size_t>(0, count - 1);
        const bool int_word = coefficient_block && w >= int_offset && is_int_word(w - int_offset);
        words[w] = int_word ? pick_int_word(in) : pick_float_word(in);
    }
}

// One input channel's samples.
void fill_samples(FuzzedDataProvider& in, std::vector<float>& samples, uint32_t seed)
{
    const int kind = in.ConsumeIntegralInRange<int>(0, 3);
    const float level = float_of(kind == 3 ? pick_float_word(in) : 0x3F000000u);
    wahkern::test::PluckedNotes pluck;
    pluck.notes_hz = {196.0};
    pluck.partials = 3;
    pluck.level = level;
    pluck.noise = 0.025;
    pluck.seed = seed;
    samples = wahkern::test::plucked_notes(pluck, samples.size());
    if (kind == 1) {
        for (float& s : samples) {
            if (in.remaining_bytes() < 4) break;
            s = float_of(in.ConsumeIntegral<uint32_t>());
        }
    }
    // Scattered special samples (NaN bursts, infinities, subnormals).
    const int specials = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < specials && !samples.empty(); ++i) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, samples.size() - 1);
        const std::size_t run = in.ConsumeIntegralInRange<std::size_t>(1, 8);
        const float v = float_of(pick_float_word(in));
        for (std::size_t j = at; j < std::min(samples.size(), at + run); ++j)
            samples[j] = v;
    }
    for (float& s : samples)
        if (wahkern::test::bits(s) == kSentinel) s = 0.25f;  // keep the sentinel unique to untouched slots
}

// A channel buffer holding `frames` frames at `stride`, laid out so that every slot the
// call may touch is inside it and nothing else is.
struct ChannelBuffer {
    std::unique_ptr<GuardedWords> words;
    int32_t stride = 1;
    std::size_t first = 0;  // index of the slot of frame 0

    ChannelBuffer(int32_t frames, int32_t stride_) : stride(stride_)
    {
        const std::size_t n = frames > 0 ? std::size_t(frames) : 0;
        const std::size_t span = n == 0 ? 0 : (n - 1) * std::size_t(std::abs(stride)) + 1;
        words = std::make_unique<GuardedWords>(span);
        first = stride < 0 && n > 0 ? (n - 1) * std::size_t(-stride) : 0;
    }
    float* data() { return reinterpret_cast<float*>(words->words()) + first; }
    std::size_t slot(int32_t k) const { return std::size_t(std::ptrdiff_t(first) + std::ptrdiff_t(k) * stride); }
};

constexpr uint32_t kMxcsrMasks = 0x1F80u;

uint32_t pick_mxcsr(FuzzedDataProvider& in)
{
    uint32_t m = kMxcsrMasks;
    m |= uint32_t(in.ConsumeIntegralInRange<int>(0, 3)) << 13;  // rounding control
    if (in.ConsumeBool()) m |= 0x8000u;                         // FTZ
    static const bool daz = wahkern::processor_supports_daz();
    if (in.ConsumeBool() && daz) m |= 0x40u;
    m |= in.ConsumeIntegralInRange<uint32_t>(0, 63);  // sticky flags
    return m;
}

void check_mxcsr(uint32_t entry, uint32_t after)
{
    char text[96];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X before the call, 0x%04X after", entry, after);
    if ((after & entry & 0x3Fu) != (entry & 0x3Fu)) fail(std::string(text) + ": the caller's flags were cleared");
    switch (traits().guard) {
    case Guard::full_restore:
        if (after != entry) fail(std::string(text) + ": the full-restore guard must give back every bit");
        break;
    case Guard::mode_bit:
    case Guard::none:
        if ((after & ~0x3Fu) != (entry & ~0x3Fu)) fail(std::string(text) + ": control bits changed");
        break;
    }
}

void check_unchanged(const GuardedWords& block, const std::vector<uint32_t>& before, const std::string& what)
{
    const std::vector<uint32_t> after = block.snapshot();
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) fail(what + ": word " + std::to_string(i) + " written");
}

enum class Outcome { ignored, silence, processed };

struct OutputCheck {
    ChannelBuffer* buffer;
    std::vector<uint32_t> before;
    std::vector<uint32_t> expected;  // per slot: the value bypass or silence must leave, or kSentinel for "any"
    std::vector<bool> lattice;       // slots frames write
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);

    const bool stereo = in.ConsumeBool();
    const int channels = stereo ? 2 : 1;
    const uint32_t mxcsr_entry = pick_mxcsr(in);
    const int32_t frames = pick_frames(in);
    const int32_t input_count = pick_count(in, channels);
    const int32_t output_count = pick_count(in, channels);
    const int32_t valid = pick_valid(in);
    // 0: separate buffers; 1: each output over its own input; 2 (stereo): crossed.
    const int aliasing = in.ConsumeIntegralInRange<int>(0, stereo ? 2 : 1);

    // Buffers.
    std::vector<std::unique_ptr<ChannelBuffer>> inputs, outputs_own;
    for (int c = 0; c < channels; ++c)
        inputs.push_back(std::make_unique<ChannelBuffer>(frames, pick_stride(in)));
    std::vector<ChannelBuffer*> outputs;
    for (int c = 0; c < channels; ++c) {
        if (aliasing == 0) {
            outputs_own.push_back(std::make_unique<ChannelBuffer>(frames, pick_stride(in)));
            outputs.push_back(outputs_own.back().get());
        } else {
            outputs.push_back(inputs[aliasing == 1 ? c : 1 - c].get());
        }
    }

    // Coefficient and state blocks.
    const std::size_t coefficient_words = stereo ? 32 : 31, state_words = stereo ? 26 : 21;
    GuardedWords coefficients(coefficient_words), state(state_words);
    {
        const WahCoefficients mono = wahkern::test::realistic_block(in.ConsumeBool());
        uint32_t* w = coefficients.words();
        if (stereo) w[0] = wahkern::test::bits(in.ConsumeBool() ? 0.5f : float_of(pick_float_word(in)));
        std::memcpy(w + (stereo ? 1 : 0), &mono, sizeof mono);
        if (in.ConsumeBool()) w[(stereo ? 1 : 0) + 30] = in.ConsumeBool() ? 1u : pick_int_word(in);  // bypass
        mutate_words(in, w, coefficient_words, stereo ? 1 : 0, true);
    }
    {
        uint32_t* w = state.words();
        std::fill(w, w + state_words, 0u);
        for (std::size_t i = 0; i < 4; ++i)
            w[i == 3 ? 7 : i] = 0xAAAA0000u + uint32_t(i);  // host's words
        if (in.ConsumeBool()) {
            for (std::size_t i = 0; i < state_words; ++i)
                if (i > 2 && i != 7) w[i] = wahkern::test::bits(float(0.01 * double(i)));
        }
        mutate_words(in, w, state_words, 0, false);
        for (std::size_t i = 0; i < 4; ++i)
            w[i == 3 ? 7 : i] = 0xAAAA0000u + uint32_t(i);
    }

    // Samples into the input slots of each frame.
    for (int c = 0; c < channels; ++c) {
        std::vector<float> samples(frames > 0 ? std::size_t(frames) : 0);
        fill_samples(in, samples, uint32_t(c + 1));
        ChannelBuffer& b = *inputs[c];
        for (int32_t k = 0; k < frames; ++k)
            b.words->words()[b.slot(k)] = wahkern::test::bits(samples[std::size_t(k)]);
    }

    // Port records. The stereo function must not read its records at all unless both
    // counts are 2, so then its arrays are empty (pointers at poisoned guards).
    const bool records_readable = !stereo || (input_count == 2 && output_count == 2);
    const std::size_t record_words = sizeof(PortBuffer) / 4;
    GuardedWords input_records(records_readable ? channels * record_words : 0);
    GuardedWords output_records(records_readable ? channels * record_words : 0);
    if (records_readable) {
        auto* ir = input_records.as<PortBuffer>();
        auto* orec = output_records.as<PortBuffer>();
        for (int c = 0; c < channels; ++c) {
            ir[c] = PortBuffer{inputs[c]->data(), inputs[c]->stride, c == 0 ? valid : pick_valid(in), 0xC0FFEE03u,
                               0xC0FFEE04u};
            orec[c] = PortBuffer{outputs[c]->data(), outputs[c]->stride, pick_valid(in), 0xC0FFEE13u, 0xC0FFEE14u};
        }
    }

    // What the call should do.
    Outcome outcome = Outcome::processed;
    if (stereo) {
        if (input_count != 2 || output_count != 2 || valid != 1) outcome = Outcome::ignored;
    } else {
        if (valid != 1)
            outcome = Outcome::ignored;
        else if (input_count != 1)
            outcome = Outcome::silence;
    }
    const uint32_t* mono_words = coefficients.words() + (stereo ? 1 : 0);
    const bool bypass = mono_words[30] != 0;

    // Snapshots and expectations.
    const auto coefficients_before = coefficients.snapshot();
    const auto state_before = state.snapshot();
    const auto input_records_before = input_records.snapshot();
    const auto output_records_before = output_records.snapshot();
    std::vector<std::vector<uint32_t>> inputs_before;
    for (auto& b : inputs)
        inputs_before.push_back(b->words->snapshot());

    std::vector<OutputCheck> checks;
    for (int c = 0; c < channels; ++c) {
        ChannelBuffer* out = outputs[c];
        OutputCheck check{out, out->words->snapshot(), {}, std::vector<bool>(out->words->size(), false)};
        check.expected.assign(out->words->size(), kSentinel);
        if (outcome != Outcome::ignored) {
            for (int32_t k = 0; k < frames; ++k) {
                const std::size_t slot = out->slot(k);
                check.lattice[slot] = true;
                if (outcome == Outcome::silence) {
                    if (c == 0) check.expected[slot] = 0u;
                } else if (bypass && aliasing == 0) {
                    check.expected[slot] = inputs_before[c][inputs[c]->slot(k)];
                } else if (bypass && aliasing == 1 && out->stride != 0) {
                    check.expected[slot] = check.before[slot];
                }
            }
        }
        // The mono silence answer and the mono frame loop use only the first output.
        if (!stereo && c > 0) std::fill(check.lattice.begin(), check.lattice.end(), false);
        checks.push_back(std::move(check));
    }

    // The call, under the caller's MXCSR.
    auto* ir = input_records.as<PortBuffer>();
    auto* orec = output_records.as<PortBuffer>();
    const uint32_t mxcsr_after = wahkern::test::mxcsr_after(mxcsr_entry, [&] {
        if (stereo) {
            GuitarWahWahSproc(ir, input_count, frames, orec, output_count, 0xFEEDu,
                              coefficients.as<WahStereoCoefficients>(), state.as<WahStereoState>());
        } else {
            GuitarWahWahMproc(ir, input_count, frames, orec, output_count, 0xFEEDu, coefficients.as<WahCoefficients>(),
                              state.as<WahState>());
        }
    });

    // Checks.
    const std::string call = std::string(stereo ? "stereo" : "mono") + " call, " + std::to_string(frames) +
                             " frames, counts " + std::to_string(input_count) + "/" + std::to_string(output_count) +
                             ", valid " + std::to_string(valid) + ", aliasing " + std::to_string(aliasing);
    check_mxcsr(mxcsr_entry, mxcsr_after);
    coefficients.check_guards(call + ": coefficient block");
    state.check_guards(call + ": state block");
    input_records.check_guards(call + ": input records");
    output_records.check_guards(call + ": output records");
    check_unchanged(coefficients, coefficients_before, call + ": coefficient block");
    check_unchanged(input_records, input_records_before, call + ": input records");
    check_unchanged(output_records, output_records_before, call + ": output records");

    const auto state_after = state.snapshot();
    for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(7)})
        if (state_after[i] != state_before[i]) fail(call + ": host's state word " + std::to_string(i) + " written");
    if (outcome != Outcome::processed || frames <= 0) check_unchanged(state, state_before, call + ": state block");

    for (int c = 0; c < channels; ++c) {
        inputs[c]->words->check_guards(call + ": input buffer " + std::to_string(c));
        bool is_output = false;
        for (ChannelBuffer* o : outputs)
            is_output = is_output || o == inputs[c].get();
        if (!is_output)
            check_unchanged(*inputs[c]->words, inputs_before[c], call + ": input buffer " + std::to_string(c));
    }
    for (int c = 0; c < channels; ++c) {
        const OutputCheck& check = checks[c];
        check.buffer->words->check_guards(call + ": output buffer " + std::to_string(c));
        const auto after = check.buffer->words->snapshot();
        for (std::size_t i = 0; i < after.size(); ++i) {
            // A slot of an aliased buffer may be some other channel's output slot.
            bool written_by_some_channel = false;
            for (const OutputCheck& other : checks)
                written_by_some_channel = written_by_some_channel || (other.buffer == check.buffer && other.lattice[i]);
            if (!written_by_some_channel) {
                if (after[i] != check.before[i])
                    fail(call + ": output buffer " + std::to_string(c) + " slot " + std::to_string(i) +
                         " is no frame's slot but was written");
            } else if (check.lattice[i] && outcome != Outcome::ignored && aliasing == 0 && after[i] == kSentinel) {
                fail(call + ": output buffer " + std::to_string(c) + " slot " + std::to_string(i) +
                     " belongs to a frame but was not written");
            } else if (check.lattice[i] && check.expected[i] != kSentinel && after[i] != check.expected[i]) {
                char text[64];
                std::snprintf(text, sizeof text, " holds 0x%08X, expected 0x%08X", after[i], check.expected[i]);
                fail(call + ": output buffer " + std::to_string(c) + " slot " + std::to_string(i) + text);
            }
        }
    }

    // The same call again on fresh, separate buffers with the same samples, blocks and
    // MXCSR must give the same bits: in place (with a stride other than 0, so that no
    // frame reads another frame's output) equals separate buffers, and nothing depends
    // on memory the call was not given.
    bool comparable = outcome == Outcome::processed && frames > 0;
    for (ChannelBuffer* o : outputs)
        for (auto& i : inputs)
            comparable = comparable && !(o == i.get() && o->stride == 0);
    if (comparable) {
        std::vector<std::unique_ptr<ChannelBuffer>> again_in, again_out;
        PortBuffer ai[2], ao[2];
        for (int c = 0; c < channels; ++c) {
            again_in.push_back(std::make_unique<ChannelBuffer>(frames, inputs[c]->stride));
            std::memcpy(again_in[c]->words->words(), inputs_before[c].data(), inputs_before[c].size() * 4);
            again_out.push_back(std::make_unique<ChannelBuffer>(frames, outputs[c]->stride));
            ai[c] = PortBuffer{again_in[c]->data(), inputs[c]->stride, c == 0 ? valid : 1, 0, 0};
            ao[c] = PortBuffer{again_out[c]->data(), outputs[c]->stride, 1, 0, 0};
        }
        GuardedWords state_again(state_words);
        std::memcpy(state_again.words(), state_before.data(), state_words * 4);
        {
            const wahkern::test::MxcsrScope caller(mxcsr_entry);
            if (stereo) {
                GuitarWahWahSproc(ai, input_count, frames, ao, output_count, 0,
                                  coefficients.as<WahStereoCoefficients>(), state_again.as<WahStereoState>());
            } else {
                GuitarWahWahMproc(ai, input_count, frames, ao, output_count, 0, coefficients.as<WahCoefficients>(),
                                  state_again.as<WahState>());
            }
        }
        const auto state_a = state.snapshot(), state_b = state_again.snapshot();
        for (std::size_t i = 0; i < state_words; ++i)
            if (state_a[i] != state_b[i])
                fail(call + ": state word " + std::to_string(i) + " differs when repeated on separate buffers");
        for (int c = 0; c < channels; ++c) {
            const auto a = outputs[c]->words->snapshot(), b = again_out[c]->words->snapshot();
            for (int32_t k = 0; k < frames; ++k) {
                const std::size_t slot = outputs[c]->slot(k);
                if (a[slot] != b[slot])
                    fail(call + ": output " + std::to_string(c) + " frame " + std::to_string(k) +
                         " differs when repeated on separate buffers");
            }
        }

        // And the step-by-step reference model, under the MXCSR the call computes in:
        // the same values, counting any two NaNs as the same (which NaN an operation
        // passes on depends on operand order, not on the arithmetic).
        namespace ref = wahkern::reference;
        const ref::Arithmetic& arithmetic =
            traits().denormal_offset ? ref::offset_arithmetic : ref::multi_core_arithmetic;
        std::vector<std::unique_ptr<ChannelBuffer>> model_out;
        PortBuffer mo[2];
        for (int c = 0; c < channels; ++c) {
            model_out.push_back(std::make_unique<ChannelBuffer>(frames, outputs[c]->stride));
            mo[c] = PortBuffer{model_out[c]->data(), outputs[c]->stride, 1, 0, 0};
        }
        GuardedWords model_state(state_words);
        std::memcpy(model_state.words(), state_before.data(), state_words * 4);
        {
            const wahkern::test::MxcsrScope during(wahkern::test::environment_during_call(traits(), mxcsr_entry));
            if (stereo) {
                ref::stereo_call(arithmetic, ai, input_count, frames, mo, output_count,
                                 coefficients.as<WahStereoCoefficients>(), model_state.as<WahStereoState>());
            } else {
                ref::mono_call(arithmetic, ai, input_count, frames, mo, output_count,
                               coefficients.as<WahCoefficients>(), model_state.as<WahState>());
            }
        }
        auto same_value = [](uint32_t a, uint32_t b) {
            auto is_nan = [](uint32_t w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0; };
            return a == b || (is_nan(a) && is_nan(b));
        };
        auto show = [](const char* what, uint32_t kernel, uint32_t model) {
            char text[96];
            std::snprintf(text, sizeof text, "%s: kernel 0x%08X, reference model 0x%08X", what, kernel, model);
            return std::string(text);
        };
        const auto state_model = model_state.snapshot();
        for (std::size_t i = 0; i < state_words; ++i)
            if (!same_value(state_a[i], state_model[i]))
                fail(call + show((": state word " + std::to_string(i)).c_str(), state_a[i], state_model[i]));
        for (int c = 0; c < channels; ++c) {
            const auto a = again_out[c]->words->snapshot(), b = model_out[c]->words->snapshot();
            for (int32_t k = 0; k < frames; ++k) {
                const std::size_t slot = outputs[c]->slot(k);
                if (!same_value(a[slot], b[slot]))
                    fail(call + show((": output " + std::to_string(c) + " frame " + std::to_string(k)).c_str(), a[slot],
                                     b[slot]));
            }
        }
    }
    return 0;
}

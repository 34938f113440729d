/*
 * Runs interleaved float audio through a loaded wah kernel block by block, with one pedal position
 * per block. That position comes from an Automation: fixed, a cosine sweep, or a curve read from a
 * text file of times and positions. EffectRun carries the kernel state and the count of frames
 * done from one process call to the next, so a stream may come in pieces but has to come in order.
 * A ControlLog, if given, takes one point per kernel call and thins itself out when full.
 */
#include "effect_run.h"

#include "audio_file.h"
#include "message_text.h"

#include <wahkern/host/pedal_taper.h>
#include <wahkern/host/state_start.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace wahwah {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Succeeds if the whole text is one finite number, with blanks allowed around it. Empty text,
// trailing characters, "inf", "nan" and overflow such as 1e999 all fail, and value may have been
// overwritten by then.
bool parse_number(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    return *end == '\0' && std::isfinite(value);
}

std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// The sweep starts at its low end: with depth 1 and rate_hz 2 it is 0 at 0 s and 1 at 0.25 s,
// while depth 0.5 stays within 0.25 to 0.75. A curve needs at least one point, in time order, and
// holds its end values outside its range.
double Automation::position_at(double seconds, double design_travel) const
{
    switch (kind) {
    case Kind::fixed:
        return design_travel;
    case Kind::lfo:
        return 0.5 - 0.5 * depth * std::cos(2 * kPi * rate_hz * seconds);
    case Kind::curve: {
        if (seconds <= points.front().first) return points.front().second;
        if (seconds >= points.back().first) return points.back().second;
        // The two returns above keep the search inside the list, so both neighbours exist. Points
        // (0, 0) and (2, 1) give 0.25 at 0.5 s. Where inner points share a time, the last of them
        // counts from that time on, which makes a jump.
        const auto after = std::upper_bound(points.begin(), points.end(), seconds,
                                            [](double t, const auto& p) { return t < p.first; });
        const auto before = after - 1;
        const double span = after->first - before->first;
        if (span <= 0) return after->second;
        return before->second + (after->second - before->second) * (seconds - before->first) / span;
    }
    }
    return design_travel;
}

Automation read_pedal_file(const std::string& path, std::string* header_note)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read pedal file " + in_quotes(path) + ": " + std::strerror(errno));
    Automation a;
    a.kind = Automation::Kind::curve;
    std::string line;
    int number = 0;
    bool first_content = true;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);  // a UTF-8 byte-order mark
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        // "t,p", "t ; p", "t<tab>p" or "t p": a comma or semicolon if there is one, else
        // a tab, else the first blank.
        auto separator = line.find_first_of(",;");
        if (separator == std::string::npos) separator = line.find('\t');
        if (separator == std::string::npos) separator = line.find(' ');
        const std::string time_text = separator == std::string::npos ? line : trim(line.substr(0, separator));
        // Without a separator the position is empty and fails to parse, so a lone number is an
        // error. A third column fails too: "1,0.5,7" leaves "0.5,7".
        const std::string position_text = separator == std::string::npos ? "" : trim(line.substr(separator + 1));
        double t = 0, p = 0;
        const bool numbers = parse_number(time_text, t) && parse_number(position_text, p);
        const std::string where = "pedal file " + in_quotes(path) + " line " + std::to_string(number);
        if (!numbers) {
            const bool holds_digit = line.find_first_of("0123456789") != std::string::npos;
            if (first_content && !holds_digit) {  // a header such as "time,position"
                first_content = false;
                if (header_note) *header_note = where + " (" + in_quotes(line) + ") holds no number: read as a header";
                continue;
            }
            throw ToolError(where + ": expected 'time,position', got " + in_quotes(line));
        }
        first_content = false;
        if (t < 0) throw ToolError(where + ": time " + in_quotes(time_text) + " is negative");
        if (p < 0 || p > 1) throw ToolError(where + ": position " + in_quotes(position_text) + " is outside 0 to 1");
        // Equal times pass, so a file can describe a step; position_at relies on this order.
        if (!a.points.empty() && t < a.points.back().first) {
            throw ToolError(where + ": time " + in_quotes(time_text) + " goes back in time");
        }
        a.points.emplace_back(t, p);
    }
    if (a.points.empty()) throw ToolError("pedal file " + in_quotes(path) + ": no 'time,position' lines");
    return a;
}

// The limit is made even and at least 2, so that merging in pairs leaves no point over: 7 becomes
// 6, 1 becomes 2.
ControlLog::ControlLog(std::size_t max_points) : max_points_(std::max<std::size_t>(2, max_points & ~std::size_t(1))) {}

// A stored point covers blocks_per_point_ calls: it keeps the latest call's values but the highest
// peak of them all, so short peaks survive thinning.
void ControlLog::add(const ControlPoint& point)
{
    const double peak = pending_ ? std::max(partial_.peak, point.peak) : point.peak;
    partial_ = point;
    partial_.peak = peak;
    if (++pending_ < blocks_per_point_) return;
    points_.push_back(partial_);
    pending_ = 0;
    if (points_.size() < max_points_) return;
    // Full: merge neighbours in place, which works because slot i is written after it was read.
    // Four points ending at 1, 2, 3 and 4 s become two, ending at 2 and 4 s. pending_ is 0 here,
    // so no group mixes the old and new sizes.
    for (std::size_t i = 0; i < points_.size() / 2; ++i) {
        ControlPoint merged = points_[2 * i + 1];
        merged.peak = std::max(points_[2 * i].peak, merged.peak);
        points_[i] = merged;
    }
    points_.resize(points_.size() / 2);
    blocks_per_point_ *= 2;
}

// Includes the unfinished group, so the end of the run is not lost; the total still stays within
// max_points_.
std::vector<ControlPoint> ControlLog::points() const
{
    std::vector<ControlPoint> all = points_;
    if (pending_) all.push_back(partial_);
    return all;
}

// start_at_pedal_ reads the member automation_ because the parameter has been moved from, so
// automation_ must be declared before it. A log rules out the dry shortcut, since its points need
// the state the kernel updates. The log must outlive this object.
EffectRun::EffectRun(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
                     Automation automation, int block_size, ControlLog* log)
    : variant_(variant), block_(design.stereo_block()), channels_(channels), automation_(std::move(automation)),
      block_size_(block_size), sample_rate_(design.settings.sample_rate), design_travel_(design.settings.pedal),
      taper_(design.settings.taper),
      start_at_pedal_(design.settings.mode == wahkern::WahMode::manual && !automation_.start_from_rest),
      plays_dry_(design.settings.bypass && !log), log_(log)
{
}

// in and out may be the same buffer.
void EffectRun::process(const float* in, float* out, std::size_t frames)
{
    if (plays_dry_) {
        // The kernel's bypass writes each input sample unchanged: the same bits, without the call.
        recovery_.note_passed_through(in, frames, channels_, done_, sample_rate_);
        if (out != in) std::memcpy(out, in, frames * std::size_t(channels_) * sizeof(float));
        done_ += frames;
        return;
    }
    for (std::size_t at = 0; at < frames;) {
        const std::size_t n = recovery_.frames_for_call(
            in + at * std::size_t(channels_), std::min<std::size_t>(std::size_t(block_size_), frames - at), channels_);
        // The position is taken at the block's first frame and held: at 48000 Hz, blocks of 256
        // frames update it about every 5.3 ms.
        const double position =
            wahkern::taper_position(taper_, automation_.position_at(double(done_) / sample_rate_, design_travel_));
        block_.shared.manual_position = float(position);
        // Comes after manual_position is set, because the start is worked out from block_.
        if (fresh_ && start_at_pedal_) wahkern::start_at_pedal(state_, block_);
        fresh_ = false;
        const float* x = in + at * std::size_t(channels_);
        float* y = out + at * std::size_t(channels_);
        float peak = 0;  // before the call: the output may be the input
        if (log_) {
            for (std::size_t k = 0; k < n * std::size_t(channels_); ++k)
                peak = std::max(peak, std::fabs(x[k]));
        }
        if (channels_ == 1) {
            PortBuffer i{const_cast<float*>(x), 1, 1, 0, 0}, o{y, 1, 1, 0, 0};
            variant_.mono()(&i, 1, int32_t(n), &o, 1, 0, &block_.shared, &state_.shared);
        } else {
            // Interleaved frames: each channel is every second sample.
            PortBuffer i[2] = {{const_cast<float*>(x), 2, 1, 0, 0}, {const_cast<float*>(x) + 1, 2, 1, 0, 0}};
            PortBuffer o[2] = {{y, 2, 1, 0, 0}, {y + 1, 2, 1, 0, 0}};
            variant_.stereo()(i, 2, int32_t(n), o, 2, 0, &block_, &state_);
        }
        // A true result makes the next block start as the first one did. done_ still counts the
        // frames before this block here.
        if (recovery_.after_call(state_, channels_, done_, sample_rate_)) fresh_ = true;
        at += n;
        done_ += n;
        // done_ has moved on, so the logged time is the block's end, while position belongs to its
        // start.
        if (log_) log_->add({double(done_) / sample_rate_, double(state_.shared.smooth4), position, double(peak)});
    }
}

// Each call builds its own EffectRun, so nothing carries over between renders. channels must not
// be zero.
std::vector<float> render(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
                          const Automation& automation, int block_size, const std::vector<float>& interleaved,
                          ControlLog* log)
{
    EffectRun run(variant, design, channels, automation, block_size, log);
    std::vector<float> out(interleaved.size());
    run.process(interleaved.data(), out.data(), interleaved.size() / std::size_t(channels));
    return out;
}

}  // namespace wahwah

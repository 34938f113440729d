// Audio files through libsndfile: an input read in blocks, whose length is checked
// against what its header announced; and an output that goes where output_path.h
// settles: a regular file is written to a temporary file beside its destination and
// renamed into place only when complete, so that a failed or interrupted run leaves
// nothing half-written behind.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "output_path.h"
#include "sample_conversion.h"

namespace wahwah {

// A failure to report to the user: what() is one line naming the file or the value.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InputFile {
public:
    // Opens `path` for reading; throws ToolError naming it and
    // libsndfile's reason, or saying that the file is shorter than its header announces.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // info().frames is SF_COUNT_MAX when the length is unknown (a pipe, some Ogg files).
    const SF_INFO& info() const { return info_; }
    const std::string& path() const { return path_; }
    bool length_known() const { return info_.frames != SF_COUNT_MAX; }

    // Reads up to `frames` interleaved frames; returns how many it read (0 at the end).
    // Throws ToolError when the file cannot be read on.
    sf_count_t read(float* interleaved, sf_count_t frames);

    // Back to the first frame, for a second pass. Throws ToolError when the input
    // cannot seek (a pipe).
    void rewind();

    // At the end: throws ToolError when fewer frames were read than the header
    // announced (a file cut short, or one that shrank while it was read).
    void check_complete() const;

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
    sf_count_t read_ = 0;
};

class OutputFile {
public:
    // Settles where `path` goes (output_path.h) and begins the file there: nothing is
    // processed before every check that can be made has passed. `format.frames` is
    // the length expected (SF_COUNT_MAX: unknown); a WAV that would outgrow 4 GiB is
    // written as RF64 (a WAV again if it stays smaller), and a container that cannot
    // hold it is refused here. Throws ToolError naming the path and the reason.
    OutputFile(const std::string& path, const SF_INFO& format, Named named = Named::by_user);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without commit(), removes the temporary file.
    ~OutputFile();

    // Integer PCM outputs are rounded to nearest (sample_conversion.h); with `dither`,
    // TPDF dither is added first. Returns whether the output is one that takes dither.
    bool dither(bool on);

    void write(const float* interleaved, sf_count_t frames);
    // Finishes the file and renames it to its destination (replacing what was there).
    void commit();

    const SampleLevels& levels() const { return levels_; }
    int format() const { return format_; }  // as written
    const std::string& shown() const { return where_.shown; }
    // Whether the audio goes to standard output ("-", or /dev/stdout and the like): then
    // nothing else may.
    bool on_standard_output() const { return on_standard_output_; }

private:
    void discard() noexcept;

    OutputPath where_;
    std::string temporary_;
    SNDFILE* file_ = nullptr;
    int format_ = 0;
    std::uint64_t byte_limit_ = 0;  // 0: the container holds any length
    std::uint64_t bytes_ = 0;
    // The temporary file's descriptor (libsndfile's to close), and how far its writeback
    // was started: every kWritebackStep bytes.
    static constexpr std::uint64_t kWritebackStep = 8u << 20;
    int temporary_fd_ = -1;
    std::uint64_t written_back_ = 0;
    int channels_ = 1;
    int bytes_per_frame_ = 0;
    SampleLevels levels_;
    std::optional<IntegerConversion> integers_;  // integer PCM: converted here, not by libsndfile
    std::vector<std::int32_t> converted_;
    bool committed_ = false;
    bool on_standard_output_ = false;
};

// Whether two paths name the same existing file, however they are spelt (links, "..",
// hard links: the same device and inode).
bool same_file(const std::string& a, const std::string& b);

// The output format for a --format name. "same" keeps the input's format (RF64 and
// WAVE_FORMAT_EXTENSIBLE included), unless the output's extension names another
// container (out.flac from in.wav): then that container, keeping the input's encoding
// where it can. Throws ToolError naming the value when the name is unknown or names a
// container other than the output's extension.
int output_format(const std::string& name, const SF_INFO& input, const std::string& output_path);
// The names --format accepts.
const std::vector<std::string>& output_format_names();

// "WAV, 24-bit PCM" and the like.
std::string describe_format(int format);

// Writes a whole interleaved signal as a 24-bit WAV file, by default under a name the
// tool made (the demo's renders); returns what went in.
SampleLevels write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int sample_rate,
                       Named named = Named::by_tool);

}  // namespace wahwah

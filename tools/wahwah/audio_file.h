// Audio files through libsndfile: an input read in blocks, and an output that is
// written to a temporary file beside its destination and renamed into place only when
// complete, so that a failed or interrupted run leaves nothing half-written behind.
#pragma once

#include <sndfile.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace wahwah {

// A failure to report to the user: what() is one line naming the file or the value.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InputFile {
public:
    // Opens `path` for reading; throws ToolError naming it and libsndfile's reason.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const SF_INFO& info() const { return info_; }
    const std::string& path() const { return path_; }

    // Reads up to `frames` interleaved frames; returns how many it read (0 at the end).
    // Throws ToolError when the file cannot be read on.
    sf_count_t read(float* interleaved, sf_count_t frames);

private:
    std::string path_;
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

class OutputFile {
public:
    // Creates the temporary file in the destination's directory. Throws ToolError
    // naming `path` when it cannot (a missing or unwritable directory, a format
    // libsndfile cannot write).
    OutputFile(const std::string& path, const SF_INFO& format);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Without commit(), removes the temporary file.
    ~OutputFile();

    void write(const float* interleaved, sf_count_t frames);
    // Finishes the file and renames it to its destination (replacing what was there).
    void commit();

private:
    void discard() noexcept;

    std::string path_;
    std::string temporary_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
};

// Whether two paths name the same existing file, however they are spelt (links, "..",
// hard links: the same device and inode).
bool same_file(const std::string& a, const std::string& b);

// The output format for a --format name. "same" keeps the input's format, unless the
// output's extension names another container (out.flac from in.wav): then that
// container, keeping the input's encoding where it can. Throws ToolError naming the
// value when the name is unknown.
int output_format(const std::string& name, const SF_INFO& input, const std::string& output_path);
// The names --format accepts.
const std::vector<std::string>& output_format_names();

// "WAV, 24-bit PCM" and the like.
std::string describe_format(int format);

// Writes a whole interleaved signal as a 24-bit WAV file (the demo's renders).
void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int sample_rate);

// Reads a whole file, interleaved.
std::vector<float> read_all(const std::string& path, SF_INFO& info);

}  // namespace wahwah

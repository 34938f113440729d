#include "audio_file.h"
#include "robustness.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wahwah {
namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

struct NamedFormat {
    const char* name;
    int format;  // 0: keep the input's
    const char* description;
};

const NamedFormat kFormats[] = {
    {"same", 0, "the input's format"},
    {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV, 16-bit PCM"},
    {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "WAV, 24-bit PCM"},
    {"wav32f", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV, 32-bit float"},
    {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "FLAC, 16-bit"},
    {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC, 24-bit"},
    {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF, 16-bit PCM"},
    {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "AIFF, 24-bit PCM"},
};

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        throw ToolError("cannot read " + in_quotes(path) + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw ToolError("cannot read " + in_quotes(path) + ": it is a directory");
    }
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        throw ToolError("cannot read " + in_quotes(path) + ": " + sf_strerror(nullptr));
    }
    if (const std::string truncated = truncation_in(file_); !truncated.empty()) {
        sf_close(file_);
        throw ToolError("cannot read " + in_quotes(path) + ": the file is truncated (" + truncated + ")");
    }
}

InputFile::~InputFile()
{
    if (file_) sf_close(file_);
}

sf_count_t InputFile::read(float* interleaved, sf_count_t frames)
{
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw ToolError("cannot read " + in_quotes(path_) + ": " + sf_strerror(file_));
    }
    return got;
}

OutputFile::OutputFile(const std::string& path, const SF_INFO& format) : path_(path)
{
    SF_INFO info = format;
    info.frames = 0;
    if (!sf_format_check(&info)) {
        throw ToolError("cannot write " + in_quotes(path) + ": libsndfile cannot write " + describe_format(info.format) +
                        " with " + std::to_string(info.channels) + " channels at " +
                        std::to_string(info.samplerate) + " Hz");
    }
    const std::filesystem::path destination(path);
    if (destination.filename().empty()) {
        throw ToolError("cannot write " + in_quotes(path) + ": not a file name");
    }
    std::filesystem::path directory = destination.parent_path();
    if (directory.empty()) directory = ".";
    std::string pattern = (directory / ("." + destination.filename().string() + ".wahwah-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        throw ToolError("cannot write " + in_quotes(path) + ": " + std::strerror(errno));
    }
    temporary_ = pattern;
    // mkstemp makes the file private; give it the permissions a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        discard();
        throw ToolError("cannot write " + in_quotes(path) + ": " + reason);
    }
    // Samples beyond full scale are clipped rather than wrapped round in integer formats.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

OutputFile::~OutputFile()
{
    if (!committed_) discard();
}

void OutputFile::discard() noexcept
{
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

void OutputFile::write(const float* interleaved, sf_count_t frames)
{
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        throw ToolError("cannot write " + in_quotes(path_) + ": " + sf_strerror(file_));
    }
}

void OutputFile::commit()
{
    sf_write_sync(file_);
    const int error = sf_close(file_);
    file_ = nullptr;
    if (error != 0) {
        throw ToolError("cannot write " + in_quotes(path_) + ": " + sf_error_number(error));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw ToolError("cannot write " + in_quotes(path_) + ": " + std::strerror(errno));
    }
    temporary_.clear();
    committed_ = true;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int container_for_extension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::pair<const char*, int> known[] = {
        {".wav", SF_FORMAT_WAV}, {".flac", SF_FORMAT_FLAC}, {".aif", SF_FORMAT_AIFF}, {".aiff", SF_FORMAT_AIFF},
        {".ogg", SF_FORMAT_OGG}, {".caf", SF_FORMAT_CAF},   {".w64", SF_FORMAT_W64},  {".au", SF_FORMAT_AU},
    };
    for (const auto& [e, container] : known) {
        if (ext == e) return container;
    }
    return 0;
}

int output_format(const std::string& name, const SF_INFO& input, const std::string& output_path)
{
    for (const auto& f : kFormats) {
        if (name != f.name) continue;
        if (f.format) return f.format;
        // "same": the input's format, unless the output's extension names another
        // container; then that container, with the input's encoding where it can hold it.
        const int container = container_for_extension(output_path);
        if (container == 0 || container == (input.format & SF_FORMAT_TYPEMASK)) return input.format;
        const int subtypes[] = {input.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                                SF_FORMAT_VORBIS};
        for (int subtype : subtypes) {
            SF_INFO probe = input;
            probe.format = container | subtype;
            if (sf_format_check(&probe)) return probe.format;
        }
        return container | (input.format & SF_FORMAT_SUBMASK);  // refused, with a message, when opened
    }
    std::string known;
    for (const auto& f : kFormats) known += (known.empty() ? "" : ", ") + std::string(f.name);
    throw ToolError("--format " + name + ": unknown format (known: " + known + ")");
}

const std::vector<std::string>& output_format_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& f : kFormats) n.push_back(f.name);
        return n;
    }();
    return names;
}

std::string describe_format(int format)
{
    SF_FORMAT_INFO major{}, minor{};
    major.format = format & SF_FORMAT_TYPEMASK;
    minor.format = format & SF_FORMAT_SUBMASK;
    const bool have_major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
    const bool have_minor = sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0;
    return std::string(have_major ? major.name : "unknown container") + ", " +
           (have_minor ? minor.name : "unknown encoding");
}

void write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int sample_rate)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    OutputFile out(path, info);
    out.write(interleaved.data(), sf_count_t(interleaved.size() / std::size_t(channels)));
    out.commit();
}

std::vector<float> read_all(const std::string& path, SF_INFO& info)
{
    InputFile in(path);
    info = in.info();
    std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
    const sf_count_t got = in.read(samples.data(), info.frames);
    samples.resize(std::size_t(got) * std::size_t(info.channels));
    return samples;
}

}  // namespace wahwah

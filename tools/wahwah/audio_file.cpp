/*
 * Reads and writes audio through libsndfile as interleaved floats and chooses the container and
 * encoding of the output. An InputFile counts the frames it delivers, so that check_complete(),
 * called after the last read, can compare them with the header. An OutputFile settles its format
 * and destination while it is constructed, then takes blocks through write(), and commit() makes
 * the result final. Unless the destination is written straight, the audio goes to a temporary file
 * that commit() renames into place; an OutputFile destroyed without a commit removes it. Failures
 * are thrown as ToolError, with the path in the message.
 */
#include "audio_file.h"

#include "cleanup.h"
#include "message_text.h"
#include "robustness.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wahwah {
namespace {

struct NamedFormat {
    const char* name;
    int format;  // 0: keep the input's
    const char* description;
};

// output_format() compares names exactly and takes the first match; the error message and
// output_format_names() list them in this order. A format of 0 sends output_format() down its
// branch for the input's own format.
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

// The containers whose sizes are 32-bit: the audio must stay below 4 GiB, less room for
// the header chunks.
constexpr std::uint64_t kThirtyTwoBitLimit = 0xFFFFFFFFull - 65536;

int container_of(int format)
{
    return format & SF_FORMAT_TYPEMASK;
}

// name_fits() lets any of these three containers go under a .wav name.
bool wav_family(int container)
{
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

// Bytes per sample of the uncompressed encodings; 0 for the others.
int sample_bytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

bool is_float(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Two decimals in binary units: 6442450944 bytes give "6.00 GiB". The largest 64-bit count still
// fits the buffer.
std::string gib(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GiB", double(bytes) / (1024.0 * 1024 * 1024));
    return text;
}

// Whether libsndfile can write `info` into a pipe: asked of a pipe of our own, so that
// a format that cannot stream is refused before anything reaches the real one.
bool can_stream(const SF_INFO& info)
{
    int fds[2];
    if (::pipe(fds) != 0) return false;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // The probe is a copy because libsndfile may change the SF_INFO it is given. The write end
    // does not block, so a header larger than the pipe's buffer cannot hang the program, as nobody
    // reads here. sf_close() has to come before the read end is closed: a header written to a pipe
    // without a reader would raise SIGPIPE.
    SF_INFO probe = info;
    SNDFILE* f = sf_open_fd(fds[1], SFM_WRITE, &probe, SF_FALSE);
    if (f) sf_close(f);
    ::close(fds[0]);
    ::close(fds[1]);
    return f != nullptr;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path)
{
    // Asking stat() first gives the system's own reason, such as a missing file, and lets a
    // directory be named as such.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        throw ToolError("cannot read " + in_quotes(path) + ": " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        throw ToolError("cannot read " + in_quotes(path) + ": it is a directory");
    }
    // A FIFO blocks here until something writes to it; a signal still ends the program.
    file_ = sf_open(path.c_str(), SFM_READ, &info_);
    if (!file_) {
        throw ToolError("cannot read " + in_quotes(path) + ": " + sf_strerror(nullptr));
    }
    if (const std::string truncated = truncation_in(file_); !truncated.empty()) {
        // Closed by hand, because the destructor does not run when a constructor throws.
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
    // A short count alone is the end of the input; it is an error only when libsndfile also
    // reports one. Frames are counted for check_complete().
    const sf_count_t got = sf_readf_float(file_, interleaved, frames);
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw ToolError("cannot read " + in_quotes(path_) + ": " + sf_strerror(file_));
    }
    read_ += got;
    return got;
}

// Starts a second pass over the input. The count goes back to 0 with the position, or
// check_complete() would add both passes together and miss a file that ended early in the second.
void InputFile::rewind()
{
    if (!info_.seekable || sf_seek(file_, 0, SEEK_SET) != 0) {
        throw ToolError("cannot read " + in_quotes(path_) + " twice: it cannot seek (a pipe?)");
    }
    read_ = 0;
}

void InputFile::check_complete() const
{
    if (const std::string truncated = truncation_in(file_); !truncated.empty()) {
        throw ToolError("cannot read " + in_quotes(path_) + ": the file is truncated (" + truncated + ")");
    }
    // Meaningful only once the caller has read to the end, since any frames not yet read look like
    // missing ones here.
    if (length_known() && read_ < info_.frames) {
        throw ToolError("cannot read " + in_quotes(path_) + ": the file is truncated (its header announces " +
                        std::to_string(info_.frames) + " frames, it ended after " + std::to_string(read_) +
                        "; cut short, or shrinking while it was read)");
    }
}

OutputFile::OutputFile(const std::string& path, const SF_INFO& format, Named named)
{
    SF_INFO info = format;
    info.frames = 0;
    format_ = info.format;
    // This goes by the encoding alone. FLAC with a PCM subtype gets 2 or 3 although it compresses,
    // so its byte counts are those of the uncompressed audio; Vorbis gets 0, and its counts stay
    // 0.
    const int bytes = sample_bytes(format_);
    channels_ = info.channels;
    bytes_per_frame_ = bytes * info.channels;
    // SF_COUNT_MAX as the frame count marks a length not known beforehand. The expected size is
    // then 0, so the AIFF and AU check below passes and write() enforces the limit as the audio
    // grows.
    const bool length_known = format.frames != SF_COUNT_MAX;
    const std::uint64_t expected = length_known ? std::uint64_t(format.frames) * std::uint64_t(bytes_per_frame_) : 0;
    const auto cannot = [&](const std::string& reason) {
        return ToolError("cannot write " + in_quotes(path) + ": " + reason);
    };
    // For 24-bit stereo a frame takes 6 bytes: 715816959 frames come to 4294901754 bytes and stay
    // a plain WAV, one frame more passes the limit of 4294901759 and becomes RF64.
    const int container = container_of(format_);
    bool downgrade = false;
    if (bytes > 0 && (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) &&
        (!length_known || expected > kThirtyTwoBitLimit)) {
        // RF64 holds any length. Of a length not known beforehand, libsndfile writes a
        // plain WAV instead when the file stays below 4 GiB.
        format_ = SF_FORMAT_RF64 | (format_ & SF_FORMAT_SUBMASK);
        info.format = format_;
        downgrade = !length_known;
    } else if (bytes > 0 && (container == SF_FORMAT_AIFF || container == SF_FORMAT_AU)) {
        byte_limit_ = kThirtyTwoBitLimit;
        if (expected > byte_limit_) {
            throw cannot(std::string(container == SF_FORMAT_AIFF ? "AIFF" : "AU") +
                         " holds at most 4 GiB of audio, this output needs " + gib(expected) +
                         "; choose a .wav name (written as RF64), .w64, .caf or .flac");
        }
    }
    // Tells the level measurement whether samples beyond full scale are lost in this encoding;
    // float and double keep them.
    levels_.format_clips = !is_float(format_);
    if (!sf_format_check(&info)) {
        throw cannot("libsndfile cannot write " + describe_format(info.format) + " with " +
                     std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) + " Hz");
    }

    // Comes after the format checks, so that a combination libsndfile refuses throws before the
    // destination is touched.
    where_ = settle_output(path, named);
    int fd = where_.fd;
    if (where_.straight) {
        struct stat st, standard_output;
        // Descriptor 1 is not the only way to reach standard output: a path may lead to the same
        // file, which device and inode numbers reveal.
        on_standard_output_ = fd == 1 || (::fstat(fd, &st) == 0 && ::fstat(1, &standard_output) == 0 &&
                                          st.st_dev == standard_output.st_dev && st.st_ino == standard_output.st_ino);
        if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) && !can_stream(info)) {
            if (fd != 1) ::close(fd);
            throw cannot("libsndfile cannot write " + describe_format(format_) +
                         " into a pipe (its header is rewritten at the end); choose --format flac16 or flac24");
        }
    } else {
        // From here on temporary_ names the file to remove or rename; discard() and commit() both
        // go by whether it is empty.
        fd = begin_temporary(where_, temporary_);
        temporary_fd_ = fd;
    }
    // The temporary file's descriptor is libsndfile's to close; standard output stays open.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, fd == 1 ? SF_FALSE : SF_TRUE);
    if (!file_) {
        // The reason is copied before the cleanup. discard() is called here because the destructor
        // does not run for a constructor that throws.
        const std::string reason = sf_strerror(nullptr);
        if (fd != 1) ::close(fd);
        discard();
        throw cannot(reason);
    }
    // Has to be set before the first audio is written.
    if (downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Samples beyond full scale are clipped rather than wrapped round in the encodings
    // libsndfile converts itself (the integer PCM ones are converted here).
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Only integer PCM encodings get a converter, at first without dither; write() hands floats to
    // libsndfile for the others.
    if (const int bits = integer_pcm_bits(format_)) integers_.emplace(bits, false);
}

// Returns false, changing nothing, when the encoding has no converter. Otherwise the converter is
// replaced by a new one, so a call between two writes would also drop any state the old one
// carried.
bool OutputFile::dither(bool on)
{
    if (!integers_) return false;
    integers_.emplace(integer_pcm_bits(format_), on);
    return true;
}

OutputFile::~OutputFile()
{
    if (!committed_) discard();
}

// Closes the file before unlinking it and clears both members, so a second call does nothing.
// Output written straight has no temporary file: what already went out stays out.
void OutputFile::discard() noexcept
{
    if (file_) {
        sf_close(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        cleanup::forget(temporary_);
        temporary_.clear();
    }
}

void OutputFile::write(const float* interleaved, sf_count_t frames)
{
    // Counted and checked before anything is written, so the block that would pass the limit never
    // reaches the file. A byte_limit_ of 0 means no limit.
    bytes_ += std::uint64_t(frames) * std::uint64_t(bytes_per_frame_);
    if (byte_limit_ && bytes_ > byte_limit_) {
        throw ToolError("cannot write " + in_quotes(where_.shown) + ": the audio outgrew the 4 GiB that " +
                        describe_format(format_) + " can hold");
    }
    const std::size_t count = std::size_t(frames) * std::size_t(channels_);
    sf_count_t written;
    // Both branches update levels_, so the levels cover the audio whichever way it is written. The
    // conversion buffer only grows and is reused from block to block.
    if (integers_) {
        if (converted_.size() < count) converted_.resize(count);
        integers_->convert(interleaved, count, converted_.data(), levels_);
        written = sf_writef_int(file_, converted_.data(), frames);
    } else {
        add_levels(interleaved, count, levels_);
        written = sf_writef_float(file_, interleaved, frames);
    }
    if (written != frames) {
        throw ToolError("cannot write " + in_quotes(where_.shown) + ": " + sf_strerror(file_));
    }
#ifdef __linux__
    // The file is synced before it is renamed into place; starting the disk's writeback
    // as it grows leaves that sync little to wait for. (Only a request: it never blocks
    // on the disk, and a failure here is the final sync's to report.)
    if (temporary_fd_ >= 0 && bytes_ - written_back_ >= kWritebackStep) {
        ::sync_file_range(temporary_fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        written_back_ = bytes_;
    }
#endif
}

// Order matters: the data is synced and the file closed before the rename, so the destination name
// never shows a half-written file. If a step throws, committed_ stays false and the destructor
// removes the temporary file. No write() may follow, as file_ is null by then.
void OutputFile::commit()
{
    sf_write_sync(file_);
    // The handle is gone after this call even when it fails, so file_ is cleared before the check,
    // and the message comes from the error number instead of the handle.
    const int error = sf_close(file_);
    file_ = nullptr;
    if (error != 0) {
        throw ToolError("cannot write " + in_quotes(where_.shown) + ": " + sf_error_number(error));
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), where_.destination.c_str()) != 0) {
            throw ToolError("cannot write " + in_quotes(where_.shown) + ": " + std::strerror(errno));
        }
        cleanup::forget(temporary_);
        temporary_.clear();
    }
    committed_ = true;
}

// Compares device and inode, so links and different spellings of one path count as the same file.
// False if either path cannot be examined, for example an output that does not exist yet.
bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Case does not matter: "Take.WAV" gives SF_FORMAT_WAV. 0 stands for no extension or one not in
// the table, and name_fits() then accepts any container.
int container_for_extension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::pair<const char*, int> known[] = {
        {".wav", SF_FORMAT_WAV},   {".flac", SF_FORMAT_FLAC}, {".aif", SF_FORMAT_AIFF},
        {".aiff", SF_FORMAT_AIFF}, {".ogg", SF_FORMAT_OGG},   {".caf", SF_FORMAT_CAF},
        {".w64", SF_FORMAT_W64},   {".au", SF_FORMAT_AU},     {".rf64", SF_FORMAT_RF64},
    };
    for (const auto& [e, container] : known) {
        if (ext == e) return container;
    }
    return 0;
}

// Whether a file named with `extension_container` may hold `container`: a .wav name
// holds the WAV family (RF64 and WAVE_FORMAT_EXTENSIBLE are WAV files to players).
bool name_fits(int extension_container, int container)
{
    // The rule works one way only: a .wav name may hold RF64, but a .rf64 name does not accept
    // plain WAV.
    if (extension_container == 0 || extension_container == container) return true;
    return extension_container == SF_FORMAT_WAV && wav_family(container);
}

int output_format(const std::string& name, const SF_INFO& input, const std::string& output_path)
{
    const int extension = container_for_extension(output_path);
    for (const auto& f : kFormats) {
        if (name != f.name) continue;
        if (f.format) {
            if (!name_fits(extension, container_of(f.format))) {
                throw ToolError("--format " + name + ": writes " + describe_format(f.format) + ", but " +
                                in_quotes(output_path) +
                                " names another container; choose a name or a format that agree");
            }
            return f.format;
        }
        // "same": the input's format, unless the output's extension names another
        // container; then that container, with the input's encoding where it can hold it.
        if (name_fits(extension, container_of(input.format))) return input.format;
        // The first encoding the container accepts at this channel count and sample rate wins. A
        // 32-bit float WAV sent to a .flac name fails with float and becomes 24-bit FLAC; 24-bit
        // FLAC sent to .ogg fails with both PCM encodings and ends at Vorbis.
        const int subtypes[] = {input.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_VORBIS};
        for (int subtype : subtypes) {
            SF_INFO probe = input;
            probe.format = extension | subtype;
            if (sf_format_check(&probe)) return probe.format;
        }
        return extension | (input.format & SF_FORMAT_SUBMASK);  // refused, with a message, when opened
    }
    std::string known;
    for (const auto& f : kFormats)
        known += (known.empty() ? "" : ", ") + std::string(f.name);
    throw ToolError("--format " + printable(name) + ": unknown format (known: " + known + ")");
}

const std::vector<std::string>& output_format_names()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& f : kFormats)
            n.push_back(f.name);
        return n;
    }();
    return names;
}

std::string describe_format(int format)
{
    // libsndfile looks up containers and encodings separately, each by its own part of the format,
    // so one can be named even when the other is unknown.
    SF_FORMAT_INFO major{}, minor{};
    major.format = format & SF_FORMAT_TYPEMASK;
    minor.format = format & SF_FORMAT_SUBMASK;
    const bool have_major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
    const bool have_minor = sf_command(nullptr, SFC_GET_FORMAT_INFO, &minor, sizeof minor) == 0;
    return std::string(have_major ? major.name : "unknown container") + ", " +
           (have_minor ? minor.name : "unknown encoding");
}

// Writes a whole buffer as 24-bit WAV in one call and returns its levels. `channels` must not be
// 0, as it divides the sample count; the buffer should hold whole frames, since 7 samples in 2
// channels make 3 frames and the last sample is left out. If a step throws, the destructor of
// `out` discards the temporary file.
SampleLevels write_wav(const std::string& path, const std::vector<float>& interleaved, int channels, int sample_rate,
                       Named named)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    info.frames = sf_count_t(interleaved.size() / std::size_t(channels));
    OutputFile out(path, info, named);
    out.write(interleaved.data(), info.frames);
    out.commit();
    return out.levels();
}

}  // namespace wahwah

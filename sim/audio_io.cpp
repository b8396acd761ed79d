// Audio files of the simulator: reading input files, writing WAV files atomically.
#include "audio_io.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace korva_sim {

namespace {

// Most channels an input file may have; more means a broken or unsuitable file.
constexpr int kMaxInputChannels = 64;
constexpr sf_count_t kReserveFrames = sf_count_t{1} << 23;  // 175 s at 48000 Hz
// Frames read or written per libsndfile call.
constexpr sf_count_t kChunkFrames = 8192;

// Gives run-time failures one form, the path, a colon and the problem.
[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(path + ": " + problem);
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// A libsndfile or libsamplerate message made fit for the end of a one-line message.
std::string one_line(std::string text) {
    // Newlines turn into spaces first so that a trailing one is trimmed as well: "bad header.\n"
    // becomes "bad header. " and then "bad header".
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

// Owns a file descriptor and closes it on destruction; a negative value means there is none.
// Copying is disabled because two owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor; the result of close(2), with errno set on failure.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

// Owns a libsndfile handle, which may be null after a failed open; the destructor then does
// nothing.
class SndFile {
  public:
    explicit SndFile(SNDFILE* sf) : sf_(sf) {}
    ~SndFile() {
        if (sf_ != nullptr) {
            sf_close(sf_);
        }
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
    SNDFILE* get() const { return sf_; }

  private:
    SNDFILE* sf_;
};

// Subtypes whose samples libsndfile decodes to floating point; every other subtype is an
// integer code of some width, read left-justified to 32 bits.
bool is_float_domain(int subtype) {
    // The answer decides which read call and which buffer read_input_file() uses, so that decoded
    // floating-point samples are not squeezed through integers first.
    switch (subtype) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

// Float-domain sample fed to the rate converter: NaN becomes silence, and values far beyond
// full scale (which saturate anyway) are limited so that they cannot overflow the filter.
float converter_sample(double x) {
    // Tested before the clamp, whose comparisons are false for NaN and would return it unchanged.
    if (std::isnan(x)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(x, -4.0, 4.0));
}

// Streaming sample-rate conversion of up to two channels to kSampleRateHz.
class Resampler {
  public:
    Resampler(const std::string& path, int from_hz, int channels)
        : path_(path),
          from_hz_(from_hz),
          channels_(channels),
          ratio_(static_cast<double>(kSampleRateHz) / from_hz),
          out_(static_cast<std::size_t>(kChunkFrames) * channels) {
        // Checked before src_new so that the message can state the range. At 48000 Hz output, 188
        // Hz is still accepted and 187 Hz is refused.
        if (src_is_valid_ratio(ratio_) == 0) {
            fail_with("the rate ratio is outside the converter's range of 1/256 to 256");
        }
        int err = 0;
        state_ = src_new(SRC_SINC_BEST_QUALITY, channels, &err);
        if (state_ == nullptr) {
            fail_with(src_strerror(err));
        }
    }
    // Runs only for a fully built object, so state_ is not null here: the constructor throws when
    // src_new fails.
    ~Resampler() { src_delete(state_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `frames` interleaved frames; `last` flushes the converter.
    void process(const float* in, long frames, bool last, InputAudio& audio) {
        // Stands in for the input when there are no frames, as in the flushing call that passes
        // nullptr, so the library gets a valid pointer. Two values cover one frame of up to two
        // channels.
        static const float kNoInput[2] = {};
        SRC_DATA d{};
        d.data_in = frames > 0 ? in : kNoInput;
        d.input_frames = frames;
        d.src_ratio = ratio_;
        d.end_of_input = last ? 1 : 0;
        // One call may use part of the input or fill the output buffer, so it is repeated with the
        // output reset and the input moved on.
        for (;;) {
            d.data_out = out_.data();
            d.output_frames = static_cast<long>(out_.size()) / channels_;
            const int err = src_process(state_, &d);
            if (err != 0) {
                fail_with(src_strerror(err));
            }
            for (long k = 0; k < d.output_frames_gen; ++k) {
                // For one channel `right` is left alone here; read_input_file() fills it with
                // zeros at the end.
                audio.left.push_back(code_of_float(out_[k * channels_]));
                if (channels_ == 2) {
                    audio.right.push_back(code_of_float(out_[k * channels_ + 1]));
                }
            }
            // The library counts frames and the pointer counts samples, hence the factor: 100
            // stereo frames used move it by 200.
            d.data_in += d.input_frames_used * channels_;
            d.input_frames -= d.input_frames_used;
            // An ordinary chunk is done when its input is used up. The last call has no input to
            // count, so it goes on until a pass yields no frames; stopping earlier would cut off
            // the end of the sound.
            if (d.input_frames == 0 && (!last || d.output_frames_gen == 0)) {
                break;
            }
        }
    }

    std::string note() const {
        return "converted from " + std::to_string(from_hz_) + " Hz to " +
               std::to_string(kSampleRateHz) + " Hz";
    }

  private:
    [[noreturn]] void fail_with(const std::string& reason) const {
        fail(path_, "cannot convert from " + std::to_string(from_hz_) + " Hz to " +
                        std::to_string(kSampleRateHz) + " Hz: " + one_line(reason));
    }

    // A reference, not a copy: the string passed to the constructor must outlive the converter. In
    // read_input_file() it is the caller's path, which does.
    const std::string& path_;
    int from_hz_;
    int channels_;
    double ratio_;
    std::vector<float> out_;
    SRC_STATE* state_ = nullptr;
};

}  // namespace

// Scales full scale 1.0 to 2^23 and saturates: 0.5 becomes 4194304, and 1.0 lands just above the
// largest code and becomes kCodeMax. Infinities saturate in the same way.
std::int32_t code_of_float(double x) {
    if (std::isnan(x)) {
        // NaN would fail both limit checks below and reach the integer cast, whose result is then
        // undefined.
        return 0;
    }
    const double s = x * 8388608.0;
    // Both limits are applied before the cast, because converting a double outside the integer's
    // range is undefined.
    if (s >= static_cast<double>(kCodeMax)) {
        return kCodeMax;
    }
    if (s <= static_cast<double>(kCodeMin)) {
        return kCodeMin;
    }
    // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<std::int32_t>(std::round(s));
}

// Opens and checks the file, then reads it in chunks, turning each sample into a code or passing
// it through the resampler. The result has left and right of equal length, at least one frame, and
// a note if the rate was converted.
InputAudio read_input_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        fail(path, "cannot open: " + errno_text(errno));
    }
    struct stat st {};
    // Examines the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
    if (::fstat(fd.get(), &st) != 0) {
        fail(path, "cannot open: " + errno_text(errno));
    }
    // Opening a directory read-only succeeds, so it has to be refused explicitly to get a clear
    // message.
    if (S_ISDIR(st.st_mode)) {
        fail(path, "cannot open: " + errno_text(EISDIR));
    }

    SF_INFO info{};
    // SF_FALSE leaves the descriptor to fd. As sf is declared after fd it is destroyed first, so
    // the handle is closed while its descriptor is still open.
    SndFile sf(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
    if (sf.get() == nullptr) {
        std::string problem = "not an audio file libsndfile can read";
        // With a null handle libsndfile reports on the last failed open. An unrecognised format
        // would only repeat the message, so its text is added for other errors alone.
        if (sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT) {
            problem += " (" + one_line(sf_strerror(nullptr)) + ")";
        }
        fail(path, problem);
    }
    // The header's values are checked before use: channels sizes the buffers below, and the sample
    // rate is a divisor in the resampler.
    if (info.channels <= 0) {
        fail(path, "no audio channels");
    }
    if (info.channels > kMaxInputChannels) {
        fail(path, std::to_string(info.channels) + " channels, more than " +
                       std::to_string(kMaxInputChannels));
    }
    if (info.samplerate <= 0) {
        fail(path, "invalid sample rate " + std::to_string(info.samplerate));
    }

    const int channels = info.channels;
    // Channels past the second are read, because libsndfile delivers whole frames, but then
    // dropped.
    const int used = std::min(channels, 2);
    const bool float_domain = is_float_domain(info.format & SF_FORMAT_SUBMASK);
    std::unique_ptr<Resampler> resampler;
    if (info.samplerate != kSampleRateHz) {
        resampler = std::make_unique<Resampler>(path, info.samplerate, used);
    }

    InputAudio audio;
    // Skipped when converting, since the header counts frames at the file's own rate. A count of
    // zero or less, or SF_COUNT_MAX, gives no length to plan by. The cap of 8388608 codes comes to
    // 32 MiB per channel.
    if (info.frames > 0 && info.frames < SF_COUNT_MAX && !resampler) {
        // The header's frame count is only a claim: a damaged file of a few bytes may promise
        // billions of frames. Reserve for at most a few minutes; a longer file grows on.
        const auto frames =
            static_cast<std::size_t>(std::min<sf_count_t>(info.frames, kReserveFrames));
        audio.left.reserve(frames);
        if (used == 2) {
            audio.right.reserve(frames);
        }
    }
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<float> floats;
    // Only the buffer for the chosen read call is allocated. It holds all the file's channels,
    // while floats holds just the one or two that are kept.
    if (float_domain) {
        doubles.resize(static_cast<std::size_t>(kChunkFrames) * channels);
    } else {
        ints.resize(static_cast<std::size_t>(kChunkFrames) * channels);
    }
    if (resampler) {
        floats.resize(static_cast<std::size_t>(kChunkFrames) * used);
    }

    // Frames read from the file, counted apart from audio.left, which can still be empty while the
    // converter holds its first input back.
    sf_count_t total = 0;
    for (;;) {
        const sf_count_t n = float_domain ? sf_readf_double(sf.get(), doubles.data(), kChunkFrames)
                                          : sf_readf_int(sf.get(), ints.data(), kChunkFrames);
        // Both the end of the file and an error end the loop here; sf_error tells them apart
        // afterwards.
        if (n <= 0) {
            break;
        }
        total += n;
        for (sf_count_t k = 0; k < n; ++k) {
            for (int c = 0; c < used; ++c) {
                // Steps by the file's full channel count: in a 6-channel file, frame 2, channel 1
                // is at index 13.
                const std::size_t at = static_cast<std::size_t>(k * channels + c);
                std::int32_t code = 0;
                float value = 0.0f;
                if (float_domain) {
                    code = code_of_float(doubles[at]);
                    value = converter_sample(doubles[at]);
                } else {
                    // Left-justified 32-bit value: the top 24 bits are the code (an
                    // arithmetic shift, so 32-bit files round toward negative infinity).
                    code = ints[at] >> 8;
                    // Undoes the scaling of code_of_float(): 4194304 becomes 0.5. A float's 24
                    // significant bits hold each 24-bit code exactly.
                    value = static_cast<float>(code) * (1.0f / 8388608.0f);
                }
                if (resampler) {
                    // Packed by `used`, not `channels`, because the resampler was created for that
                    // many channels.
                    floats[static_cast<std::size_t>(k * used + c)] = value;
                } else {
                    (c == 0 ? audio.left : audio.right).push_back(code);
                }
            }
        }
        if (resampler) {
            resampler->process(floats.data(), static_cast<long>(n), false, audio);
        }
    }
    // Comes before the check for no frames, so a file that fails on its first chunk is reported as
    // a read error and not as empty. A failure further on also refuses the whole file rather than
    // returning part of it.
    if (sf_error(sf.get()) != SF_ERR_NO_ERROR) {
        fail(path, "read error: " + one_line(sf_strerror(sf.get())));
    }
    if (total == 0) {
        fail(path, "no audio frames");
    }
    if (resampler) {
        // Flushes the converter once, after the last chunk, to get the samples its filter still
        // holds.
        resampler->process(nullptr, 0, true, audio);
        audio.note = resampler->note();
        // The file did have frames, but a very short one can shrink to nothing when its rate is
        // lowered.
        if (audio.left.empty()) {
            fail(path, "no audio frames left after " + audio.note);
        }
    }
    if (used == 1) {
        // A mono file gets a silent right channel of the same length, so callers can index both
        // alike.
        audio.right.assign(audio.left.size(), 0);
    }
    return audio;
}

// The temporary file being written, and the libsndfile handle on it. libsndfile writes
// through the callbacks below, so that a failing write leaves its errno here for the message.
struct WavWriter::File {
    // Not empty as long as this object has a temporary file to remove; commit() clears it after
    // the rename.
    std::string temp_path;
    int fd = -1;
    // The errno of the first failed write; later failures do not replace it.
    int io_errno = 0;
    SNDFILE* sf = nullptr;

    // The order matters: sf_close may still write through fd, so it comes before the close, and
    // the file is removed last. Parts that commit() has already taken over are skipped.
    ~File() {
        if (sf != nullptr) {
            sf_close(sf);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (!temp_path.empty()) {
            ::unlink(temp_path.c_str());
        }
    }

    static File& of(void* user) { return *static_cast<File*>(user); }

    static sf_count_t length(void* user) {
        struct stat st {};
        return ::fstat(of(user).fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        return ::lseek(of(user).fd, offset, whence);
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        const ssize_t n = ::read(of(user).fd, ptr, static_cast<std::size_t>(count));
        return n < 0 ? 0 : n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        File& f = of(user);
        const char* bytes = static_cast<const char*>(ptr);
        sf_count_t done = 0;
        // write(2) may take only part of the data or be interrupted by a signal, so it is repeated
        // for the rest: 4096 bytes with 1000 taken leaves 3096 for the next pass.
        while (done < count) {
            const ssize_t n = ::write(f.fd, bytes + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (f.io_errno == 0) {
                    // A write that returns 0 sets no errno, so ENOSPC is recorded to give reason()
                    // something to report.
                    f.io_errno = n < 0 ? errno : ENOSPC;
                }
                break;
            }
            done += n;
        }
        // On failure this is less than count, which is how libsndfile learns of it.
        return done;
    }
    static sf_count_t tell(void* user) { return ::lseek(of(user).fd, 0, SEEK_CUR); }

    // Why the last libsndfile call failed: the system's reason if a write failed, else
    // libsndfile's.
    std::string reason() const {
        return io_errno != 0 ? errno_text(io_errno) : one_line(sf_strerror(sf));
    }
};

WavWriter::WavWriter(std::string path, WavSettings settings)
    : path_(std::move(path)), settings_(settings) {
    namespace fs = std::filesystem;
    const fs::path dest(path_);
    std::error_code ec;
    // "out/" has no file name and an existing directory cannot be replaced by the rename in
    // commit(), so both fail now, before any audio is written. The error_code form keeps a path
    // that does not exist yet from throwing.
    if (!dest.has_filename() || fs::is_directory(dest, ec)) {
        fail(path_, "cannot create: " + errno_text(EISDIR));
    }
    if (settings_.channels <= 0 || settings_.sample_rate <= 0) {
        throw std::invalid_argument(path_ + ": invalid channel count or sample rate");
    }

    auto file = std::make_unique<File>();
    // The temporary file goes in the destination's own directory, because rename(2) cannot move a
    // file to another file system.
    const fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // For a/b.wav and process 123 the first name tried is a/.b.wav.123.0.tmp.
    const std::string stem = "." + dest.filename().string() + "." + std::to_string(::getpid());
    for (unsigned n = 0;; ++n) {
        const std::string temp = (dir / (stem + "." + std::to_string(n) + ".tmp")).string();
        // O_EXCL refuses a name that already exists, be it left over or in use by another writer
        // in this process; EEXIST then moves on to the next number.
        file->fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file->fd >= 0) {
            // Recorded only once the file has been created, so the destructor cannot remove a file
            // that belongs to someone else.
            file->temp_path = temp;
            break;
        }
        if (errno != EEXIST) {
            fail(path_, "cannot create: " + errno_text(errno));
        }
    }

    int subtype = SF_FORMAT_PCM_24;
    switch (settings_.format) {
        case SampleFormat::pcm_8:
            subtype = SF_FORMAT_PCM_U8;  // 8-bit WAV data are unsigned
            break;
        case SampleFormat::pcm_16:
            subtype = SF_FORMAT_PCM_16;
            break;
        case SampleFormat::pcm_24:
            subtype = SF_FORMAT_PCM_24;
            break;
        case SampleFormat::pcm_32:
            subtype = SF_FORMAT_PCM_32;
            break;
        case SampleFormat::float32:
            subtype = SF_FORMAT_FLOAT;
            break;
        case SampleFormat::float64:
            subtype = SF_FORMAT_DOUBLE;
            break;
    }
    SF_INFO info{};
    info.samplerate = settings_.sample_rate;
    info.channels = settings_.channels;
    info.format = SF_FORMAT_WAV | subtype;
    SF_VIRTUAL_IO io{&File::length, &File::seek, &File::read, &File::write, &File::tell};
    // The File's address is the callbacks' user pointer. It stays the same when the unique_ptr
    // moves into file_, and on failure the local owner removes the temporary file.
    file->sf = sf_open_virtual(&io, SFM_WRITE, &info, file.get());
    if (file->sf == nullptr) {
        fail(path_, "cannot create: " + (file->io_errno != 0 ? errno_text(file->io_errno)
                                                             : one_line(sf_strerror(nullptr))));
    }
    file_ = std::move(file);
}

WavWriter::~WavWriter() = default;

// Checks each code against the width of the file's format and shifts it to the top of an int, the
// form sf_writef_int expects. Float formats are refused.
void WavWriter::write_codes(std::span<const std::int32_t> interleaved) {
    int bits = 0;
    switch (settings_.format) {
        case SampleFormat::pcm_8:
            bits = 8;
            break;
        case SampleFormat::pcm_16:
            bits = 16;
            break;
        case SampleFormat::pcm_24:
            bits = 24;
            break;
        case SampleFormat::pcm_32:
            bits = 32;
            break;
        default:
            throw std::invalid_argument(path_ + ": integer codes written to a float file");
    }
    File& f = open_file();
    if (interleaved.size() % static_cast<std::size_t>(settings_.channels) != 0) {
        throw std::invalid_argument(path_ + ": incomplete frame");
    }
    // Computed in 64 bits because 2^31, needed for 32-bit files, does not fit an int32_t. For 8
    // bits the range is -128 to 127.
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    std::vector<int> justified;
    justified.reserve(interleaved.size());
    // All codes are checked and converted before the first is written, so a bad one leaves the
    // file unchanged and the writer usable.
    for (const std::int32_t code : interleaved) {
        if (code < lo || code > hi) {
            throw std::invalid_argument(path_ + ": code " + std::to_string(code) +
                                        " out of range for " + std::to_string(bits) + " bits");
        }
        // A 16-bit code of 1 becomes 65536 and -1 becomes -65536; for 32 bits the shift is 0.
        justified.push_back(static_cast<int>(static_cast<std::uint32_t>(code) << (32 - bits)));
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / settings_.channels;
    if (sf_writef_int(f.sf, justified.data(), frames) != frames) {
        discard("cannot write: " + f.reason());
    }
}

// Values go to libsndfile as they are, with no range check or saturation; for float32 it narrows
// them itself.
void WavWriter::write_floats(std::span<const double> interleaved) {
    if (settings_.format != SampleFormat::float32 && settings_.format != SampleFormat::float64) {
        throw std::invalid_argument(path_ + ": float samples written to an integer file");
    }
    File& f = open_file();
    if (interleaved.size() % static_cast<std::size_t>(settings_.channels) != 0) {
        throw std::invalid_argument(path_ + ": incomplete frame");
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / settings_.channels;
    // A short count means the file is incomplete, so discard() removes it and ends the writer; f
    // is invalid after that.
    if (sf_writef_double(f.sf, interleaved.data(), frames) != frames) {
        discard("cannot write: " + f.reason());
    }
}

// Finishes the file in a fixed order: header, close, rename. The destination changes only in the
// last step, so a failure before it leaves an existing file there untouched.
void WavWriter::commit() {
    File& f = open_file();
    // Closing writes the final header through the write callback.
    const int err = sf_close(std::exchange(f.sf, nullptr));
    if (err != 0 || f.io_errno != 0) {
        discard("cannot write: " +
                (f.io_errno != 0 ? errno_text(f.io_errno) : one_line(sf_error_number(err))));
    }
    // close(2) can report a write error that was held back, so it is checked before the rename.
    // The exchange sets fd to -1, which stops the destructor from closing the same number again.
    if (::close(std::exchange(f.fd, -1)) != 0) {
        discard("cannot write: " + errno_text(errno));
    }
    // Replaces an existing file in one step, so a reader of the path sees the old file or the
    // complete new one.
    if (::rename(f.temp_path.c_str(), path_.c_str()) != 0) {
        discard("cannot move into place: " + errno_text(errno));
    }
    // The temporary name is gone now. Left set, it would make the destructor unlink a name that
    // another writer may have taken since.
    f.temp_path.clear();
    file_.reset();
}

// Turns use after commit() or after a failure into a logic_error, since both leave file_ null.
WavWriter::File& WavWriter::open_file() {
    if (!file_) {
        throw std::logic_error(path_ + ": writer already committed or failed");
    }
    return *file_;
}

void WavWriter::discard(const std::string& problem) {
    const std::string message = path_ + ": " + problem;
    // Destroying the File closes what is still open and removes the temporary file before the
    // exception leaves.
    file_.reset();
    throw std::runtime_error(message);
}

namespace {
constexpr std::size_t kOutputBufferFrames = 4096;
}

OutputWriter::OutputWriter(std::string path)
    : wav_(std::move(path), WavSettings{kSampleRateHz, 2, SampleFormat::pcm_24}) {
    buffer_.reserve(2 * kOutputBufferFrames);
}

// Collects codes and passes them on once 4096 frames, or 8192 values, have gathered.
void OutputWriter::write_frame(std::int32_t left_word, std::int32_t right_word) {
    buffer_.push_back(code_of_word(left_word));
    buffer_.push_back(code_of_word(right_word));
    ++frames_;
    if (buffer_.size() >= 2 * kOutputBufferFrames) {
        flush();
    }
}

void OutputWriter::write_frames(std::span<const std::int32_t> interleaved_words) {
    // Checked before the loop, so an odd count writes nothing and the loop can read pairs without
    // running past the end.
    if (interleaved_words.size() % 2 != 0) {
        throw std::invalid_argument(wav_.path() + ": incomplete frame");
    }
    for (std::size_t k = 0; k < interleaved_words.size(); k += 2) {
        write_frame(interleaved_words[k], interleaved_words[k + 1]);
    }
}

// The buffer is cleared only after a write that did not throw; clear() keeps its capacity for the
// next frames.
void OutputWriter::flush() {
    wav_.write_codes(buffer_);
    buffer_.clear();
}

void OutputWriter::commit() {
    // Writes the frames of the last, partly filled buffer, which would otherwise be missing from
    // the file.
    flush();
    wav_.commit();
}

void write_wav_codes(const std::string& path, std::span<const std::int32_t> left,
                     std::span<const std::int32_t> right, int sample_rate) {
    // An empty `right` selects mono and is therefore exempt from the length check.
    if (!right.empty() && right.size() != left.size()) {
        throw std::invalid_argument(path + ": channels of unequal length");
    }
    const int channels = right.empty() ? 1 : 2;
    WavWriter wav(path, WavSettings{sample_rate, channels, SampleFormat::pcm_24});
    if (channels == 1) {
        wav.write_codes(left);
    } else {
        std::vector<std::int32_t> frames;
        frames.reserve(2 * left.size());
        // Puts the channels in frame order: left 1, 2 and right 3, 4 become 1, 3, 2, 4.
        for (std::size_t k = 0; k < left.size(); ++k) {
            frames.push_back(left[k]);
            frames.push_back(right[k]);
        }
        wav.write_codes(frames);
    }
    // Without this call the destructor would remove the temporary file and nothing would appear at
    // the path; an exception above has just that effect.
    wav.commit();
}

}  // namespace korva_sim

// Audio files of the simulator: reading input files, writing WAV files atomically.
#include "korva_sim/audio/audio_io.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "korva_sim/audio/quiet_stderr.h"
#include "korva_sim/files/output_file.h"

namespace korva_sim {

namespace {

// Most channels an input file may have; more means a broken or unsuitable file.
constexpr int kMaxInputChannels = 64;
constexpr sf_count_t kReserveFrames = sf_count_t{1} << 23;  // 175 s at 48000 Hz
// Frames read or written per libsndfile call.
constexpr sf_count_t kChunkFrames = 8192;

// A code (or a codec word, whose bits 23 .. 0 are the code) as libsndfile's 32-bit integers
// take it: shifted to the top, bits 7 .. 0 zero.
constexpr int justified_code(std::int32_t code) {
    return static_cast<int>(static_cast<std::uint32_t>(code) << 8);
}

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
    throw std::runtime_error(path + ": " + problem);
}

std::string errno_text(int err) {
    return std::strerror(err);
}

// A libsndfile or libsoxr message made fit for the end of a one-line message.
std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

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
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes the descriptor; the result of close(2), with errno set on failure.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

class SndFile {
  public:
    explicit SndFile(SNDFILE* sf) : sf_(sf) {}
    ~SndFile() {
        if (sf_ != nullptr) {
            const QuietStderr quiet;
            sf_close(sf_);
        }
    }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;
    SNDFILE* get() const { return sf_; }

  private:
    SNDFILE* sf_;
};

// A regular file read through libsndfile's virtual I/O in large blocks: libsndfile itself
// reads a few kilobytes per system call.
class BlockReader {
  public:
    explicit BlockReader(int fd) : fd_(fd), block_(kBlockBytes) {}

    static BlockReader& of(void* user) { return *static_cast<BlockReader*>(user); }
    static sf_count_t length(void* user) {
        struct stat st {};
        return ::fstat(of(user).fd_, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        BlockReader& r = of(user);
        sf_count_t to = offset;
        if (whence == SEEK_CUR) {
            to = r.position() + offset;
        } else if (whence == SEEK_END) {
            to = length(user) + offset;
        }
        if (to < 0) {
            return -1;
        }
        if (to >= r.block_start_ && to <= r.block_start_ + static_cast<sf_count_t>(r.filled_)) {
            r.at_ = static_cast<std::size_t>(to - r.block_start_);  // within the block read
        } else {
            r.block_start_ = to;
            r.filled_ = 0;
            r.at_ = 0;
        }
        return to;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        BlockReader& r = of(user);
        char* out = static_cast<char*>(ptr);
        sf_count_t done = 0;
        while (done < count) {
            if (r.at_ == r.filled_) {
                r.block_start_ += static_cast<sf_count_t>(r.filled_);
                r.filled_ = 0;
                r.at_ = 0;
                const ssize_t n = ::pread(r.fd_, r.block_.data(), r.block_.size(), r.block_start_);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                r.filled_ = static_cast<std::size_t>(n);
            }
            const std::size_t n =
                std::min(r.filled_ - r.at_, static_cast<std::size_t>(count - done));
            std::memcpy(out + done, r.block_.data() + r.at_, n);
            r.at_ += n;
            done += static_cast<sf_count_t>(n);
        }
        return done;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return of(user).position(); }

  private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
    sf_count_t position() const { return block_start_ + static_cast<sf_count_t>(at_); }

    int fd_;
    std::vector<char> block_;
    sf_count_t block_start_ = 0;  // file offset of block_[0]
    std::size_t filled_ = 0;      // bytes of block_ read
    std::size_t at_ = 0;          // the next byte of block_ to hand out
};

// Subtypes whose samples libsndfile decodes to floating point; every other subtype is an
// integer code of some width, read left-justified to 32 bits.
bool is_float_domain(int subtype) {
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
    if (std::isnan(x)) {
        return 0.0f;
    }
    return static_cast<float>(std::clamp(x, -4.0, 4.0));
}

// Widest rate ratio the converter is asked for; beyond it a file is refused.
constexpr double kMaxRateRatio = 256.0;

// Streaming sample-rate conversion of one or two channels to kSampleRateHz with libsoxr.
class Resampler {
  public:
    Resampler(const std::string& path, int from_hz, int channels)
        : path_(path), from_hz_(from_hz), channels_(channels) {
        const double ratio = static_cast<double>(kSampleRateHz) / from_hz;
        if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) {
            fail_with("the rate ratio is outside the converter's range of 1/256 to 256");
        }
        // Output per call: at most one input chunk's worth.
        out_.resize(static_cast<std::size_t>(kChunkFrames * channels));
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        soxr_ = soxr_create(from_hz, kSampleRateHz, static_cast<unsigned>(channels), &err, &io,
                            &quality, &runtime);
        if (soxr_ == nullptr || err != nullptr) {
            fail_with(err != nullptr ? err : "cannot create the converter");
        }
    }
    ~Resampler() { soxr_delete(soxr_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Input frames per chunk that keep one chunk's output within the output buffer.
    sf_count_t input_chunk() const {
        const double ratio = static_cast<double>(kSampleRateHz) / from_hz_;
        return std::max<sf_count_t>(1, static_cast<sf_count_t>(kChunkFrames / std::ceil(ratio)));
    }

    // Converts `frames` interleaved frames (nullptr: the end of the input, which flushes the
    // converter) and appends the results as codes, two per frame (right 0 when one channel
    // is converted).
    void process(const float* in, std::size_t frames, std::vector<std::int32_t>& codes) {
        const std::size_t capacity = out_.size() / static_cast<std::size_t>(channels_);
        for (;;) {
            std::size_t used = 0;
            std::size_t made = 0;
            const soxr_error_t err = soxr_process(soxr_, in, in != nullptr ? frames : 0, &used,
                                                  out_.data(), capacity, &made);
            if (err != nullptr) {
                fail_with(err);
            }
            const std::size_t size = codes.size();
            codes.resize(size + 2 * made);
            std::int32_t* to = codes.data() + size;
            const float* from = out_.data();
            for (std::size_t k = 0; k < made; ++k, to += 2, from += channels_) {
                to[0] = code_of_float(from[0]);
                to[1] = channels_ == 2 ? code_of_float(from[1]) : 0;
            }
            if (in != nullptr) {
                in += used * static_cast<std::size_t>(channels_);
                frames -= used;
                if (frames == 0 && made < capacity) {
                    return;
                }
            } else if (made == 0) {
                return;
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

    std::string path_;
    int from_hz_;
    int channels_;
    std::vector<float> out_;
    soxr_t soxr_ = nullptr;
};

}  // namespace

struct InputReader::Impl {
    std::string path;
    Fd fd{-1};
    std::unique_ptr<BlockReader> blocks;  // declared before sf: closed after it
    std::unique_ptr<SndFile> sf;
    SF_INFO info{};
    int channels = 0;  // in the file
    int used = 0;      // of them read: left, and right if there is one
    bool float_domain = false;
    std::unique_ptr<Resampler> resampler;
    int converted = 0;  // channels the resampler converts
    sf_count_t chunk = kChunkFrames;
    std::vector<int> ints;
    std::vector<double> doubles;
    std::vector<float> floats;
    std::vector<std::int32_t> pending;  // interleaved codes read but not yet taken
    std::size_t head = 0;               // the next of them
    std::uint64_t frames_in = 0;        // frames read from the file
    bool done = false;                  // the file is read to its end (and the converter flushed)
    std::string note;

    // Why reading failed. libsndfile takes any data that start like an MPEG frame header for
    // MPEG audio (raw samples without a header may), and its decoder then fails on the first
    // frame that is not one.
    std::string read_error() const {
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            return "read error: not a valid MPEG audio stream (a file without a header, such as "
                   "raw samples, can look like one; give it a header, for instance with sox)";
        }
        return "read error: " + one_line(sf_strerror(sf->get()));
    }

    // Reads the next chunk of the file into `pending`; false once nothing more will come.
    bool refill() {
        if (done) {
            return false;
        }
        sf_count_t n = 0;
        {
            // Decoders (libmpg123 above all) complain on standard error about every frame
            // they cannot decode.
            const QuietStderr quiet;
            n = float_domain ? sf_readf_double(sf->get(), doubles.data(), chunk)
                             : sf_readf_int(sf->get(), ints.data(), chunk);
        }
        if (n <= 0) {
            if (sf_error(sf->get()) != SF_ERR_NO_ERROR) {
                fail(path, read_error());
            }
            if (frames_in == 0) {
                fail(path, "no audio frames");
            }
            if (resampler) {
                resampler->process(nullptr, 0, pending);
            }
            done = true;
            return true;
        }
        frames_in += static_cast<std::uint64_t>(n);
        // Integer files arrive as left-justified 32-bit values: the top 24 bits are the code
        // (an arithmetic shift, so 32-bit files round toward negative infinity).
        if (resampler) {
            float* to = floats.data();
            for (sf_count_t k = 0; k < n; ++k) {
                for (int c = 0; c < converted; ++c) {
                    const std::size_t at = static_cast<std::size_t>(k * channels + c);
                    *to++ = float_domain ? converter_sample(doubles[at])
                                         : static_cast<float>(ints[at] >> 8) * (1.0f / 8388608.0f);
                }
            }
            resampler->process(floats.data(), static_cast<std::size_t>(n), pending);
            return true;
        }
        const std::size_t size = pending.size();
        pending.resize(size + 2 * static_cast<std::size_t>(n));
        std::int32_t* to = pending.data() + size;
        for (sf_count_t k = 0; k < n; ++k, to += 2) {
            const std::size_t at = static_cast<std::size_t>(k * channels);
            if (float_domain) {
                to[0] = code_of_float(doubles[at]);
                to[1] = used == 2 ? code_of_float(doubles[at + 1]) : 0;
            } else {
                to[0] = ints[at] >> 8;
                to[1] = used == 2 ? ints[at + 1] >> 8 : 0;
            }
        }
        return true;
    }
};

InputReader::InputReader(const std::string& path, bool right) : impl_(std::make_unique<Impl>()) {
    Impl& r = *impl_;
    r.path = path;
    r.fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (r.fd.get() < 0) {
        fail(path, "cannot open: " + errno_text(errno));
    }
    struct stat st {};
    if (::fstat(r.fd.get(), &st) != 0) {
        fail(path, "cannot open: " + errno_text(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        fail(path, "cannot open: " + errno_text(EISDIR));
    }

    // A regular file is read in large blocks; anything else (a pipe, a device) by libsndfile
    // itself, which knows how to read what cannot seek.
    SNDFILE* sf = nullptr;
    if (S_ISREG(st.st_mode)) {
        r.blocks = std::make_unique<BlockReader>(r.fd.get());
        SF_VIRTUAL_IO io{&BlockReader::length, &BlockReader::seek, &BlockReader::read,
                         &BlockReader::write, &BlockReader::tell};
        const QuietStderr quiet;  // the decoders' own complaints while they probe
        sf = sf_open_virtual(&io, SFM_READ, &r.info, r.blocks.get());
    } else {
        const QuietStderr quiet;
        sf = sf_open_fd(r.fd.get(), SFM_READ, &r.info, SF_FALSE);
    }
    r.sf = std::make_unique<SndFile>(sf);
    if (r.sf->get() == nullptr) {
        std::string problem = "not an audio file libsndfile can read";
        if (sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT) {
            problem += " (" + one_line(sf_strerror(nullptr)) + ")";
        }
        fail(path, problem);
    }
    if (r.info.channels <= 0) {
        fail(path, "no audio channels");
    }
    if (r.info.channels > kMaxInputChannels) {
        fail(path, std::to_string(r.info.channels) + " channels, more than " +
                       std::to_string(kMaxInputChannels));
    }
    if (r.info.samplerate <= 0) {
        fail(path, "invalid sample rate " + std::to_string(r.info.samplerate));
    }

    r.channels = r.info.channels;
    r.used = std::min(r.channels, 2);
    r.float_domain = is_float_domain(r.info.format & SF_FORMAT_SUBMASK);
    if (r.info.samplerate != kSampleRateHz) {
        r.converted = right ? r.used : 1;
        r.resampler = std::make_unique<Resampler>(path, r.info.samplerate, r.converted);
        r.chunk = r.resampler->input_chunk();
        r.floats.resize(static_cast<std::size_t>(r.chunk * r.converted));
        r.note = r.resampler->note();
    }
    if (r.float_domain) {
        r.doubles.resize(static_cast<std::size_t>(r.chunk * r.channels));
    } else {
        r.ints.resize(static_cast<std::size_t>(r.chunk * r.channels));
    }
    while (r.pending.empty() && r.refill()) {
    }
    if (r.pending.empty()) {
        fail(path, "no audio frames left after " + r.note);
    }
}

InputReader::~InputReader() = default;

std::size_t InputReader::read(std::span<std::int32_t> interleaved) {
    Impl& r = *impl_;
    std::size_t filled = 0;
    while (filled < interleaved.size()) {
        if (r.head == r.pending.size()) {
            r.pending.clear();
            r.head = 0;
            if (!r.refill()) {
                break;
            }
            continue;
        }
        const std::size_t n = std::min(r.pending.size() - r.head, interleaved.size() - filled);
        std::copy_n(r.pending.begin() + static_cast<std::ptrdiff_t>(r.head), n,
                    interleaved.begin() + static_cast<std::ptrdiff_t>(filled));
        r.head += n;
        filled += n;
    }
    return filled / 2;
}

bool InputReader::rewind() {
    Impl& r = *impl_;
    if (!r.blocks || sf_seek(r.sf->get(), 0, SEEK_SET) != 0) {
        return false;
    }
    if (r.resampler) {
        r.resampler = std::make_unique<Resampler>(r.path, r.info.samplerate, r.converted);
    }
    r.pending.clear();
    r.head = 0;
    r.frames_in = 0;
    r.done = false;
    return true;
}

bool InputReader::can_rewind() const {
    return impl_->blocks != nullptr;
}

std::optional<std::uint64_t> InputReader::announced_frames() const {
    const SF_INFO& info = impl_->info;
    if (info.frames <= 0 || info.frames >= SF_COUNT_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(static_cast<double>(info.frames) * kSampleRateHz /
                                      info.samplerate);
}

const std::string& InputReader::note() const {
    return impl_->note;
}

InputAudio read_input_file(const std::string& path) {
    InputReader reader(path, true);
    InputAudio audio;
    audio.note = reader.note();
    if (const auto frames = reader.announced_frames()) {
        // The header's frame count is only a claim: a damaged file of a few bytes may promise
        // billions of frames. Reserve for at most a few minutes; a longer file grows on.
        const auto reserve = static_cast<std::size_t>(
            std::min<std::uint64_t>(*frames, static_cast<std::uint64_t>(kReserveFrames)));
        audio.left.reserve(reserve);
        audio.right.reserve(reserve);
    }
    std::vector<std::int32_t> chunk(static_cast<std::size_t>(2 * kChunkFrames));
    while (const std::size_t n = reader.read(chunk)) {
        for (std::size_t k = 0; k < n; ++k) {
            audio.left.push_back(chunk[2 * k]);
            audio.right.push_back(chunk[2 * k + 1]);
        }
    }
    return audio;
}

// The output file being written, and the libsndfile handle on it. libsndfile writes
// through the callbacks below, so that a failing write leaves its errno here for the message.
struct WavWriter::File {
    std::unique_ptr<OutputFile> out;
    int fd = -1;  // the output's descriptor, closed by it
    int io_errno = 0;
    SNDFILE* sf = nullptr;
    std::vector<int> justified;  // codes as libsndfile takes them, left-justified
    // Bytes libsndfile has written that are not yet in the file: they go out in large blocks
    // (libsndfile itself writes a few kilobytes at a time).
    std::vector<char> unwritten;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

    ~File() {
        if (sf != nullptr) {
            sf_close(sf);
        }
    }

    static File& of(void* user) { return *static_cast<File*>(user); }

    // Writes out the unwritten bytes; false, with io_errno set, if that failed.
    bool flush() {
        std::size_t done = 0;
        while (done < unwritten.size()) {
            const ssize_t n = ::write(fd, unwritten.data() + done, unwritten.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (io_errno == 0) {
                    io_errno = n < 0 ? errno : ENOSPC;
                }
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        unwritten.clear();
        return io_errno == 0;
    }

    static sf_count_t length(void* user) {
        File& f = of(user);
        struct stat st {};
        return f.flush() && ::fstat(f.fd, &st) == 0 ? st.st_size : -1;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        File& f = of(user);
        return f.flush() ? ::lseek(f.fd, offset, whence) : -1;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        File& f = of(user);
        if (!f.flush()) {
            return 0;
        }
        const ssize_t n = ::read(f.fd, ptr, static_cast<std::size_t>(count));
        return n < 0 ? 0 : n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        File& f = of(user);
        if (f.io_errno != 0) {
            return 0;
        }
        const char* bytes = static_cast<const char*>(ptr);
        f.unwritten.insert(f.unwritten.end(), bytes, bytes + count);
        if (f.unwritten.size() >= kBlockBytes && !f.flush()) {
            return 0;
        }
        return count;
    }
    static sf_count_t tell(void* user) {
        const File& f = of(user);
        const off_t at = ::lseek(f.fd, 0, SEEK_CUR);
        return at < 0 ? -1 : at + static_cast<sf_count_t>(f.unwritten.size());
    }

    // Why the last libsndfile call failed: the system's reason if a write failed, else
    // libsndfile's.
    std::string reason() const {
        return io_errno != 0 ? errno_text(io_errno) : one_line(sf_strerror(sf));
    }
};

WavWriter::WavWriter(std::string path, WavSettings settings)
    : path_(std::move(path)), settings_(settings) {
    if (settings_.channels <= 0 || settings_.sample_rate <= 0) {
        throw std::invalid_argument(path_ + ": invalid channel count or sample rate");
    }

    auto file = std::make_unique<File>();
    file->out = std::make_unique<OutputFile>(path_, true);
    file->fd = file->out->fd();

    SF_INFO info{};
    info.samplerate = settings_.sample_rate;
    info.channels = settings_.channels;
    const bool rf64 = wav_needs_rf64(settings_);
    info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    SF_VIRTUAL_IO io{&File::length, &File::seek, &File::read, &File::write, &File::tell};
    file->sf = sf_open_virtual(&io, SFM_WRITE, &info, file.get());
    if (file->sf == nullptr) {
        fail(path_, "cannot create: " + (file->io_errno != 0 ? errno_text(file->io_errno)
                                                             : one_line(sf_strerror(nullptr))));
    }
    if (rf64) {
        sf_command(file->sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    file_ = std::move(file);
}

WavWriter::~WavWriter() = default;

bool wav_needs_rf64(const WavSettings& settings) {
    constexpr std::uint64_t bytes = 3;  // 24-bit samples
    // Room for the header and the chunks libsndfile may add (fact, PEAK).
    constexpr std::uint64_t kHeaderAllowance = 1024;
    constexpr std::uint64_t kWavLimit = UINT32_MAX - kHeaderAllowance;
    const auto frame_bytes = bytes * static_cast<std::uint64_t>(std::max(settings.channels, 1));
    return settings.max_frames > kWavLimit / frame_bytes;
}

void WavWriter::write_codes(std::span<const std::int32_t> interleaved) {
    File& f = open_file();
    const auto bad = std::find_if(interleaved.begin(), interleaved.end(), [](std::int32_t code) {
        return code < kCodeMin || code > kCodeMax;
    });
    if (bad != interleaved.end()) {
        throw std::invalid_argument(path_ + ": code " + std::to_string(*bad) +
                                    " out of range for 24 bits");
    }
    f.justified.resize(interleaved.size());
    std::transform(interleaved.begin(), interleaved.end(), f.justified.begin(), justified_code);
    write_justified(f.justified);
}

void WavWriter::write_justified(std::span<const int> interleaved) {
    File& f = open_file();
    if (interleaved.size() % static_cast<std::size_t>(settings_.channels) != 0) {
        throw std::invalid_argument(path_ + ": incomplete frame");
    }
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / settings_.channels;
    if (sf_writef_int(f.sf, interleaved.data(), frames) != frames) {
        discard("cannot write: " + f.reason());
    }
}

void WavWriter::commit() {
    File& f = open_file();
    // Closing writes the final header through the write callback.
    const int err = sf_close(std::exchange(f.sf, nullptr));
    f.flush();
    if (err != 0 || f.io_errno != 0) {
        discard("cannot write: " +
                (f.io_errno != 0 ? errno_text(f.io_errno) : one_line(sf_error_number(err))));
    }
    try {
        f.out->commit();
    } catch (...) {
        file_.reset();
        throw;
    }
    file_.reset();
}

WavWriter::File& WavWriter::open_file() {
    if (!file_) {
        throw std::logic_error(path_ + ": writer already committed or failed");
    }
    return *file_;
}

void WavWriter::discard(const std::string& problem) {
    const std::string message = path_ + ": " + problem;
    file_.reset();
    throw std::runtime_error(message);
}

namespace {
constexpr std::size_t kOutputBufferFrames = 4096;
}

OutputWriter::OutputWriter(std::string path, std::uint64_t max_frames)
    : wav_(std::move(path), WavSettings{kSampleRateHz, 2, max_frames}),
      buffer_(2 * kOutputBufferFrames) {}

void OutputWriter::write_frames(std::span<const std::int32_t> interleaved_words) {
    if (interleaved_words.size() % 2 != 0) {
        throw std::invalid_argument(wav_.path() + ": incomplete frame");
    }
    while (!interleaved_words.empty()) {
        const std::size_t n = std::min(interleaved_words.size(), buffer_.size() - buffered_);
        // The word's bits 23 .. 0 are the code; shifted to the top, they are its justified form.
        std::transform(interleaved_words.begin(),
                       interleaved_words.begin() + static_cast<std::ptrdiff_t>(n),
                       buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), justified_code);
        buffered_ += n;
        interleaved_words = interleaved_words.subspan(n);
        frames_ += n / 2;
        if (buffered_ == buffer_.size()) {
            flush();
        }
    }
}

void OutputWriter::flush() {
    wav_.write_justified(std::span<const int>(buffer_).first(buffered_));
    buffered_ = 0;
}

void OutputWriter::commit() {
    flush();
    wav_.commit();
}

void write_wav_codes(const std::string& path, std::span<const std::int32_t> left,
                     std::span<const std::int32_t> right, int sample_rate) {
    if (!right.empty() && right.size() != left.size()) {
        throw std::invalid_argument(path + ": channels of unequal length");
    }
    const int channels = right.empty() ? 1 : 2;
    WavWriter wav(path, WavSettings{sample_rate, channels, left.size()});
    if (channels == 1) {
        wav.write_codes(left);
    } else {
        std::vector<std::int32_t> frames;
        frames.reserve(2 * left.size());
        for (std::size_t k = 0; k < left.size(); ++k) {
            frames.push_back(left[k]);
            frames.push_back(right[k]);
        }
        wav.write_codes(frames);
    }
    wav.commit();
}

}  // namespace korva_sim

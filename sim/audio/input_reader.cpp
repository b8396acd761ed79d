// Reading input files of any format and sample rate as the codec's codes.
#include "korva_sim/audio/input_reader.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "audio_error.h"
#include "block_reader.h"
#include "korva_sim/audio/quiet_stderr.h"
#include "korva_sim/core/text.h"
#include "korva_sim/core/unique_fd.h"
#include "resampler.h"
#include "snd_file.h"

namespace korva_sim {

namespace {

// Most channels an input file may have; more means a broken or unsuitable file.
constexpr int kMaxInputChannels = 64;
constexpr sf_count_t kReserveFrames = sf_count_t{1} << 23;  // 175 s at 48000 Hz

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

}  // namespace

struct InputReader::Impl {
    std::string path;
    UniqueFd fd;
    std::unique_ptr<BlockReader> blocks;  // declared before sf: closed after it
    std::unique_ptr<SndFile> sf;
    SF_INFO info{};
    int channels = 0;  // in the file
    int used = 0;      // of them read: left, and right if there is one
    bool float_domain = false;
    std::unique_ptr<Resampler> resampler;
    int converted = 0;  // channels the resampler converts
    sf_count_t chunk = static_cast<sf_count_t>(kReadChunkFrames);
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
                    *to++ = float_domain
                                ? converter_sample(doubles[at])
                                : static_cast<float>(ints[at] >> 8) * (1.0f / kCodeFullScaleF);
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

    // Opens the file and libsndfile on it: a regular file read in large blocks, anything else
    // (a pipe, a device) by libsndfile itself, which knows how to read what cannot seek.
    void open_file() {
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            fail(path, "cannot open: " + errno_text(errno));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            fail(path, "cannot open: " + errno_text(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            fail(path, "cannot open: " + errno_text(EISDIR));
        }

        SNDFILE* handle = nullptr;
        if (S_ISREG(st.st_mode)) {
            blocks = std::make_unique<BlockReader>(fd.get());
            SF_VIRTUAL_IO io{&BlockReader::length, &BlockReader::seek, &BlockReader::read,
                             &BlockReader::write, &BlockReader::tell};
            const QuietStderr quiet;  // the decoders' own complaints while they probe
            handle = sf_open_virtual(&io, SFM_READ, &info, blocks.get());
        } else {
            const QuietStderr quiet;
            handle = sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE);
        }
        sf = std::make_unique<SndFile>(handle);
        if (sf->get() == nullptr) {
            std::string problem = "not an audio file libsndfile can read";
            if (sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT) {
                problem += " (" + one_line(sf_strerror(nullptr)) + ")";
            }
            fail(path, problem);
        }
    }

    // Refuses a header whose channels or sample rate no file can have.
    void check_format() const {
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
    }

    // The conversion and the buffers the file's format asks for.
    void set_up(Channels wanted) {
        channels = info.channels;
        used = std::min(channels, 2);
        float_domain = is_float_domain(info.format & SF_FORMAT_SUBMASK);
        if (info.samplerate != kSampleRateHz) {
            converted = wanted == Channels::both ? used : 1;
            resampler = std::make_unique<Resampler>(path, info.samplerate, converted);
            chunk = static_cast<sf_count_t>(resampler->input_chunk());
            floats.resize(static_cast<std::size_t>(chunk * converted));
            note = resampler->note();
        }
        if (float_domain) {
            doubles.resize(static_cast<std::size_t>(chunk * channels));
        } else {
            ints.resize(static_cast<std::size_t>(chunk * channels));
        }
    }
};

InputReader::InputReader(const std::string& path, Channels channels)
    : impl_(std::make_unique<Impl>()) {
    Impl& r = *impl_;
    r.path = path;
    r.open_file();
    r.check_format();
    r.set_up(channels);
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
    InputReader reader(path, InputReader::Channels::both);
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
    std::vector<std::int32_t> chunk(2 * kReadChunkFrames);
    while (const std::size_t n = reader.read(chunk)) {
        for (std::size_t k = 0; k < n; ++k) {
            audio.left.push_back(chunk[2 * k]);
            audio.right.push_back(chunk[2 * k + 1]);
        }
    }
    return audio;
}

}  // namespace korva_sim

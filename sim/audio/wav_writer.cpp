// Writing WAV files of 24-bit codes atomically.
#include "korva_sim/audio/wav_writer.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio_error.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/text.h"
#include "korva_sim/core/unique_fd.h"
#include "korva_sim/files/output_file.h"

namespace korva_sim {

// The output file being written, and the libsndfile handle on it. libsndfile writes
// through the callbacks below, so that a failing write leaves its errno here for the message.
struct WavWriter::File {
    std::unique_ptr<OutputFile> out;
    int fd = -1;  // the output's descriptor, closed by it
    // The first write error, kept for good: once it is set, flush() reports failure and the write
    // callback takes no more bytes.
    int io_errno = 0;
    SNDFILE* sf = nullptr;
    std::vector<int> justified;  // codes as libsndfile takes them, left-justified
    // Bytes libsndfile has written that are not yet in the file: they go out in large blocks
    // (libsndfile itself writes a few kilobytes at a time).
    std::vector<char> unwritten;
    // 262144 bytes, about 43690 stereo frames of 6 bytes.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;

    ~File() {
        // sf_close may still call the callbacks, which need fd and unwritten, so it has to run
        // here, before the members are destroyed. commit() sets sf to null first, so the handle is
        // not closed twice.
        if (sf != nullptr) {
            sf_close(sf);
        }
    }

    static File& of(void* user) { return *static_cast<File*>(user); }

    // Writes out the unwritten bytes; false, with io_errno set, if that failed.
    bool flush() {
        const int err = write_all(fd, unwritten.data(), unwritten.size());
        if (err != 0 && io_errno == 0) {
            io_errno = err;
        }
        // Cleared after a failure too, so that a later flush does not write the same bytes a
        // second time.
        unwritten.clear();
        return io_errno == 0;
    }

    // Flushes first, as fstat would not count bytes still held in memory.
    static sf_count_t length(void* user) {
        File& f = of(user);
        struct stat st {};
        return f.flush() && ::fstat(f.fd, &st) == 0 ? st.st_size : -1;
    }
    // The held bytes belong at the old position; moving before they are written would put them at
    // the new one, for instance over the header.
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
        // A failed read is reported as 0 bytes, the callback's way of saying that nothing came.
        return n < 0 ? 0 : n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* user) {
        File& f = of(user);
        if (f.io_errno != 0) {
            return 0;
        }
        const char* bytes = static_cast<const char*>(ptr);
        f.unwritten.insert(f.unwritten.end(), bytes, bytes + count);
        // The bytes are added before the size is checked, so a block can exceed kBlockBytes by up
        // to one call's worth.
        if (f.unwritten.size() >= kBlockBytes && !f.flush()) {
            return 0;
        }
        return count;
    }
    static sf_count_t tell(void* user) {
        // Adds the held bytes to the descriptor's offset instead of flushing: offset 262144 with
        // 100 bytes held is position 262244.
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

// Builds everything in a local File and stores it in file_ last, so an exception on the way
// destroys the File and its output with it.
WavWriter::WavWriter(std::string path, WavSettings settings)
    : path_(std::move(path)), settings_(settings) {
    if (settings_.channels <= 0 || settings_.sample_rate <= 0) {
        throw std::invalid_argument(path_ + ": invalid channel count or sample rate");
    }

    auto file = std::make_unique<File>();
    file->out = std::make_unique<OutputFile>(path_, OutputFile::Writes::seeking_back);
    file->fd = file->out->fd();

    SF_INFO info{};
    info.samplerate = settings_.sample_rate;
    info.channels = settings_.channels;
    const bool rf64 = wav_needs_rf64(settings_);
    info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | SF_FORMAT_PCM_24;
    SF_VIRTUAL_IO io{&File::length, &File::seek, &File::read, &File::write, &File::tell};
    // libsndfile keeps file.get() as the callbacks' user pointer. Moving the unique_ptr later
    // leaves the File at the same address, so the pointer stays good.
    file->sf = sf_open_virtual(&io, SFM_WRITE, &info, file.get());
    if (file->sf == nullptr) {
        fail(path_, "cannot create: " + (file->io_errno != 0 ? errno_text(file->io_errno)
                                                             : one_line(sf_strerror(nullptr))));
    }
    if (rf64) {
        // Has to come before the first samples, as libsndfile ignores the setting once audio has
        // been written.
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
    // Divides the limit instead of multiplying the frames, which would overflow for
    // kUnboundedFrames. Stereo has 6 bytes a frame, so up to 715827711 frames, a little over 4
    // hours at 48000 Hz, stay plain WAV.
    return settings.max_frames > kWavLimit / frame_bytes;
}

void WavWriter::write_codes(std::span<const std::int32_t> interleaved) {
    File& f = open_file();
    // The whole span is checked before anything is written, so a bad code leaves the file as it
    // was and the writer usable.
    const auto bad = std::find_if(interleaved.begin(), interleaved.end(), [](std::int32_t code) {
        return code < kCodeMin || code > kCodeMax;
    });
    if (bad != interleaved.end()) {
        throw std::invalid_argument(path_ + ": code " + std::to_string(*bad) +
                                    " out of range for 24 bits");
    }
    f.justified.resize(interleaved.size());
    std::transform(interleaved.begin(), interleaved.end(), f.justified.begin(), justified_code);
    // The span points into the File's own buffer. If the write fails, discard() destroys that
    // buffer, so nothing here may touch f afterwards.
    write_justified(f.justified);
}

void WavWriter::write_justified(std::span<const int> interleaved) {
    File& f = open_file();
    // Thrown without discard(): the caller's mistake does not end the writer.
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
    // The header bytes from sf_close may still be in unwritten, so this flush must follow the
    // close and precede the check of io_errno.
    f.flush();
    if (err != 0 || f.io_errno != 0) {
        discard("cannot write: " +
                (f.io_errno != 0 ? errno_text(f.io_errno) : one_line(sf_error_number(err))));
    }
    try {
        f.out->commit();
    } catch (...) {
        // Dropping the File marks the writer as failed, so a second commit() meets the logic_error
        // in open_file().
        file_.reset();
        throw;
    }
    file_.reset();
}

// A null file_ is the one sign that the writer is finished, whether by commit or by failure; each
// write and commit passes through here.
WavWriter::File& WavWriter::open_file() {
    if (!file_) {
        throw std::logic_error(path_ + ": writer already committed or failed");
    }
    return *file_;
}

void WavWriter::discard(const std::string& problem) {
    const std::string message = path_ + ": " + problem;
    // Destroys the File, closing the libsndfile handle and then the uncommitted output. References
    // from open_file() dangle from here on.
    file_.reset();
    throw std::runtime_error(message);
}

void write_wav_codes(const std::string& path, std::span<const std::int32_t> left,
                     std::span<const std::int32_t> right, int sample_rate) {
    // An empty `right` means mono, so it passes whatever the length of `left`.
    if (!right.empty() && right.size() != left.size()) {
        throw std::invalid_argument(path + ": channels of unequal length");
    }
    const int channels = right.empty() ? 1 : 2;
    // The exact frame count is known here, so a short file gets the plain WAV header instead of
    // RF64.
    WavWriter wav(path, WavSettings{sample_rate, channels, left.size()});
    if (channels == 1) {
        wav.write_codes(left);
    } else {
        std::vector<std::int32_t> frames;
        frames.reserve(2 * left.size());
        // Interleaves the channels: left 1, 2 and right 3, 4 become 1, 3, 2, 4.
        for (std::size_t k = 0; k < left.size(); ++k) {
            frames.push_back(left[k]);
            frames.push_back(right[k]);
        }
        wav.write_codes(frames);
    }
    wav.commit();
}

}  // namespace korva_sim

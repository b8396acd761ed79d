// Live audio: the simulated board clocked by a real audio device.
#include "korva_sim/session/live.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <RtAudio.h>

#include <algorithm>
#include <boost/lockfree/spsc_queue.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "board_sim/board.h"
#include "korva_sim/audio/quiet_stderr.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/text.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

namespace {

constexpr unsigned kChannels = 2;
// The codec hears the capture this many frames late: one pair of stream buffers.
constexpr unsigned kCaptureLead = 32;
// Each ring holds one second of stereo samples.
constexpr std::size_t kRingSamples = 2 * kSampleRateHz;
// Wall-clock time without a period after which the device counts as stopped.
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr int kWaitStepMs = 200;
// Real-time priority of the board's thread (JACK's own threads run at 10 and above).
constexpr int kBoardThreadPriority = 5;

}  // namespace

struct LiveAudio::Device {
    std::unique_ptr<RtAudio> audio;
    std::string api;
    unsigned in_channels = 0;
    boost::lockfree::spsc_queue<float> capture{kRingSamples};
    boost::lockfree::spsc_queue<float> play{kRingSamples};
    int wake_fd = -1;
    // The callback's own: a place for dropped samples, and frames still to drop.
    std::vector<float> discard = std::vector<float>(4096);
    std::vector<float> silence = std::vector<float>(4096);
    std::uint64_t debt = 0;
    std::atomic<std::uint64_t> periods{0};
    std::atomic<std::uint64_t> late{0};
    std::atomic<std::uint64_t> reported{0};
};

namespace {

// The device's period, on the library's real-time thread: moves samples only.
int on_period(void* out, void* in, unsigned frames, double, RtAudioStreamStatus status,
              void* user) {
    auto& d = *static_cast<LiveAudio::Device*>(user);
    if (status != 0) {
        d.reported.fetch_add(1, std::memory_order_relaxed);
    }
    const std::size_t samples = std::size_t{frames} * kChannels;
    bool late = false;
    if (d.capture.write_available() < samples) {
        late = true;  // the board has not taken the earlier captures
    } else if (in != nullptr && d.in_channels == kChannels) {
        d.capture.push(static_cast<const float*>(in), samples);
    } else {
        for (std::size_t done = 0; done < samples;) {
            done += d.capture.push(d.silence.data(), std::min(samples - done, d.silence.size()));
        }
    }
    // Frames that came after their period was played as silence are dropped, so that every
    // frame keeps its place.
    while (d.debt > 0) {
        std::size_t n = std::min({d.debt * kChannels, d.play.read_available(), d.discard.size()});
        n -= n % kChannels;
        if (n == 0) {
            break;
        }
        d.play.pop(d.discard.data(), n);
        d.debt -= n / kChannels;
    }
    auto* o = static_cast<float*>(out);
    std::size_t got = d.debt > 0 ? 0 : d.play.pop(o, samples);
    if (got < samples) {
        std::fill(o + got, o + samples, 0.0f);
        d.debt += (samples - got) / kChannels;
        late = true;
    }
    if (late) {
        d.late.fetch_add(1, std::memory_order_relaxed);
    }
    d.periods.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(d.wake_fd, &one, sizeof one);
    (void)ignored;
    return 0;
}

void on_error(RtAudioError::Type, const std::string&) {
    // Run-time problems show as missing periods (wait_ms) or as xrun reports.
}

// A running JACK server first; else the sound system's default device.
std::unique_ptr<RtAudio> open_api() {
    try {
        auto jack = std::make_unique<RtAudio>(RtAudio::UNIX_JACK);
        jack->showWarnings(false);
        if (jack->getDeviceCount() > 0) {
            return jack;
        }
        auto audio = std::make_unique<RtAudio>(RtAudio::UNSPECIFIED);
        audio->showWarnings(false);
        return audio;
    } catch (const RtAudioError& e) {
        throw std::runtime_error("--live: " + one_line(e.getMessage()));
    }
}

// The default devices the stream uses.
struct DeviceIds {
    unsigned out = 0;
    unsigned in = 0;
};

// Opens the library on the first sound system that offers a device and picks its default
// devices: the output must play stereo at the firmware's rate; the capture is used when it
// has two channels (d.in_channels), else the codec hears silence. Sets d.audio and d.api.
DeviceIds choose_devices(LiveAudio::Device& d) {
    d.audio = open_api();
    RtAudio& audio = *d.audio;
    d.api = RtAudio::getApiName(audio.getCurrentApi());
    if (audio.getDeviceCount() == 0) {
        throw std::runtime_error(
            "--live: no audio device: no JACK server runs and the sound system offers no "
            "device");
    }
    const DeviceIds ids{audio.getDefaultOutputDevice(), audio.getDefaultInputDevice()};
    RtAudio::DeviceInfo out_info = audio.getDeviceInfo(ids.out);
    if (!out_info.probed || out_info.outputChannels < kChannels) {
        throw std::runtime_error("--live: the " + d.api + " default device has no stereo output");
    }
    const auto& rates = out_info.sampleRates;
    if (std::find(rates.begin(), rates.end(), static_cast<unsigned>(kSampleRateHz)) ==
        rates.end()) {
        unsigned rate = out_info.preferredSampleRate != 0 ? out_info.preferredSampleRate
                        : rates.empty()                   ? 0
                                                          : rates.front();
        throw std::runtime_error("--live: the " + d.api + " device runs at " +
                                 std::to_string(rate) + " Hz; the firmware needs " +
                                 std::to_string(kSampleRateHz) + " Hz");
    }
    RtAudio::DeviceInfo in_info = audio.getDeviceInfo(ids.in);
    d.in_channels = in_info.probed && in_info.inputChannels >= kChannels ? kChannels : 0;
    return ids;
}

// The stream's name, scheduling and connections.
RtAudio::StreamOptions stream_options_for(const LiveOptions& options) {
    RtAudio::StreamOptions stream_options;
    stream_options.streamName = options.client_name;
    // ALSA: the "default" PCM, which the desktop's sound server or dmix shares, not the
    // first card taken for this program alone.
    stream_options.flags = RTAUDIO_SCHEDULE_REALTIME | RTAUDIO_ALSA_USE_DEFAULT;
    if (!options.connect) {
        stream_options.flags |= RTAUDIO_JACK_DONT_CONNECT;
    }
    return stream_options;
}

}  // namespace

LiveAudio::LiveAudio(const LiveOptions& options) : device_(std::make_unique<Device>()) {
    {
        QuietStderr quiet;
        open_stream(options);
    }
    scratch_.resize(kRingSamples);
    played_.reserve(kRingSamples);
    // The codec's first frames, before anything is captured.
    in_.assign(std::size_t{kCaptureLead} * kChannels, 0);
}

// Opens the stream on the default devices, with the callback's wake-up descriptor, and keeps
// the period the device chose.
void LiveAudio::open_stream(const LiveOptions& options) {
    Device& d = *device_;
    const DeviceIds ids = choose_devices(d);
    RtAudio::StreamParameters out_params;
    out_params.deviceId = ids.out;
    out_params.nChannels = kChannels;
    RtAudio::StreamParameters in_params;
    in_params.deviceId = ids.in;
    in_params.nChannels = kChannels;
    RtAudio::StreamOptions stream_options = stream_options_for(options);
    unsigned frames = options.period_frames;
    wake_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_fd_) {
        throw std::runtime_error(std::string("--live: eventfd: ") + std::strerror(errno));
    }
    d.wake_fd = wake_fd_.get();
    try {
        d.audio->openStream(&out_params, d.in_channels > 0 ? &in_params : nullptr, RTAUDIO_FLOAT32,
                            kSampleRateHz, &frames, on_period, &d, &stream_options, on_error);
    } catch (const RtAudioError& e) {
        throw std::runtime_error("--live: " + d.api + ": " + one_line(e.getMessage()));
    }
    if (frames == 0 || frames > d.discard.size() / kChannels) {
        d.audio->closeStream();
        throw std::runtime_error("--live: the device's period of " + std::to_string(frames) +
                                 " frames is not supported");
    }
    period_ = frames;
}

LiveAudio::~LiveAudio() {
    stop();
    if (device_->audio && device_->audio->isStreamOpen()) {
        QuietStderr quiet;
        device_->audio->closeStream();
    }
}

void LiveAudio::begin() {
    Device& d = *device_;
    // The device starts on one period of silence, the time the board has for each period.
    std::fill(scratch_.begin(), scratch_.begin() + std::size_t{period_} * kChannels, 0.0f);
    d.play.push(scratch_.data(), std::size_t{period_} * kChannels);
    // Power-up up to the codec's first frames, before the device's clock runs.
    // A stream that never opens: the run goes on without it.
    board_sim::run_until_frames(1, board_sim::now() + board_sim::kStartUpLimit);
    clocking_ = board_sim::frames_clocked() > 0;
    anchor_time_ = board_sim::now();
    anchor_frames_ = board_sim::frames_clocked();
    d.play.push(played_.data(), played_.size());
    played_.clear();
    // While the stream runs, the audio library's own notices (RtAudio writes them to std::cerr,
    // such as the one when the JACK server shuts the client down) are muted; stop() puts
    // std::cerr back. Standard error itself stays open for this program and the sanitizers.
    cerr_ = std::cerr.rdbuf(nullptr);
    try {
        d.audio->startStream();
    } catch (const RtAudioError& e) {
        std::cerr.rdbuf(cerr_);
        throw std::runtime_error("--live: " + d.api + ": " + one_line(e.getMessage()));
    }
    started_ = true;
    last_period_ = std::chrono::steady_clock::now();
    // The board's thread has one period for each period's work: where the system allows it,
    // it is scheduled as real-time too, below the device's own thread.
    sched_param param{};
    param.sched_priority = kBoardThreadPriority;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) {
        realtime_thread_ = true;
    }
}

void LiveAudio::stop() {
    if (started_ && device_->audio->isStreamRunning()) {
        QuietStderr quiet;
        try {
            device_->audio->stopStream();
        } catch (const RtAudioError&) {
            // Stopping a stream whose server has gone: nothing is left to stop.
        }
    }
    started_ = false;
    if (cerr_ != nullptr) {
        std::cerr.rdbuf(cerr_);
        cerr_ = nullptr;
    }
    if (realtime_thread_) {
        sched_param param{};
        ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
        realtime_thread_ = false;
    }
}

void LiveAudio::codec_input(std::uint64_t first, std::span<std::int32_t> codes) {
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
        const std::uint64_t k = first + i / 2;
        while (in_first_ < k && !in_.empty()) {
            in_.pop_front();
            in_.pop_front();
            in_first_++;
        }
        if (in_first_ == k && !in_.empty()) {
            codes[i] = in_[0];
            codes[i + 1] = in_[1];
        } else {
            codes[i] = 0;  // not captured yet: only a board that runs far past its pairs asks
            codes[i + 1] = 0;
        }
    }
}

void LiveAudio::codec_output(std::span<const std::int32_t> words) {
    for (const std::int32_t word : words) {
        played_.push_back(static_cast<float>(code_of_word(word)) / kCodeFullScaleF);
    }
}

void LiveAudio::run_due(std::optional<ns_t> until) {
    take_capture();
    clock_board(until);
    Device& d = *device_;
    std::size_t room = d.play.write_available();
    room -= room % kChannels;
    d.play.push(played_.data(), std::min(room, played_.size()));
    played_.clear();
    log_new_xruns();
}

// The frames the device has captured, as codes, after those the codec has still to clock.
void LiveAudio::take_capture() {
    Device& d = *device_;
    for (std::size_t n; (n = d.capture.pop(scratch_.data(), scratch_.size())) > 0;) {
        for (std::size_t i = 0; i < n; i++) {
            in_.push_back(code_of_float(scratch_[i]));
        }
    }
}

// Runs the board through the frames captured, at most to `until`; the frames the codec has
// clocked are no longer needed. While the stream stands still, the device's frames of that
// time are silence.
void LiveAudio::clock_board(std::optional<ns_t> until) {
    // The codec may run a pair past the frames it can take (it clocks a pair of 32 at once):
    // up to the frame from which the last captured frame is 31 frames on.
    const std::uint64_t end = in_first_ + in_.size() / kChannels;
    bool stopped = false;
    if (end > kCaptureLead - 1 && end - (kCaptureLead - 1) > board_sim::frames_clocked()) {
        const std::uint64_t target = end - (kCaptureLead - 1);
        // Time for the frames, and for the rest of a pair while the stream keeps clocking.
        const std::uint64_t slack = clocking_ ? kCaptureLead : 0;
        ns_t limit = anchor_time_ + frames_ns(target + slack - anchor_frames_);
        if (until) {
            limit = std::min(limit, *until);
        }
        board_sim::run_until_frames(target, limit);
        clocking_ = board_sim::frames_clocked() >= target;
        stopped = !clocking_ && (!until || board_sim::now() < *until);
    }
    while (in_first_ < board_sim::frames_clocked() && !in_.empty()) {
        in_.pop_front();
        in_.pop_front();
        in_first_++;
    }
    if (stopped) {
        // A stream fault, or a stream that never opened: the capture of that time is heard by
        // no one.
        const std::uint64_t missing = end - (kCaptureLead - 1) - board_sim::frames_clocked();
        for (std::uint64_t k = 0; k < missing && !in_.empty(); k++) {
            in_.pop_front();
            in_.pop_front();
        }
        played_.insert(played_.end(), missing * kChannels, 0.0f);
    }
    if (clocking_ || stopped) {
        anchor_time_ = board_sim::now();
        anchor_frames_ = board_sim::frames_clocked();
    }
}

int LiveAudio::wait_ms() {
    std::uint64_t count = 0;
    const auto now = std::chrono::steady_clock::now();
    if (::read(wake_fd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
        last_period_ = now;
    }
    if (device_->capture.read_available() > 0) {
        return 0;
    }
    if (now - last_period_ > kStallLimit) {
        throw std::runtime_error("--live: the " + device_->api +
                                 " device stopped asking for periods");
    }
    return kWaitStepMs;
}

void LiveAudio::log_new_xruns() {
    periods_seen_ = device_->periods.load(std::memory_order_acquire);
    const std::uint64_t late = device_->late.load(std::memory_order_relaxed);
    const std::uint64_t reported = device_->reported.load(std::memory_order_relaxed);
    for (; late_logged_ < late; late_logged_++) {
        board_sim::log_event("xrun", "late");
    }
    for (; device_logged_ < reported; device_logged_++) {
        board_sim::log_event("xrun", "device");
    }
}

std::string LiveAudio::summary() const {
    const std::uint64_t late = late_logged_;
    const std::uint64_t reported = device_logged_;
    char text[200];
    std::snprintf(text, sizeof text,
                  "live: %llu periods of %u frames (%s), %llu xruns (%llu late, %llu reported "
                  "by the device)",
                  static_cast<unsigned long long>(periods_seen_), period_, device_->api.c_str(),
                  static_cast<unsigned long long>(late + reported),
                  static_cast<unsigned long long>(late), static_cast<unsigned long long>(reported));
    return text;
}

}  // namespace korva_sim

// Live audio: the simulated board clocked by a real audio device. Each period the device asks
// for, the codec clocks as many frames: the captured frames (left, right) are the codec's
// input and the frames the codec sends are the device's output, so simulated time follows the
// device's clock and the audio is the same bits as an offline run of the same input.
//
// The device is reached through RtAudio: a JACK client named "korva_sim" (two input and two
// output ports, connected to the system's capture and playback ports unless told not to)
// where a JACK server runs (jackd, or PipeWire's JACK), else the default device of the
// desktop's sound system (PulseAudio or PipeWire's pulse server, then ALSA). Its rate must be
// 48000 Hz.
//
// Threads. The device's callback runs on the library's real-time thread and only moves
// samples: captured frames into one lock-free single-producer ring, frames to play out of
// another, and a wake-up through an eventfd. It allocates nothing and never blocks. The board,
// the console and every output file run on the program's main thread, which waits for the
// device's periods (LiveAudio is the session's Pacer). Two delays make this safe: the codec
// hears the capture 32 frames late (it clocks frames in pairs of buffers of 32, so the board
// may run up to 31 frames past the last frame captured), and the device plays the codec's
// output one period late (the main thread has a whole period to run the board).
//
// Real time is checked: a period whose output the board had not delivered in time is played
// as silence and counted as a late xrun (the frames that come too late are dropped, so the
// delay through the board stays the same), as is a period whose capture found no room; the
// library's own overflow and underflow reports are counted as device xruns. Each xrun is an
// "xrun" line in the events log; summary() gives the totals.
//
// Contexts: host code of the simulator program. Construct, begin() and use from the main
// thread only; the device's callback is internal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <vector>

#include "korva_sim/core/unique_fd.h"
#include "korva_sim/session/live_options.h"
#include "korva_sim/session/pacer.h"

namespace korva_sim {

class LiveAudio final : public Pacer {
  public:
    // Opens the device (not yet started). Throws std::runtime_error with a one-line message
    // when there is no server or device, or its rate is not 48000 Hz. The libraries' own
    // diagnostics are kept off standard error while the device is probed and opened
    // (quiet_stderr.h); from begin() to stop() the audio library's notices, which it writes to
    // std::cerr, are muted (this program writes its own messages with stdio).
    explicit LiveAudio(const LiveOptions& options);
    ~LiveAudio() override;
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // Pacer: starts the device after running the board from power-up to its first frames;
    // the board must be powered on and its audio and console routed.
    void begin() override;
    // Stops the device (also done by the destructor).
    void stop();

    // The codec's side, called from the board's audio source and sink with spans of frames,
    // interleaved: the captured frames from `first` on (codes), and the next frames the codec
    // sent (words).
    void codec_input(std::uint64_t first, std::span<std::int32_t> codes);
    void codec_output(std::span<const std::int32_t> words);

    // Pacer: runs the board through the frames the device has delivered.
    void run_due(std::optional<ns_t> until) override;
    int wake_fd() const override { return wake_fd_.get(); }
    int wait_ms() override;

    // "PERIODS periods of FRAMES frames (API), N xruns (L late, D reported by the device)",
    // counted up to the session's last step (periods after its end do not count).
    std::string summary() const;

    struct Device;  // the library's stream and the two rings

  private:
    void open_stream(const LiveOptions& options);
    void take_capture();
    void clock_board(std::optional<ns_t> until);
    void log_new_xruns();

    std::unique_ptr<Device> device_;
    std::streambuf* cerr_ = nullptr;  // std::cerr's own buffer, while it is muted
    UniqueFd wake_fd_;                // the device's wake-ups (eventfd)
    unsigned period_ = 0;
    bool started_ = false;
    bool realtime_thread_ = false;
    // Main thread: captured frames not yet clocked by the codec, as codes; in_first_ is the
    // codec frame of the first. The codec's frame k is captured frame k - 32.
    std::deque<std::int32_t> in_;  // left, right, left, right, ...
    std::uint64_t in_first_ = 0;
    std::vector<float> scratch_;     // frames moved between the rings and the board
    std::vector<float> played_;      // the codec's output of the present run_due
    std::uint64_t late_logged_ = 0;  // xruns already in the events log
    std::uint64_t device_logged_ = 0;
    std::uint64_t periods_seen_ = 0;
    // Simulated time and codec frame at which the board was last in step with the device;
    // whether the codec clocked all the frames it was given last time. While the stream
    // stands still, time follows the device's frames and the device plays silence.
    ns_t anchor_time_ = 0;
    std::uint64_t anchor_frames_ = 0;
    bool clocking_ = false;
    std::chrono::steady_clock::time_point last_period_;
};

}  // namespace korva_sim

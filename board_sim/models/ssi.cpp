// The model of the serial sound interface and the codec. The interface clocks frames
// of two 32-bit slots at the rate its configuration derives from the external audio clock;
// each handed-over pair of buffers (transmit and receive) carries one frame per two words.
// A hand-over while a pair is in progress is queued; when a pair ends with none queued the
// transmitter underflows, the interface stops, and once idle the driver reports it.
// The interface reaches the codec only through the pins the pin table gave it: the audio
// clock input P400, bit clock P403 and word select P404 (without all three no frame moves),
// transmit data P405 and receive data P406 (without one, that direction carries zeros). The
// word select is given to the pin trace as its frames are clocked: low from each frame's start
// (the left slot), high from its middle (the right slot).
//
// Contexts: the driver operations and interrupt handlers from the firmware's execution context;
// the rest from host code of the board (models.h) and from the model's scheduled events.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board_sim/models/models.h"
#include "board_sim/runner/runner.h"
#include "driver_callbacks.h"
#include "driver_steps.h"
#include "korva/codec_word.h"
#include "pin_trace.h"
#include "pins.h"

namespace board_sim {
namespace models {
namespace {

struct Pair {
    const std::int32_t* tx = nullptr;
    std::int32_t* rx = nullptr;
    std::uint32_t frames = 0;
};

enum class Stream { closed, idle, running, stopping };

struct Ssi {
    ssi_instance_ctrl_t* ctrl = nullptr;
    i2s_cfg_t const* cfg = nullptr;
    bool fail_open = false;
    std::vector<ns_t> writeread_faults;  // times, ascending; each fails one hand-over
    Stream state = Stream::closed;
    bool clocked = false;         // master mode: the interface drives the frame clock
    bool tx_wired = false;        // the transmit data pin reaches the codec
    bool rx_wired = false;        // the receive data pin reaches the codec
    std::uint64_t frame_num = 0;  // frame period numerator (ns x audio clock)
    std::uint64_t frame_den = 1;  // audio clock
    unsigned pcm_bits = 24;
    ns_t stream_start = 0;            // time of frame 0 of the running stream
    std::uint64_t stream_frames = 0;  // frames since the stream started
    Pair current;
    std::uint64_t current_first = 0;  // stream frame of the current pair's first frame
    std::uint32_t current_done = 0;   // frames of the current pair already clocked
    ns_t current_end = 0;             // when the current pair's last frame ends
    Pair next;
    bool has_next = false;
    std::uint64_t generation = 0;  // invalidates scheduled events of an earlier stream
    // Frames clocked since the first start: each frame goes out and comes in at once.
    std::uint64_t frames = 0;
    bool tx_empty = false;
    bool rx_full = false;
    bool idle = false;
    std::uint32_t fifo = 0;          // the FIFO register, the transfer channels' fixed end
    ns_t stopped_at = -1;            // when the stream last stopped, -1 while it runs or never ran
    std::vector<std::int32_t> span;  // the frames moving to and from the codec
};

Ssi& ssi() {
    static Ssi s;
    return s;
}

// The simulator's ends of the codec's audio, kept across resets.
struct CodecLine {
    AudioSource source;
    AudioSink sink;
};

CodecLine& codec_line() {
    static CodecLine c;
    return c;
}

// A span of interleaved frames clocked out, then the same frames clocked in (zeros unless the
// source fills them).
void audio_out(std::uint64_t first, std::span<const std::int32_t> interleaved) {
    if (codec_line().sink) {
        codec_line().sink(first, interleaved);
    }
}

void audio_in(std::uint64_t first, std::span<std::int32_t> interleaved) {
    std::fill(interleaved.begin(), interleaved.end(), 0);
    if (codec_line().source) {
        codec_line().source(first, interleaved);
    }
}

ns_t frame_time(std::uint64_t stream_frame) {
    const Ssi& s = ssi();
    return s.stream_start + static_cast<ns_t>(static_cast<unsigned __int128>(stream_frame) *
                                              s.frame_num / s.frame_den);
}

// The word select through stream frames first .. end - 1 of the running stream.
void trace_word_select(std::uint64_t first, std::uint64_t end) {
    const Ssi& s = ssi();
    for (std::uint64_t f = first; f < end; f++) {
        const auto half = [&s](std::uint64_t halves) {
            return s.stream_start + static_cast<ns_t>(static_cast<unsigned __int128>(halves) *
                                                      s.frame_num / (2 * s.frame_den));
        };
        trace_pin(half(2 * f), Pin::ssi_ws, Level::low);
        trace_pin(half(2 * f + 1), Pin::ssi_ws, Level::high);
    }
}

// Clocks the frames of the current pair that have ended by time t: the transmit slots go
// to the codec, the codec's input lands in the receive slots.
void clock_frames_until(ns_t t) {
    Ssi& s = ssi();
    const unsigned shift = 24 - std::min(24u, s.pcm_bits);
    if (t < s.stream_start) {
        return;
    }
    std::uint64_t limit = s.current.frames;  // at the pair's end (most calls): all its frames
    if (t < s.current_end) {
        // Stream frame f has ended by t when frame_time(f + 1) <= t, that is for every f + 1
        // up to ((t - start + 1) x den - 1) / num.
        const auto ended = static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(t - s.stream_start + 1) * s.frame_den - 1) /
            s.frame_num);
        limit = ended > s.current_first
                    ? std::min<std::uint64_t>(s.current.frames, ended - s.current_first)
                    : 0;
    }
    if (s.current_done >= limit) {
        return;
    }
    if (tracing_pins() && pin_trace().frame_clock) {
        trace_word_select(s.current_first + s.current_done, s.current_first + limit);
    }
    // The frames move as one span each way: out to the codec, then in from it.
    const std::size_t words = 2 * static_cast<std::size_t>(limit - s.current_done);
    const std::int32_t* tx = s.current.tx + 2 * std::size_t{s.current_done};
    std::int32_t* rx = s.current.rx + 2 * std::size_t{s.current_done};
    s.span.resize(words);
    // Words carry the sample right-aligned in pcm_bits; the codec works in 24 bits. The
    // firmware's 24-bit words need no shift (the first loops, kept plain so that they are fast).
    if (!s.tx_wired) {
        std::fill(s.span.begin(), s.span.end(), 0);
    } else if (shift == 0) {
        std::transform(tx, tx + words, s.span.begin(), [](std::int32_t w) { return w & 0xFFFFFF; });
    } else {
        std::transform(tx, tx + words, s.span.begin(), [shift](std::int32_t w) {
            return (korva::code_of_word(w) << shift) & 0xFFFFFF;
        });
    }
    audio_out(s.frames, s.span);
    audio_in(s.frames, s.span);
    if (!s.rx_wired) {
        std::fill(rx, rx + words, 0);
    } else if (shift == 0) {
        std::transform(s.span.begin(), s.span.end(), rx,
                       [](std::int32_t w) { return w & 0xFFFFFF; });
    } else {
        std::transform(s.span.begin(), s.span.end(), rx,
                       [shift](std::int32_t w) { return (w >> shift) & 0xFFFFFF; });
    }
    s.frames += limit - s.current_done;
    s.current_done = limit;
}

void schedule_pair_end();

void stop(const char* why) {
    Ssi& s = ssi();
    s.state = Stream::stopping;
    s.has_next = false;
    s.generation++;
    s.stopped_at = runner::now();
    runner::log_event("stream", std::string("stop ") + why);
    // The driver stops the interface and reports once it has gone idle (one frame later).
    std::uint64_t gen = s.generation;
    ns_t period = static_cast<ns_t>(s.frame_num / s.frame_den);
    runner::schedule_at(runner::now() + period, [gen] {
        Ssi& s2 = ssi();
        if (s2.generation != gen || s2.state != Stream::stopping) {
            return;
        }
        s2.state = Stream::idle;
        s2.idle = true;
        runner::raise_event(ELC_EVENT_SSI0_INT);
    });
}

// The frame after the current pair needs data: the queued pair, or else an underflow.
void next_frame_due(std::uint64_t gen) {
    Ssi& s = ssi();
    if (s.generation != gen || s.state != Stream::running) {
        return;
    }
    if (!s.has_next) {
        stop("underflow");
        return;
    }
    s.current_first += s.current.frames;
    s.current = s.next;
    s.current_done = 0;
    s.has_next = false;
    schedule_pair_end();
}

void pair_end(std::uint64_t gen) {
    Ssi& s = ssi();
    if (s.generation != gen || s.state != Stream::running) {
        return;
    }
    clock_frames_until(runner::now());
    s.tx_empty = true;
    s.rx_full = true;
    runner::raise_event(ELC_EVENT_SSI0_TXI);
    runner::raise_event(ELC_EVENT_SSI0_RXI);
    // Scheduled after the interrupts this event makes due have run: a hand-over made in
    // them is in time for the next frame.
    runner::schedule_at(runner::now(), [gen] { next_frame_due(gen); });
}

void schedule_pair_end() {
    Ssi& s = ssi();
    std::uint64_t gen = s.generation;
    s.current_end = frame_time(s.current_first + s.current.frames);
    runner::schedule_at(s.current_end, [gen] { pair_end(gen); });
}

void start(const Pair& pair) {
    Ssi& s = ssi();
    s.state = Stream::running;
    s.generation++;
    s.stream_start = runner::now();
    s.current = pair;
    s.current_first = 0;
    s.current_done = 0;
    s.has_next = false;
    s.stopped_at = -1;
    runner::log_event("stream", "start");
    schedule_pair_end();
}

void callback(i2s_event_t event) {
    driver_call_back(ssi().cfg, event);
}

std::uint32_t divider(ssi_clock_div_t div) {
    switch (div) {
        case SSI_CLOCK_DIV_1:
            return 1;
        case SSI_CLOCK_DIV_2:
            return 2;
        case SSI_CLOCK_DIV_4:
            return 4;
        case SSI_CLOCK_DIV_8:
            return 8;
        case SSI_CLOCK_DIV_16:
            return 16;
        case SSI_CLOCK_DIV_32:
            return 32;
        case SSI_CLOCK_DIV_64:
            return 64;
        case SSI_CLOCK_DIV_128:
            return 128;
        case SSI_CLOCK_DIV_6:
            return 6;
        case SSI_CLOCK_DIV_12:
            return 12;
        case SSI_CLOCK_DIV_24:
            return 24;
        case SSI_CLOCK_DIV_48:
            return 48;
        case SSI_CLOCK_DIV_96:
            return 96;
    }
    return 0;
}

unsigned bits_of(i2s_word_length_t w) {
    switch (w) {
        case I2S_WORD_LENGTH_8_BITS:
            return 8;
        case I2S_WORD_LENGTH_16_BITS:
            return 16;
        case I2S_WORD_LENGTH_24_BITS:
            return 24;
        case I2S_WORD_LENGTH_32_BITS:
            return 32;
    }
    return 0;
}

unsigned bits_of(i2s_pcm_width_t w) {
    switch (w) {
        case I2S_PCM_WIDTH_8_BITS:
            return 8;
        case I2S_PCM_WIDTH_16_BITS:
            return 16;
        case I2S_PCM_WIDTH_18_BITS:
            return 18;
        case I2S_PCM_WIDTH_20_BITS:
            return 20;
        case I2S_PCM_WIDTH_22_BITS:
            return 22;
        case I2S_PCM_WIDTH_24_BITS:
            return 24;
        case I2S_PCM_WIDTH_32_BITS:
            return 32;
    }
    return 0;
}

// Which of the interface's signals reach the codec, from the pin table (the ports model's).
// Only the external audio clock is wired on this board; in slave mode nobody drives the
// frame clock, so the stream would never move.
void wire_pins(Ssi& s, const i2s_cfg_t& cfg, const ssi_extended_cfg_t& ext) {
    auto ssi_pin = [](bsp_io_port_pin_t pin) {
        return pin_has_peripheral(pin, IOPORT_PERIPHERAL_SSI);
    };
    s.clocked = cfg.operating_mode == I2S_MODE_MASTER &&
                ext.audio_clock == SSI_AUDIO_CLOCK_EXTERNAL && ssi_pin(BSP_IO_PORT_04_PIN_00) &&
                ssi_pin(BSP_IO_PORT_04_PIN_03) && ssi_pin(BSP_IO_PORT_04_PIN_04);
    s.tx_wired = ssi_pin(BSP_IO_PORT_04_PIN_05);
    s.rx_wired = ssi_pin(BSP_IO_PORT_04_PIN_06);
}

// Both transfer channels are opened with the interface; the FIFO is their fixed end and
// a block is one frame of two words. False if a channel is missing.
bool open_transfer_channels(Ssi& s, const i2s_cfg_t& cfg) {
    for (transfer_instance_t const* t : {cfg.p_transfer_tx, cfg.p_transfer_rx}) {
        if (t == nullptr || t->p_ctrl == nullptr || t->p_cfg == nullptr) {
            return false;
        }
        t->p_api->open(t->p_ctrl, t->p_cfg);
        transfer_info_t* info = t->p_cfg->p_info;
        if (t == cfg.p_transfer_tx) {
            info->p_dest = &s.fifo;
        } else {
            info->p_src = &s.fifo;
        }
        info->length = 2;
    }
    return true;
}

}  // namespace

void ssi_reset() {
    bool fail = ssi().fail_open;
    auto faults = ssi().writeread_faults;
    ssi() = Ssi{};
    ssi().fail_open = fail;
    ssi().writeread_faults = faults;
    if (pin_trace().frame_clock) {
        trace_pin(0, Pin::ssi_ws, Level::off);
    }
}

ns_t ssi_pins_settled() {
    const Ssi& s = ssi();
    return s.state == Stream::running ? frame_time(s.current_first + s.current_done)
                                      : runner::now();
}

void set_audio(AudioSource source, AudioSink sink) {
    codec_line().source = std::move(source);
    codec_line().sink = std::move(sink);
}

void fail_ssi_open() {
    ssi().fail_open = true;
}

void schedule_ssi_writeread_fault(ns_t t) {
    auto& f = ssi().writeread_faults;
    f.insert(std::upper_bound(f.begin(), f.end(), t), t);
}

void schedule_ssi_stop(ns_t t) {
    runner::schedule_at(t, [] {
        Ssi& s = ssi();
        runner::log_event("fault", "ssi-stop");
        if (s.state == Stream::running) {
            clock_frames_until(runner::now());
            stop("fault");
        }
    });
}

std::uint64_t frames_clocked() {
    return ssi().frames;
}

ns_t stream_stopped_at() {
    return ssi().stopped_at;
}

}  // namespace models
}  // namespace board_sim

namespace runner = board_sim::runner;

using board_sim::models::ssi;

fsp_err_t R_SSI_Open(i2s_ctrl_t* p_ctrl, i2s_cfg_t const* p_cfg) {
    using namespace board_sim::models;
    const runner::DriverCall call;
    auto* ctrl = static_cast<ssi_instance_ctrl_t*>(p_ctrl);
    if (const fsp_err_t err = driver_check_open(ctrl, p_cfg); err != FSP_SUCCESS) {
        return err;
    }
    Ssi& s = ssi();
    if (s.fail_open) {
        runner::log_event("fault", "ssi-open");
        return FSP_ERR_HW_LOCKED;
    }
    const auto* ext = static_cast<const ssi_extended_cfg_t*>(p_cfg->p_extend);
    unsigned word = bits_of(p_cfg->word_length);
    unsigned pcm = bits_of(p_cfg->pcm_width);
    std::uint32_t div = divider(ext->bit_clock_div);
    if (p_cfg->channel != 0 || word == 0 || pcm == 0 || pcm > word || div == 0) {
        return FSP_ERR_INVALID_ARGUMENT;
    }
    wire_pins(s, *p_cfg, *ext);
    // Frame period = 2 slots x word bits x divider / audio clock.
    s.frame_num = static_cast<std::uint64_t>(2 * word * div) * board_sim::kNsPerS;
    s.frame_den = runner::options().audio_clock_hz;
    s.pcm_bits = pcm;
    s.ctrl = ctrl;
    s.cfg = p_cfg;
    s.state = Stream::idle;
    mark_open(ctrl, p_cfg);
    if (!open_transfer_channels(s, *p_cfg)) {
        return FSP_ERR_ASSERTION;
    }
    runner::irq_enable(p_cfg->txi_irq, p_cfg->txi_ipl, ctrl);
    runner::irq_enable(p_cfg->rxi_irq, p_cfg->rxi_ipl, ctrl);
    runner::irq_enable(p_cfg->int_irq, p_cfg->idle_err_ipl, ctrl);
    std::uint64_t rate = s.frame_den * board_sim::kNsPerS / s.frame_num;
    runner::log_event("ssi", std::to_string(rate) + " frames/s" + (s.clocked ? "" : " no-clock"));
    return FSP_SUCCESS;
}

fsp_err_t R_SSI_WriteRead(i2s_ctrl_t* p_ctrl, void const* p_src, void* p_dest, uint32_t bytes) {
    using namespace board_sim::models;
    Ssi& s = ssi();
    // Faults scheduled for this hand-over are decided before time moves on.
    bool fault = !s.writeread_faults.empty() && s.writeread_faults.front() <= runner::now();
    const runner::DriverCall call;
    if (const fsp_err_t err = driver_check_ssi_writeread(p_ctrl, s.ctrl, p_src, p_dest, bytes);
        err != FSP_SUCCESS) {
        return err;
    }
    if (fault) {
        s.writeread_faults.erase(s.writeread_faults.begin());
        runner::log_event("fault", "ssi-writeread");
        return FSP_ERR_UNDERFLOW;
    }
    Pair pair{static_cast<const std::int32_t*>(p_src), static_cast<std::int32_t*>(p_dest),
              bytes / 8};
    if (const fsp_err_t err = driver_check_ssi_queue(s.state == Stream::running && s.has_next,
                                                     s.state == Stream::stopping);
        err != FSP_SUCCESS) {
        return err;
    }
    // The hand-over completes the transfer descriptions: buffer address and frame count.
    transfer_info_t* tx_info = s.cfg->p_transfer_tx->p_cfg->p_info;
    transfer_info_t* rx_info = s.cfg->p_transfer_rx->p_cfg->p_info;
    tx_info->p_src = p_src;
    tx_info->num_blocks = static_cast<std::uint16_t>(pair.frames);
    rx_info->p_dest = p_dest;
    rx_info->num_blocks = static_cast<std::uint16_t>(pair.frames);
    switch (s.state) {
        case Stream::idle:
            if (s.clocked) {
                start(pair);
            }
            return FSP_SUCCESS;
        case Stream::running:
            s.next = pair;
            s.has_next = true;
            return FSP_SUCCESS;
        case Stream::stopping:
        case Stream::closed:
            break;
    }
    return FSP_ERR_NOT_OPEN;
}

void ssi_txi_isr(void) {
    using namespace board_sim::models;
    if (take_request(ssi().ctrl, ssi().tx_empty)) {
        callback(I2S_EVENT_TX_EMPTY);
    }
}

void ssi_rxi_isr(void) {
    using namespace board_sim::models;
    if (take_request(ssi().ctrl, ssi().rx_full)) {
        callback(I2S_EVENT_RX_FULL);
    }
}

void ssi_int_isr(void) {
    using namespace board_sim::models;
    if (take_request(ssi().ctrl, ssi().idle)) {
        callback(I2S_EVENT_IDLE);
    }
}

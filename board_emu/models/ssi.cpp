// The serial sound interface and codec of the emulated board. The machine's codec clock paces
// the stream: one event per 32 frames at 48000 frames/s (exact on average). At each event
// the current pair of buffers is clocked: its transmit words go to the host's output file,
// the host's input file fills its receive words. A pair handed over meanwhile becomes the
// current one at the next event; if none was, the transmitter underflows, the stream stops
// and the driver reports it idle one frame later. A hand-over can be made to fail once (a
// stream fault of the run's script).
#include <initializer_list>

#include "driver_callbacks.h"
#include "driver_checks.h"
#include "emu.h"

namespace {

constexpr uint32_t FRAME_RATE = 48000u;
constexpr uint32_t FRAMES_PER_EVENT = 32u;
// Machine clocks per event, 13333.3: a remainder carried from event to event keeps the
// average exact.
constexpr uint32_t CLOCKS_NUM = EMU_MACHINE_CLOCK_HZ * FRAMES_PER_EVENT;

constexpr uint32_t CHUNK_FRAMES = 1024;

enum class Stream : uint8_t { closed, idle, running, stopping };

struct Pair {
    const int32_t* tx;
    int32_t* rx;
    uint32_t frames;
};

struct Ssi {
    ssi_instance_ctrl_t* ctrl;
    i2s_cfg_t const* cfg;
    Stream state;
    Pair current;
    bool current_done;
    Pair next;
    bool has_next;
    bool tx_empty;
    bool rx_full;
    bool idle;
    uint32_t clock_rem;
    uint64_t frames_out;
    bool fail_handover;
    int in_file;
    int out_file;
    int32_t in_buf[2 * CHUNK_FRAMES];
    uint32_t in_have;
    uint32_t in_pos;
    bool in_end;
    int32_t out_buf[2 * CHUNK_FRAMES];
    uint32_t out_have;
};

Ssi g_emu_ssi __attribute__((section(".emu_bss")));

void callback(i2s_event_t event) {
    driver_call_back(g_emu_ssi.cfg, event);
}

uint32_t next_period(void) {
    Ssi& s = g_emu_ssi;
    uint32_t clocks = (CLOCKS_NUM + s.clock_rem) / FRAME_RATE;
    s.clock_rem = (CLOCKS_NUM + s.clock_rem) % FRAME_RATE;
    return clocks;
}

void start(const Pair& pair) {
    Ssi& s = g_emu_ssi;
    s.state = Stream::running;
    s.current = pair;
    s.current_done = false;
    s.has_next = false;
    s.clock_rem = 0;
    uint32_t first = next_period();
    emu_clock_start(EMU_CLOCK_CODEC, first, next_period());
    emu_log_event(s.frames_out, "stream", "start");
    emu_harness_stream_started();
}

void input_frame(int32_t& left, int32_t& right) {
    Ssi& s = g_emu_ssi;
    if (s.in_pos == s.in_have && !s.in_end) {
        uint32_t got = emu_host_read(s.in_file, s.in_buf, sizeof(s.in_buf));
        s.in_have = got / 8;
        s.in_pos = 0;
        s.in_end = s.in_have == 0;
    }
    if (s.in_pos == s.in_have) {
        left = 0;  // after the end of the input the codec hears silence
        right = 0;
        return;
    }
    // Host frames are left-justified 32-bit words; the codec works in 24 bits.
    left = s.in_buf[2 * s.in_pos] >> 8;
    right = s.in_buf[2 * s.in_pos + 1] >> 8;
    s.in_pos++;
}

void output_frame(int32_t left, int32_t right) {
    Ssi& s = g_emu_ssi;
    // The code is bits 23 .. 0 of the word, sent left-justified to the host.
    s.out_buf[2 * s.out_have] = static_cast<int32_t>(static_cast<uint32_t>(left) << 8);
    s.out_buf[2 * s.out_have + 1] = static_cast<int32_t>(static_cast<uint32_t>(right) << 8);
    s.out_have++;
    if (s.out_have == CHUNK_FRAMES) {
        emu_ssi_flush();
    }
}

void clock_pair(void) {
    Ssi& s = g_emu_ssi;
    for (uint32_t k = 0; k < s.current.frames; k++) {
        output_frame(s.current.tx[2 * k], s.current.tx[2 * k + 1]);
        s.frames_out++;
        int32_t left = 0;
        int32_t right = 0;
        input_frame(left, right);
        s.current.rx[2 * k] = left & 0xFFFFFF;
        s.current.rx[2 * k + 1] = right & 0xFFFFFF;
    }
}

}  // namespace

void emu_ssi_open_files(void) {
    Ssi& s = g_emu_ssi;
    s.in_file = emu_host_open("korva_in.raw", "rb");
    s.out_file = emu_host_open("korva_out.raw", "wb");
}

void emu_ssi_fail_next_handover(void) {
    g_emu_ssi.fail_handover = true;
}

uint64_t emu_ssi_frames(void) {
    return g_emu_ssi.frames_out;
}

void emu_ssi_flush(void) {
    Ssi& s = g_emu_ssi;
    emu_host_write(s.out_file, s.out_buf, s.out_have * 8);
    s.out_have = 0;
}

void emu_codec_clock_isr(void) {
    Ssi& s = g_emu_ssi;
    if (s.state == Stream::stopping) {
        // The interface has gone idle.
        emu_clock_stop(EMU_CLOCK_CODEC);
        s.state = Stream::idle;
        s.idle = true;
        emu_raise_event(ELC_EVENT_SSI0_INT);
        return;
    }
    if (s.state != Stream::running) {
        return;
    }
    emu_clock_set_following(EMU_CLOCK_CODEC, next_period());
    if (s.current_done) {
        if (!s.has_next) {
            // Nothing handed over in time: the transmitter underflows and the stream stops;
            // the driver reports it idle once the interface has stopped, one frame later.
            s.state = Stream::stopping;
            emu_log_event(s.frames_out, "stream", "stop underflow");
            uint32_t frame = (EMU_MACHINE_CLOCK_HZ + FRAME_RATE / 2) / FRAME_RATE;
            emu_clock_start(EMU_CLOCK_CODEC, frame, frame);
            return;
        }
        s.current = s.next;
        s.has_next = false;
        s.current_done = false;
    }
    clock_pair();
    s.current_done = true;
    s.tx_empty = true;
    s.rx_full = true;
    emu_raise_event(ELC_EVENT_SSI0_TXI);
    emu_raise_event(ELC_EVENT_SSI0_RXI);
    emu_harness_codec_event();
}

fsp_err_t R_SSI_Open(i2s_ctrl_t* p_ctrl, i2s_cfg_t const* p_cfg) {
    auto* ctrl = static_cast<ssi_instance_ctrl_t*>(p_ctrl);
    if (const fsp_err_t err = driver_check_open(ctrl, p_cfg); err != FSP_SUCCESS) {
        return err;
    }
    // The model clocks 48000 frames/s of two 32-bit slots carrying 24-bit samples, the rate
    // the board's 12.288 MHz audio clock gives with the bit clock divided by 4.
    const auto* ext = static_cast<const ssi_extended_cfg_t*>(p_cfg->p_extend);
    if (p_cfg->channel != 0 || p_cfg->pcm_width != I2S_PCM_WIDTH_24_BITS ||
        p_cfg->word_length != I2S_WORD_LENGTH_32_BITS || ext->bit_clock_div != SSI_CLOCK_DIV_4 ||
        p_cfg->operating_mode != I2S_MODE_MASTER) {
        return FSP_ERR_INVALID_ARGUMENT;
    }
    for (transfer_instance_t const* t : {p_cfg->p_transfer_tx, p_cfg->p_transfer_rx}) {
        if (t == nullptr || t->p_ctrl == nullptr || t->p_cfg == nullptr) {
            return FSP_ERR_ASSERTION;
        }
        t->p_api->open(t->p_ctrl, t->p_cfg);
        t->p_cfg->p_info->length = 2;
    }
    Ssi& s = g_emu_ssi;
    s.ctrl = ctrl;
    s.cfg = p_cfg;
    s.state = Stream::idle;
    ctrl->open = 1;
    ctrl->p_cfg = p_cfg;
    emu_slot_enable(p_cfg->txi_irq, p_cfg->txi_ipl);
    emu_slot_enable(p_cfg->rxi_irq, p_cfg->rxi_ipl);
    emu_slot_enable(p_cfg->int_irq, p_cfg->idle_err_ipl);
    return FSP_SUCCESS;
}

fsp_err_t R_SSI_WriteRead(i2s_ctrl_t* p_ctrl, void const* p_src, void* p_dest, uint32_t bytes) {
    Ssi& s = g_emu_ssi;
    if (const fsp_err_t err = driver_check_ssi_writeread(p_ctrl, s.ctrl, p_src, p_dest, bytes);
        err != FSP_SUCCESS) {
        return err;
    }
    if (s.fail_handover) {
        s.fail_handover = false;
        emu_log_event(s.frames_out, "fault", "ssi-writeread");
        return FSP_ERR_UNDERFLOW;
    }
    if (const fsp_err_t err = driver_check_ssi_queue(s.state == Stream::running && s.has_next,
                                                     s.state == Stream::stopping);
        err != FSP_SUCCESS) {
        return err;
    }
    Pair pair{static_cast<const int32_t*>(p_src), static_cast<int32_t*>(p_dest), bytes / 8};
    transfer_info_t* tx_info = s.cfg->p_transfer_tx->p_cfg->p_info;
    transfer_info_t* rx_info = s.cfg->p_transfer_rx->p_cfg->p_info;
    switch (s.state) {
        case Stream::idle:
            tx_info->p_src = p_src;
            rx_info->p_dest = p_dest;
            start(pair);
            return FSP_SUCCESS;
        case Stream::running:
            tx_info->p_src = p_src;
            rx_info->p_dest = p_dest;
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
    if (g_emu_ssi.tx_empty) {
        g_emu_ssi.tx_empty = false;
        callback(I2S_EVENT_TX_EMPTY);
    }
}

void ssi_rxi_isr(void) {
    if (g_emu_ssi.rx_full) {
        g_emu_ssi.rx_full = false;
        callback(I2S_EVENT_RX_FULL);
    }
}

void ssi_int_isr(void) {
    if (g_emu_ssi.idle) {
        g_emu_ssi.idle = false;
        callback(I2S_EVENT_IDLE);
    }
}

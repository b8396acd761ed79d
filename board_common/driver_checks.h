// The argument checks every board's drivers make before they act, written once for all of
// them: an Open's checks of its instance and configuration, and those of the console UART's
// transfers and of the sound interface's hand-over (an instance other than the open one, a
// missing buffer, a length the operation cannot take, an operation still in progress). Each
// returns FSP_SUCCESS when the operation may go on, else the error the operation returns, in
// the order the checks are listed.
//
// Contexts: the boards' driver operations (the firmware's context: main loop or interrupt).
#pragma once

#include <cstdint>

#include "platform_api.h"

// An Open: FSP_ERR_ASSERTION without an instance, a configuration or its extension;
// FSP_ERR_ALREADY_OPEN if the instance is open.
template <typename Ctrl, typename Cfg>
fsp_err_t driver_check_open(const Ctrl* ctrl, const Cfg* cfg) {
    if (ctrl == nullptr || cfg == nullptr || cfg->p_extend == nullptr) {
        return FSP_ERR_ASSERTION;
    }
    if (ctrl->open != 0) {
        return FSP_ERR_ALREADY_OPEN;
    }
    return FSP_SUCCESS;
}

// A console transfer (R_SCI_UART_Read, R_SCI_UART_Write) on p_ctrl, where open_ctrl is the
// instance the driver opened (nullptr while none is): FSP_ERR_NOT_OPEN on any other instance;
// FSP_ERR_ASSERTION without a buffer or for a length outside 1 .. max_bytes (the most the
// driver takes at once); FSP_ERR_IN_USE while the previous transfer that way is running.
inline fsp_err_t driver_check_uart_transfer(const void* p_ctrl, const void* open_ctrl,
                                            const void* buffer, uint32_t bytes, uint32_t max_bytes,
                                            bool running) {
    if (p_ctrl == nullptr || p_ctrl != open_ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    if (buffer == nullptr || bytes == 0 || bytes > max_bytes) {
        return FSP_ERR_ASSERTION;
    }
    if (running) {
        return FSP_ERR_IN_USE;
    }
    return FSP_SUCCESS;
}

// A hand-over of the sound interface (R_SSI_WriteRead) on p_ctrl: FSP_ERR_NOT_OPEN on any
// instance but the open one; FSP_ERR_ASSERTION without both buffers or for a length that is
// not a whole number of frames (two 32-bit words each).
inline fsp_err_t driver_check_ssi_writeread(const void* p_ctrl, const void* open_ctrl,
                                            const void* src, const void* dest, uint32_t bytes) {
    if (p_ctrl == nullptr || p_ctrl != open_ctrl) {
        return FSP_ERR_NOT_OPEN;
    }
    if (src == nullptr || dest == nullptr || bytes == 0 || bytes % 8 != 0) {
        return FSP_ERR_ASSERTION;
    }
    return FSP_SUCCESS;
}

// The same hand-over once its arguments have passed and a scripted fault has had its turn:
// FSP_ERR_IN_USE while a pair is already queued behind the running one, FSP_ERR_UNDERFLOW
// while the stream is stopping.
inline fsp_err_t driver_check_ssi_queue(bool pair_queued, bool stopping) {
    if (pair_queued) {
        return FSP_ERR_IN_USE;
    }
    if (stopping) {
        return FSP_ERR_UNDERFLOW;
    }
    return FSP_SUCCESS;
}

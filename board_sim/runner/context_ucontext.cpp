// The firmware's execution context on a host: a stack of its own, switched to and from with
// ucontext. Under AddressSanitizer each switch is announced, so that the sanitizer follows
// the two stacks.
//
// Contexts: see context.h.
#include <ucontext.h>

#include <cstddef>
#include <vector>

#include "context.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define KORVA_ASAN_FIBERS 1
#endif

namespace board_sim::runner {
namespace {

// The firmware's stack: the chip's is 55296 bytes; the host's calls need more.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;

struct Contexts {
    ucontext_t board;
    ucontext_t firmware;
    std::vector<char> stack;
    void (*entry)() = nullptr;
#if defined(KORVA_ASAN_FIBERS)
    void* fake_stack = nullptr;
    const void* board_stack_bottom = nullptr;
    std::size_t board_stack_size = 0;
#endif
};

Contexts g_contexts;

void firmware_start() {
    Contexts& c = g_contexts;
#if defined(KORVA_ASAN_FIBERS)
    __sanitizer_finish_switch_fiber(nullptr, &c.board_stack_bottom, &c.board_stack_size);
#endif
    c.entry();
}

}  // namespace

void context_start(void (*entry)()) {
    Contexts& c = g_contexts;
    c.entry = entry;
    c.stack.resize(kStackBytes);
    getcontext(&c.firmware);
    c.firmware.uc_stack.ss_sp = c.stack.data();
    c.firmware.uc_stack.ss_size = c.stack.size();
    c.firmware.uc_link = nullptr;
    makecontext(&c.firmware, firmware_start, 0);
}

void context_switch_to_firmware() {
    Contexts& c = g_contexts;
#if defined(KORVA_ASAN_FIBERS)
    __sanitizer_start_switch_fiber(&c.fake_stack, c.stack.data(), c.stack.size());
#endif
    swapcontext(&c.board, &c.firmware);
#if defined(KORVA_ASAN_FIBERS)
    __sanitizer_finish_switch_fiber(c.fake_stack, nullptr, nullptr);
#endif
}

void context_yield_to_board() {
    Contexts& c = g_contexts;
#if defined(KORVA_ASAN_FIBERS)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, c.board_stack_bottom, c.board_stack_size);
#endif
    swapcontext(&c.firmware, &c.board);
#if defined(KORVA_ASAN_FIBERS)
    __sanitizer_finish_switch_fiber(fake, &c.board_stack_bottom, &c.board_stack_size);
#endif
}

}  // namespace board_sim::runner

// The firmware's execution context in WebAssembly, where code cannot switch stacks: the
// module is rewritten after linking by binaryen's asyncify pass (wasm-opt --asyncify, see
// board_wasm/CMakeLists.txt), which lets a call chain save its locals and return all the way
// out (unwind), and later be entered again and carried back to where it left (rewind).
//
// The firmware's calls run from korva_context_enter(), which the pass leaves as it is (it calls
// the pass's own functions, and is on its removelist): a yield unwinds the firmware up to it,
// and it returns to the board; the next switch rewinds the firmware from there. So only the
// firmware's own call chains that reach a yield are instrumented, never the board's host code
// that asks for the switch. The
// firmware's frames in linear memory live on a stack of their own (the compiler's stack
// pointer is switched around each entry), so that the board's calls between two switches
// cannot overwrite them.
//
// context_yield() is what the pass treats as the unwind point (it calls asyncify's
// start_unwind itself, so it is not instrumented and runs in full on each entry): entered
// while rewinding, it ends the rewind and returns into the firmware.
//
// Contexts: see context.h. One firmware context per module instance.
#include <cstddef>
#include <cstdint>

#include "context.h"

extern "C" {
// The pass's own functions, called from inside the module (it resolves these imports).
__attribute__((import_module("asyncify"), import_name("start_unwind"))) void asyncify_start_unwind(
    void* data);
__attribute__((import_module("asyncify"), import_name("stop_unwind"))) void asyncify_stop_unwind();
__attribute__((import_module("asyncify"), import_name("start_rewind"))) void asyncify_start_rewind(
    void* data);
__attribute__((import_module("asyncify"), import_name("stop_rewind"))) void asyncify_stop_rewind();
}

namespace {

// The firmware's stack in linear memory (the chip's is 55296 bytes) and the space for the
// locals of its call chain while it is unwound.
constexpr std::size_t kStackBytes = std::size_t{1} << 18;
constexpr std::size_t kSaveBytes = std::size_t{1} << 16;

// The pass's data: where it writes next and where its space ends, then the space.
struct SaveArea {
    std::uint32_t next;
    std::uint32_t end;
    alignas(16) unsigned char bytes[kSaveBytes];
};

alignas(16) unsigned char g_stack[kStackBytes];
SaveArea g_save;
// Read through a volatile pointer, so that the compiler cannot see that the entry never
// returns (it returns each time the firmware's context unwinds).
void (*volatile g_entry)() = nullptr;
bool g_started = false;
bool g_rewinding = false;
std::uintptr_t g_firmware_sp = 0;

std::uintptr_t stack_pointer() {
    std::uintptr_t sp;
    __asm__ volatile(
        ".globaltype __stack_pointer, i32\n"
        "global.get __stack_pointer\n"
        "local.set %0"
        : "=r"(sp));
    return sp;
}

void set_stack_pointer(std::uintptr_t sp) {
    __asm__ volatile(
        "local.get %0\n"
        "global.set __stack_pointer" ::"r"(sp));
}

}  // namespace

// Runs the firmware until it yields: from its entry the first time, else from its last
// yield. Kept out of the pass by name (extern "C"), and out of the firmware's chains.
extern "C" __attribute__((noinline)) void korva_context_enter() {
    const std::uintptr_t board_sp = stack_pointer();
    set_stack_pointer(g_firmware_sp);
    if (g_started) {
        g_rewinding = true;
        asyncify_start_rewind(&g_save);
    }
    g_started = true;
    g_entry();
    asyncify_stop_unwind();
    g_firmware_sp = stack_pointer();
    set_stack_pointer(board_sp);
}

// The unwind point (see above).
extern "C" __attribute__((noinline)) void korva_context_yield() {
    if (g_rewinding) {
        g_rewinding = false;
        asyncify_stop_rewind();
        return;
    }
    g_save.next = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_save.bytes));
    g_save.end =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(g_save.bytes) + kSaveBytes);
    asyncify_start_unwind(&g_save);
}

namespace board_sim::runner {

void context_start(void (*entry)()) {
    g_entry = entry;
    g_firmware_sp = reinterpret_cast<std::uintptr_t>(g_stack) + kStackBytes;
}

void context_switch_to_firmware() {
    korva_context_enter();
}

void context_yield_to_board() {
    korva_context_yield();
}

}  // namespace board_sim::runner

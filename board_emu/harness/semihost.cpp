// The semihosting link to the host: files of the host opened, read and written by the
// emulated board through the debug trap that QEMU serves.
#include <cstring>

#include "emu.h"

namespace {

constexpr int SYS_OPEN = 0x01;
constexpr int SYS_CLOSE = 0x02;
constexpr int SYS_WRITE = 0x05;
constexpr int SYS_READ = 0x06;
constexpr int SYS_EXIT_EXTENDED = 0x20;
constexpr uint32_t ADP_STOPPED_APPLICATION_EXIT = 0x20026u;

int semihost(int op, const void* arg) {
    register int r0 __asm("r0") = op;
    register const void* r1 __asm("r1") = arg;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

// Open modes by their fopen names, in the order of their numbers.
constexpr const char* OPEN_MODES[] = {"r", "rb", "r+", "r+b", "w", "wb", "w+", "w+b"};

}  // namespace

int emu_host_open(const char* path, const char* mode) {
    for (uint32_t m = 0; m < sizeof(OPEN_MODES) / sizeof(OPEN_MODES[0]); m++) {
        if (std::strcmp(OPEN_MODES[m], mode) == 0) {
            const uint32_t args[3] = {reinterpret_cast<uint32_t>(path), m,
                                      static_cast<uint32_t>(std::strlen(path))};
            return semihost(SYS_OPEN, args);
        }
    }
    return -1;
}

uint32_t emu_host_read(int handle, void* dest, uint32_t bytes) {
    if (handle < 0) {
        return 0;
    }
    const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(dest),
                              bytes};
    // The result is the number of bytes not read.
    return bytes - static_cast<uint32_t>(semihost(SYS_READ, args));
}

void emu_host_write(int handle, const void* src, uint32_t bytes) {
    if (handle < 0 || bytes == 0) {
        return;
    }
    const uint32_t args[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(src),
                              bytes};
    semihost(SYS_WRITE, args);
}

void emu_host_close(int handle) {
    if (handle < 0) {
        return;
    }
    const uint32_t args[1] = {static_cast<uint32_t>(handle)};
    semihost(SYS_CLOSE, args);
}

void emu_host_exit(int status) {
    const uint32_t args[2] = {ADP_STOPPED_APPLICATION_EXIT, static_cast<uint32_t>(status)};
    semihost(SYS_EXIT_EXTENDED, args);
    while (true) {
    }
}

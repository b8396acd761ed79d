// The host counterpart of the emulated board's board_emu/checks/libm_check.cpp: the host
// build's sinf and tanf (the board's newlib compiled for the host) at every argument of the
// sample in board_common/libm_sample.h, their results' bits written to the file OUT in the
// same format.
// Usage: libm_dump OUT
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "libm_sample.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: libm_dump OUT\n", stderr);
        return 2;
    }
    std::vector<uint32_t> words;
    libm_sample::for_each_argument([&](libm_sample::Function fn, uint32_t arg) {
        volatile float x = std::bit_cast<float>(arg);
        float y = fn == libm_sample::Function::sinf ? sinf(x) : tanf(x);
        words.push_back(std::bit_cast<uint32_t>(y));
    });
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr || std::fwrite(words.data(), 4, words.size(), out) != words.size() ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "libm_dump: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

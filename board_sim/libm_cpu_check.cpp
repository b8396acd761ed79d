// Start-up check of the simulated board's math library: its newlib code was compiled with the
// host's fused multiply-add instructions so that it rounds where the board's library rounds. A
// host CPU without them stops the program with one line, before anything has been computed.
//
// Contexts: runs once, as a static initialiser of the program, before main.
#include <unistd.h>

#include <cstdio>

extern "C" __attribute__((constructor)) void korva_libm_cpu_check(void) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma")) {
        std::fputs(
            "korva: this CPU has no FMA instructions, which the board's math library needs to "
            "compute as the board does (configure with -DKORVA_HOST_LIBM=ON to use the host's "
            "libm, whose results differ from the board's)\n",
            stderr);
        _exit(70);
    }
}

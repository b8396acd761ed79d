/* The board's math library on an x86-64 host: the program's sinf and tanf, through the build
 * chosen once at start-up (board_sim/libm/paths.h): the FMA build where the CPU has FMA
 * instructions (and the system saves their registers), else the portable build. */
#include "board_sim/libm/paths.h"

#include <stdbool.h>

float sinf(float x);
float tanf(float x);

static bool korva_libm_fma;
/* The portable build until the choice is made, so that a call before it gives the same bits. */
static float (*korva_libm_sinf)(float) = korva_newlib_portable_sinf;
static float (*korva_libm_tanf)(float) = korva_newlib_portable_tanf;

static void korva_libm_choose(void) {
    korva_libm_sinf = korva_libm_fma ? korva_newlib_fma_sinf : korva_newlib_portable_sinf;
    korva_libm_tanf = korva_libm_fma ? korva_newlib_fma_tanf : korva_newlib_portable_tanf;
}

/* Before main, on the one thread there is then. */
__attribute__((constructor)) static void korva_libm_start(void) {
    __builtin_cpu_init();
    korva_libm_fma = __builtin_cpu_supports("fma");
    korva_libm_choose();
}

float sinf(float x) {
    return korva_libm_sinf(x);
}

float tanf(float x) {
    return korva_libm_tanf(x);
}

const char* korva_libm_path(void) {
    return korva_libm_fma ? "fma" : "portable";
}

void korva_libm_use(float (*sinf_fn)(float), float (*tanf_fn)(float)) {
    if (sinf_fn == 0 || tanf_fn == 0) {
        korva_libm_choose();
        return;
    }
    korva_libm_sinf = sinf_fn;
    korva_libm_tanf = tanf_fn;
}

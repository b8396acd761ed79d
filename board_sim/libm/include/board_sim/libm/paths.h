/* The board's math library on an x86-64 host: newlib's sinf and tanf as the board computes
 * them, from two builds of the same patched sources (cmake/newlib_libm.cmake). The FMA build
 * compiles each fmaf of the patch to one FMA instruction; the portable build calls the C
 * library's fmaf. Both round every fmaf once and every other operation on its own, so they give
 * the same bits (libm_exhaustive compares both with the board's fusion at every float). The
 * program's sinf and tanf take the FMA build where the CPU has FMA instructions, chosen once at
 * start-up, else the portable one. On other hosts and in WebAssembly the portable build is
 * sinf and tanf itself and this header does not exist.
 *
 * Contexts: the builds' functions from any context and thread. korva_libm_path from any
 * thread; korva_libm_use from one thread while no other calls sinf or tanf (tests and
 * benchmarks, never the firmware or the simulator). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

float korva_newlib_portable_sinf(float x);
float korva_newlib_portable_tanf(float x);
float korva_newlib_fma_sinf(float x);
float korva_newlib_fma_tanf(float x);

/* The build chosen at start-up: "fma" or "portable". */
const char* korva_libm_path(void);

/* From now on sinf and tanf go through these (a benchmark putting another build beside the
 * board's); korva_libm_use(0, 0) goes back to the build chosen at start-up. */
void korva_libm_use(float (*sinf_fn)(float), float (*tanf_fn)(float));

#ifdef __cplusplus
}
#endif

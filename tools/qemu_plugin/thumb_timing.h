/* The Cortex-M33 timing table of the CPU-load plugin, and the decoder that gives an executed
 * Thumb-2 instruction (Armv8-M Mainline with the single-precision FPU) its class, its cycles
 * and how it leaves the straight line. docs/arm.md states and justifies the table.
 *
 * Pure functions; called by the plugin at translation time and by the host's tests. */
#ifndef KORVA_THUMB_TIMING_H
#define KORVA_THUMB_TIMING_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

enum klass {
    K_ALU,
    K_MUL,
    K_DIV,
    K_LOAD,
    K_STORE,
    K_LDM,
    K_BRANCH,
    K_FP,
    K_FMAC,
    K_VDIV,
    K_VSQRT,
    K_FLOAD,
    K_FSTORE,
    K_VLDM,
    K_COUNT
};

/* The classes' names in the plugin's results. */
extern const char* const KLASS_NAME[K_COUNT];

enum {
    CYC_ALU = 1,
    CYC_MUL = 1,
    CYC_DIV = 12,
    CYC_LOAD = 2,
    CYC_STORE = 1,
    CYC_MULTIPLE_BASE = 1, /* plus one per register */
    CYC_BRANCH = 1,
    CYC_REFILL = 2, /* added to every taken branch */
    CYC_FP = 1,
    CYC_FMAC = 3,
    CYC_VDIV = 14,
    CYC_VSQRT = 14,
    CYC_FLOAD = 2,
    CYC_FSTORE = 1,
    CYC_EXC_ENTRY = 12,
    CYC_EXC_EXIT = 10,
    CYC_FP_STACK = 18, /* lazy stacking of S0-S15 and FPSCR, each way */
    FLASH_WAIT = 3,    /* bound: every taken branch misses the flash cache */
};

enum flow { F_NONE, F_JUMP, F_CALL, F_RETURN };

struct decoded {
    enum klass klass;
    unsigned cycles;
    enum flow flow;
    bool conditional; /* a conditional branch, or a branch inside an IT block */
    bool store;
    int it_count; /* an IT instruction: the number of instructions it makes conditional */
};

/* A 16-bit instruction (hw), or a 32-bit one (hw1 first, then hw2). */
void thumb_decode16(unsigned hw, struct decoded* d);
void thumb_decode32(unsigned hw1, unsigned hw2, struct decoded* d);

#ifdef __cplusplus
}
#endif

#endif

/* The Cortex-M33 timing table and the Thumb-2 decoder of the CPU-load plugin. */
#include "thumb_timing.h"

/* Turns raw Thumb-2 halfwords into a class, a base cycle count and a control-flow kind by running
   mask tests from top to bottom, first match wins. The two entry points share no state and
   overwrite the whole result; the 32-bit one hands FPU encodings to a helper. Each call sees a
   single instruction, so a branch inside an IT block comes back with conditional clear, and the
   refill of a taken branch is not in the cycles. The names are positional and must keep the order
   of enum klass. */
const char* const KLASS_NAME[K_COUNT] = {
    "integer", "multiply", "divide", "load",  "store",    "ldm_stm",   "branch",
    "fpu",     "fpu_mac",  "vdiv",   "vsqrt", "fpu_load", "fpu_store", "fpu_multiple",
};

static unsigned popcount16(unsigned v) {
    return (unsigned)__builtin_popcount(v & 0xFFFFu);
}

/* Starts from a one-cycle ALU result with no flow, so an encoding that matches no test keeps that.
   Load and store branches set only the class; the tail fills in their cycles. */
void thumb_decode16(unsigned hw, struct decoded* d) {
    *d = (struct decoded){0};
    d->klass = K_ALU;
    d->cycles = CYC_ALU;
    if ((hw & 0xFF87u) == 0x4700u || (hw & 0xFF87u) == 0x4687u) { /* BX Rm, MOV PC, Rm */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        /* Rm is bits 6 to 3: BX LR is 0x4770, which gives 14 and so a return. */
        d->flow = ((hw >> 3) & 0xFu) == 14 ? F_RETURN : F_JUMP;
    } else if ((hw & 0xFF87u) == 0x4780u) { /* BLX Rm */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        d->flow = F_CALL;
    } else if ((hw & 0xFF87u) == 0x4487u) { /* ADD PC, Rm */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        d->flow = F_JUMP;
    } else if ((hw & 0xF000u) == 0xD000u && ((hw >> 8) & 0xFu) < 14) { /* B<cond> */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        d->flow = F_JUMP;
        d->conditional = true;
    } else if ((hw & 0xF800u) == 0xE000u) { /* B */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        d->flow = F_JUMP;
    } else if ((hw & 0xF500u) == 0xB100u) { /* CBZ, CBNZ */
        d->klass = K_BRANCH;
        d->cycles = CYC_BRANCH;
        d->flow = F_JUMP;
        d->conditional = true;
    } else if ((hw & 0xFF00u) == 0xBF00u && (hw & 0xFu) != 0) { /* IT */
        unsigned mask = hw & 0xFu;
        /* The lowest set bit ends the block: 0xBF08 has mask 8, so 4 - 3 = 1 instruction; mask 4
           gives 2. */
        d->it_count = 4 - __builtin_ctz(mask);
    } else if ((hw & 0xFE00u) == 0xB400u) { /* PUSH */
        d->klass = K_LDM;
        /* Bit 8 is LR and counts as a ninth register: PUSH {r4, lr} is 0xB510, two bits, 3 cycles. */
        d->cycles = CYC_MULTIPLE_BASE + popcount16(hw & 0x1FFu);
        d->store = true;
    } else if ((hw & 0xFE00u) == 0xBC00u) { /* POP */
        d->klass = K_LDM;
        d->cycles = CYC_MULTIPLE_BASE + popcount16(hw & 0x1FFu);
        /* Bit 8 here loads PC, which makes the pop a return. */
        if ((hw & 0x100u) != 0) {
            d->flow = F_RETURN;
        }
    } else if ((hw & 0xF000u) == 0xC000u) { /* LDM, STM */
        d->klass = K_LDM;
        d->cycles = CYC_MULTIPLE_BASE + popcount16(hw & 0xFFu);
        d->store = (hw & 0x800u) == 0;
    } else if ((hw & 0xF800u) == 0x4800u) { /* LDR literal */
        d->klass = K_LOAD;
    } else if ((hw & 0xF000u) == 0x5000u) { /* register offset */
        /* Opcodes 0 to 2 are STR, STRH and STRB. Bit 11 can't decide this, since LDRSB (opcode 3)
           has it clear. */
        d->klass = ((hw >> 9) & 7u) < 3 ? K_STORE : K_LOAD;
    } else if ((hw & 0xE000u) == 0x6000u || (hw & 0xF000u) == 0x8000u ||
               (hw & 0xF000u) == 0x9000u) { /* immediate offset, halfword, SP-relative */
        d->klass = (hw & 0x800u) != 0 ? K_LOAD : K_STORE;
    } else if ((hw & 0xFFC0u) == 0x4340u) { /* MULS */
        d->klass = K_MUL;
        d->cycles = CYC_MUL;
    }
    if (d->klass == K_LOAD) {
        d->cycles = CYC_LOAD;
    } else if (d->klass == K_STORE) {
        d->cycles = CYC_STORE;
        d->store = true;
    }
}

/* Refines the class of an instruction thumb_decode32 has already matched as coprocessor 10 or 11;
   whatever returns early or matches nothing keeps the one-cycle K_FP. */
static void decode_fp(unsigned hw1, unsigned hw2, struct decoded* d) {
    d->klass = K_FP;
    d->cycles = CYC_FP;
    if ((hw1 & 0xFE00u) == 0xEC00u) { /* load/store, 64-bit transfers */
        /* Must come before the addressing bits are read: with P and W clear this would pass for a
           VLDM. */
        if ((hw1 & 0xFFE0u) == 0xEC40u) {
            return; /* VMOV of two core registers */
        }
        bool pre = (hw1 & 0x100u) != 0;
        bool writeback = (hw1 & 0x20u) != 0;
        bool load = (hw1 & 0x10u) != 0;
        if (pre && !writeback) { /* VLDR, VSTR */
            d->klass = load ? K_FLOAD : K_FSTORE;
            d->cycles = load ? CYC_FLOAD : CYC_FSTORE;
        } else { /* VLDM, VSTM, VPUSH, VPOP: imm8 counts words */
            d->klass = K_VLDM;
            /* VPUSH {s16-s31} has imm8 = 16, so 17 cycles; {d8-d15} is also 16 words and costs the
               same. */
            d->cycles = CYC_MULTIPLE_BASE + (hw2 & 0xFFu);
        }
        d->store = !load;
        return;
    }
    if ((hw1 & 0xFF00u) != 0xEE00u || (hw2 & 0x10u) != 0) {
        return; /* VMOV between core and FPU registers, VMRS, VMSR, Armv8 additions */
    }
    /* These are opcode bits 23, 21 and 20 of the whole instruction; bit 22 is skipped because it
       extends the destination register number. */
    unsigned b23 = (hw1 >> 7) & 1u;
    unsigned b21 = (hw1 >> 5) & 1u;
    unsigned b20 = (hw1 >> 4) & 1u;
    if (b23 == 0) {
        if (b21 == 0) { /* VMLA, VMLS, VNMLA, VNMLS */
            d->klass = K_FMAC;
            d->cycles = CYC_FMAC;
        }
        return; /* VMUL, VNMUL, VADD, VSUB */
    }
    if (b21 == 0 && b20 == 0) {
        d->klass = K_VDIV;
        d->cycles = CYC_VDIV;
    } else if (b21 != b20) { /* VFMA, VFMS, VFNMA, VFNMS */
        d->klass = K_FMAC;
        d->cycles = CYC_FMAC;
    } else if ((hw1 & 0xFu) == 1u && ((hw2 >> 6) & 3u) == 3u) {
        d->klass = K_VSQRT;
        d->cycles = CYC_VSQRT;
    }
}

void thumb_decode32(unsigned hw1, unsigned hw2, struct decoded* d) {
    *d = (struct decoded){0};
    d->klass = K_ALU;
    d->cycles = CYC_ALU;
    if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u) != 0) { /* branches, control */
        /* Keeps bits 15, 14 and 12, dropping bits 13 and 11, which hold branch offset bits in BL
           and B.W. */
        unsigned kind = hw2 & 0xD000u;
        if (kind == 0xD000u) {
            d->klass = K_BRANCH;
            d->cycles = CYC_BRANCH;
            d->flow = F_CALL;
        } else if (kind == 0x9000u) {
            d->klass = K_BRANCH;
            d->cycles = CYC_BRANCH;
            d->flow = F_JUMP;
        } else if (kind == 0x8000u && ((hw1 >> 6) & 0xEu) != 0xEu) {
            d->klass = K_BRANCH;
            d->cycles = CYC_BRANCH;
            d->flow = F_JUMP;
            d->conditional = true;
        }
    } else if ((hw1 & 0xFE40u) == 0xE800u) { /* LDM, STM */
        bool load = (hw1 & 0x10u) != 0;
        d->klass = K_LDM;
        d->cycles = CYC_MULTIPLE_BASE + popcount16(hw2);
        d->store = !load;
        if (load && (hw2 & 0x8000u) != 0) {
            /* Loading PC from the SP base is a function epilogue: POP.W {r4-r11, pc} is 0xE8BD
               0x8FF0, nine registers, 10 cycles, a return. */
            d->flow = (hw1 & 0xFu) == 13 ? F_RETURN : F_JUMP;
        }
    } else if ((hw1 & 0xFFF0u) == 0xE8D0u && (hw2 & 0xFFE0u) == 0xF000u) { /* TBB, TBH */
        d->klass = K_BRANCH;
        d->cycles = CYC_LOAD + CYC_BRANCH;
        d->flow = F_JUMP;
    } else if ((hw1 & 0xFE40u) == 0xE840u) { /* LDRD, STRD, exclusives */
        d->klass = K_LDM;
        d->cycles = CYC_MULTIPLE_BASE + 2;
        d->store = (hw1 & 0x10u) == 0;
    } else if ((hw1 & 0xEC00u) == 0xEC00u && ((hw2 >> 9) & 7u) == 5u) { /* FPU */
        decode_fp(hw1, hw2, d);
    } else if ((hw1 & 0xFE00u) == 0xF800u) { /* load/store single */
        if ((hw1 & 0x10u) != 0) {
            d->klass = K_LOAD;
            d->cycles = CYC_LOAD;
            if ((hw2 >> 12) == 15u && (hw1 & 0xF00u) != 0x900u) { /* LDR PC */
                d->flow = (hw1 & 0xFu) == 13 ? F_RETURN : F_JUMP;
            }
        } else {
            d->klass = K_STORE;
            d->cycles = CYC_STORE;
            d->store = true;
        }
    } else if ((hw1 & 0xFF80u) == 0xFB00u) { /* MUL, MLA, MLS, 16x16 */
        d->klass = K_MUL;
        d->cycles = CYC_MUL;
    } else if ((hw1 & 0xFF80u) == 0xFB80u) { /* long multiply, SDIV, UDIV */
        unsigned op1 = (hw1 >> 4) & 7u;
        /* SDIV has op1 = 1 and UDIV 3; every divide is charged the same fixed CYC_DIV, whatever
           its operands. */
        bool divide = (op1 == 1u || op1 == 3u) && ((hw2 >> 4) & 0xFu) == 0xFu;
        d->klass = divide ? K_DIV : K_MUL;
        d->cycles = divide ? CYC_DIV : CYC_MUL;
    }
}

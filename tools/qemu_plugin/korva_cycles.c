/* korva_cycles: a QEMU TCG plugin that measures the firmware's CPU load per 128-sample block
 * on the emulated Cortex-M33, in instructions and in estimated core cycles.
 *
 * Every executed instruction is counted in a class (integer, multiply, divide, load, store,
 * load/store multiple, branch, FPU, FPU multiply-accumulate, VDIV, VSQRT, FPU load/store,
 * FPU load/store multiple) and weighted with the Cortex-M33 timing table of docs/arm.md;
 * taken branches add the pipeline refill, exceptions their entry, exit and lazy FPU
 * stacking. Instructions inside the software double-precision routines are counted apart.
 *
 * Attribution. The main loop's passes are cut at each call of korva_input_index_diff (the
 * first thing a pass does). A pass that runs a block (calls an effect, or stores into the
 * output ring from hal_entry: the Thru copy) starts a new block; a block's cost is every
 * instruction of the interrupt handlers until the next block starts, plus the main-loop
 * instructions of every pass in that time that did work (ran the block or wrote to the
 * console). Passes that only polled (the loop waiting for input) are idle and not counted.
 * A block has console output if one of its passes wrote to the console or a transmit handler
 * of the console ("console" entries) ran in it; worst and mean are kept for all blocks and for
 * the blocks without console output.
 * Handler instructions are told apart by following exception entries (a translation block
 * starting at a vector's handler) and their calls and returns down to the exception return.
 * The handlers of the machine's own peripheral lines ("model" entries) stand for hardware
 * (the codec's serial interface and its transfer unit, the line of the UART): their
 * instructions are not counted at all.
 *
 * Arguments: syms=FILE (addresses, written by tools/bench_emulated.py), out=FILE (results).
 * Runs single-threaded (one vCPU, TCG in one thread); the callbacks keep plain globals. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"
#include "thumb_timing.h"

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

/* ---- Symbols --------------------------------------------------------------------------- */

enum { MAX_IRQ = 64, MAX_SOFT = 64, MODES = 10 };

struct range {
    uint64_t start;
    uint64_t end;
};

static uint64_t g_pass_addr;
static uint64_t g_write_addr;
static uint64_t g_mode_addr[MODES];
static uint64_t g_irq_addr[MAX_IRQ];
static int g_irq_count;
static uint64_t g_model_addr[MAX_IRQ];
static int g_model_count;
static uint64_t g_console_addr[MAX_IRQ];
static int g_console_count;
static struct range g_soft_ranges[MAX_SOFT];
static int g_soft_count;
static struct range g_store_code;
static struct range g_ring;
static const char* g_out_path;

static bool in_range(const struct range* r, uint64_t a) {
    return a >= r->start && a < r->end;
}

static bool in_soft(uint64_t a) {
    for (int i = 0; i < g_soft_count; i++) {
        if (in_range(&g_soft_ranges[i], a)) {
            return true;
        }
    }
    return false;
}

static bool is_soft_entry(uint64_t a) {
    for (int i = 0; i < g_soft_count; i++) {
        if (g_soft_ranges[i].start == a) {
            return true;
        }
    }
    return false;
}

static bool is_irq_entry(uint64_t a) {
    for (int i = 0; i < g_irq_count; i++) {
        if (g_irq_addr[i] == a) {
            return true;
        }
    }
    return false;
}

static bool is_model_entry(uint64_t a) {
    for (int i = 0; i < g_model_count; i++) {
        if (g_model_addr[i] == a) {
            return true;
        }
    }
    return false;
}

static bool is_console_entry(uint64_t a) {
    for (int i = 0; i < g_console_count; i++) {
        if (g_console_addr[i] == a) {
            return true;
        }
    }
    return false;
}

static bool read_syms(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) {
        fprintf(stderr, "korva_cycles: cannot read %s\n", path);
        return false;
    }
    char kind[16];
    unsigned long long a = 0;
    unsigned long long b = 0;
    while (fscanf(f, "%15s %llx", kind, &a) == 2) {
        if (strcmp(kind, "pass") == 0) {
            g_pass_addr = a;
        } else if (strcmp(kind, "write") == 0) {
            g_write_addr = a;
        } else if (strcmp(kind, "mode") == 0 && fscanf(f, "%llx", &b) == 1 && a < MODES) {
            g_mode_addr[a] = b;
        } else if (strcmp(kind, "irq") == 0 && g_irq_count < MAX_IRQ) {
            g_irq_addr[g_irq_count++] = a;
        } else if (strcmp(kind, "model") == 0 && g_model_count < MAX_IRQ) {
            g_model_addr[g_model_count++] = a;
        } else if (strcmp(kind, "console") == 0 && g_console_count < MAX_IRQ) {
            g_console_addr[g_console_count++] = a;
        } else if (strcmp(kind, "soft") == 0 && fscanf(f, "%llx", &b) == 1 &&
                   g_soft_count < MAX_SOFT) {
            g_soft_ranges[g_soft_count++] = (struct range){a, a + b};
        } else if (strcmp(kind, "store_code") == 0 && fscanf(f, "%llx", &b) == 1) {
            g_store_code = (struct range){a, a + b};
        } else if (strcmp(kind, "ring") == 0 && fscanf(f, "%llx", &b) == 1) {
            g_ring = (struct range){a, a + b};
        }
    }
    fclose(f);
    if (g_pass_addr == 0 || g_irq_count == 0 || g_ring.end == 0) {
        fprintf(stderr, "korva_cycles: %s lacks the pass, irq or ring entries\n", path);
        return false;
    }
    return true;
}

/* ---- Counting -------------------------------------------------------------------------- */

struct tally {
    uint64_t count[K_COUNT];
    uint64_t cycles;
    uint64_t soft;
    uint64_t taken;
    uint64_t exceptions;
    uint64_t soft_calls;
};

static uint64_t tally_insns(const struct tally* t) {
    uint64_t n = 0;
    for (int k = 0; k < K_COUNT; k++) {
        n += t->count[k];
    }
    return n;
}

static void tally_add(struct tally* to, const struct tally* from) {
    for (int k = 0; k < K_COUNT; k++) {
        to->count[k] += from->count[k];
    }
    to->cycles += from->cycles;
    to->soft += from->soft;
    to->taken += from->taken;
    to->exceptions += from->exceptions;
    to->soft_calls += from->soft_calls;
}

/* Updated inline by every executed instruction. */
static uint64_t g_count[K_COUNT];
static uint64_t g_cycles;
static uint64_t g_soft;

struct tb_info {
    uint64_t pc;
    uint64_t end;
    enum flow flow;
    bool conditional;
    bool irq_entry;
    bool model_entry;
    bool pass;
    bool write;
    bool soft_entry;
    bool console_entry;
    int mode; /* 1 .. 9: the entry of that mode's effect; 0 otherwise */
};

struct pass {
    struct tally main;
    struct tally irq;
    bool block;
    int mode;
    bool console;     /* the main loop wrote to the console */
    bool console_irq; /* a transmit handler of the console ran */
};

struct mode_stats {
    uint64_t blocks;
    uint64_t insn_max;
    uint64_t insn_sum;
    uint64_t cyc_max;
    uint64_t cyc_sum;
    uint64_t bound_max;
    uint64_t bound_sum;
    uint64_t quiet_blocks; /* blocks without console output */
    uint64_t quiet_insn_max;
    uint64_t quiet_insn_sum;
    uint64_t quiet_cyc_max;
    uint64_t quiet_cyc_sum;
    struct tally sum;
};

enum { MAX_FRAMES = 16 };

static struct {
    uint64_t snap_count[K_COUNT];
    uint64_t snap_cycles;
    uint64_t snap_soft;
    const struct tb_info* prev;
    int frames;
    int depth[MAX_FRAMES];
    bool fp_used[MAX_FRAMES];
    bool model[MAX_FRAMES];
    struct tally discard;
    bool started;
    struct pass pass;
    bool block_open;
    int block_mode;
    bool block_console;
    struct tally block;
    struct mode_stats modes[MODES];
    uint64_t passes;
    uint64_t idle_passes;
    uint64_t resyncs;
} g;

static struct tally* bucket(void) {
    if (g.frames == 0) {
        return &g.pass.main;
    }
    return g.model[g.frames - 1] ? &g.discard : &g.pass.irq;
}

static void close_block(void) {
    if (!g.block_open) {
        return;
    }
    struct mode_stats* m = &g.modes[g.block_mode];
    uint64_t insns = tally_insns(&g.block);
    uint64_t cycles = g.block.cycles;
    uint64_t bound = cycles + g.block.taken * FLASH_WAIT;
    m->blocks++;
    m->insn_sum += insns;
    m->cyc_sum += cycles;
    m->bound_sum += bound;
    m->insn_max = insns > m->insn_max ? insns : m->insn_max;
    m->cyc_max = cycles > m->cyc_max ? cycles : m->cyc_max;
    m->bound_max = bound > m->bound_max ? bound : m->bound_max;
    if (!g.block_console) {
        m->quiet_blocks++;
        m->quiet_insn_sum += insns;
        m->quiet_cyc_sum += cycles;
        m->quiet_insn_max = insns > m->quiet_insn_max ? insns : m->quiet_insn_max;
        m->quiet_cyc_max = cycles > m->quiet_cyc_max ? cycles : m->quiet_cyc_max;
    }
    tally_add(&m->sum, &g.block);
}

static void close_pass(void) {
    struct pass* p = &g.pass;
    if (g.started) {
        g.passes++;
        if (p->block) {
            close_block();
            g.block_open = true;
            g.block_mode = p->mode;
            g.block_console = false;
            memset(&g.block, 0, sizeof(g.block));
        }
        if (g.block_open) {
            g.block_console = g.block_console || p->console || p->console_irq;
            tally_add(&g.block, &p->irq);
            if (p->block || p->console) {
                tally_add(&g.block, &p->main);
            } else {
                g.idle_passes++;
            }
        }
    }
    g.started = true;
    memset(p, 0, sizeof(*p));
}

/* The instructions since the last translation block start belong to the context that ran
 * them; account them there. */
static void account(void) {
    struct tally* t = bucket();
    bool fp = false;
    for (int k = 0; k < K_COUNT; k++) {
        uint64_t delta = g_count[k] - g.snap_count[k];
        t->count[k] += delta;
        g.snap_count[k] = g_count[k];
        if (delta != 0 && k >= K_FP) {
            fp = true;
        }
    }
    t->cycles += g_cycles - g.snap_cycles;
    t->soft += g_soft - g.snap_soft;
    g.snap_cycles = g_cycles;
    g.snap_soft = g_soft;
    if (fp && g.frames > 0 && !g.fp_used[g.frames - 1]) {
        g.fp_used[g.frames - 1] = true;
        t->cycles += CYC_FP_STACK;
    }
}

static void tb_exec(unsigned int vcpu, void* udata) {
    (void)vcpu;
    const struct tb_info* tb = udata;
    account();
    const struct tb_info* prev = g.prev;
    if (prev != NULL && prev->flow != F_NONE && tb->pc != prev->end) {
        /* Left other than by falling through: the branch was taken, unless an exception came
         * right after a conditional branch that was not. */
        bool taken = !((tb->irq_entry || tb->model_entry) && prev->conditional);
        if (taken) {
            struct tally* t = bucket();
            t->cycles += CYC_REFILL;
            t->taken++;
            if (g.frames > 0) {
                int f = g.frames - 1;
                if (prev->flow == F_CALL) {
                    g.depth[f]++;
                } else if (prev->flow == F_RETURN) {
                    if (g.depth[f] == 0) { /* the exception return */
                        t->cycles += CYC_EXC_EXIT + (g.fp_used[f] ? CYC_FP_STACK : 0);
                        g.frames--;
                    } else {
                        g.depth[f]--;
                    }
                }
            }
        }
    }
    if (tb->pass) {
        if (g.frames != 0) {
            g.resyncs++; /* only the main loop calls it: the handler tracking lost a return */
            g.frames = 0;
        }
        close_pass();
    }
    if ((tb->irq_entry || tb->model_entry) && g.frames < MAX_FRAMES) {
        g.frames++;
        g.depth[g.frames - 1] = 0;
        g.fp_used[g.frames - 1] = false;
        g.model[g.frames - 1] = tb->model_entry;
        bucket()->cycles += CYC_EXC_ENTRY;
        bucket()->exceptions++;
    }
    if (g.frames == 0) {
        if (tb->mode > 0) {
            g.pass.block = true;
            g.pass.mode = tb->mode;
        }
        if (tb->write) {
            g.pass.console = true;
        }
    }
    if (tb->soft_entry) {
        bucket()->soft_calls++;
    }
    if (tb->console_entry) {
        g.pass.console_irq = true;
    }
    g.prev = tb;
}

static void ring_store(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr, void* udata) {
    (void)vcpu;
    (void)info;
    (void)udata;
    if (g.frames == 0 && in_range(&g_ring, vaddr)) {
        g.pass.block = true; /* the Thru copy: mode 0 unless an effect was called */
    }
}

static void tb_trans(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
    (void)id;
    size_t n = qemu_plugin_tb_n_insns(tb);
    struct tb_info* info = calloc(1, sizeof(*info));
    if (info == NULL) {
        return;
    }
    info->pc = qemu_plugin_tb_vaddr(tb);
    info->irq_entry = is_irq_entry(info->pc);
    info->model_entry = is_model_entry(info->pc);
    info->pass = info->pc == g_pass_addr;
    info->write = g_write_addr != 0 && info->pc == g_write_addr;
    info->soft_entry = is_soft_entry(info->pc);
    info->console_entry = is_console_entry(info->pc);
    for (int m = 1; m < MODES; m++) {
        if (g_mode_addr[m] != 0 && g_mode_addr[m] == info->pc) {
            info->mode = m;
        }
    }
    int it_left = 0;
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        const uint8_t* bytes = qemu_plugin_insn_data(insn);
        size_t size = qemu_plugin_insn_size(insn);
        uint64_t vaddr = qemu_plugin_insn_vaddr(insn);
        struct decoded d = {0};
        unsigned hw1 = (unsigned)bytes[0] | ((unsigned)bytes[1] << 8);
        if (size == 4) {
            unsigned hw2 = (unsigned)bytes[2] | ((unsigned)bytes[3] << 8);
            thumb_decode32(hw1, hw2, &d);
        } else {
            thumb_decode16(hw1, &d);
        }
        bool in_it = it_left > 0;
        if (in_it) {
            it_left--;
        }
        if (d.it_count > 0) {
            it_left = d.it_count;
        }
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                   &g_count[d.klass], 1);
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &g_cycles,
                                                   d.cycles);
        if (in_soft(vaddr)) {
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &g_soft,
                                                       1);
        }
        if (d.store && in_range(&g_store_code, vaddr)) {
            qemu_plugin_register_vcpu_mem_cb(insn, ring_store, QEMU_PLUGIN_CB_NO_REGS,
                                             QEMU_PLUGIN_MEM_W, NULL);
        }
        info->end = vaddr + size;
        if (i + 1 == n) {
            info->flow = d.flow;
            info->conditional = d.conditional || (in_it && d.flow != F_NONE);
        }
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, tb_exec, QEMU_PLUGIN_CB_NO_REGS, info);
}

static void write_results(qemu_plugin_id_t id, void* udata) {
    (void)id;
    (void)udata;
    FILE* f = fopen(g_out_path, "w");
    if (f == NULL) {
        fprintf(stderr, "korva_cycles: cannot write %s\n", g_out_path);
        return;
    }
    fprintf(f, "passes %llu idle %llu resyncs %llu\n", (unsigned long long)g.passes,
            (unsigned long long)g.idle_passes, (unsigned long long)g.resyncs);
    for (int m = 0; m < MODES; m++) {
        const struct mode_stats* s = &g.modes[m];
        fprintf(f,
                "mode %d blocks %llu insn_max %llu insn_sum %llu cyc_max %llu cyc_sum %llu "
                "bound_max %llu bound_sum %llu taken %llu exceptions %llu soft %llu "
                "soft_calls %llu quiet_blocks %llu quiet_insn_max %llu quiet_insn_sum %llu "
                "quiet_cyc_max %llu quiet_cyc_sum %llu",
                m, (unsigned long long)s->blocks, (unsigned long long)s->insn_max,
                (unsigned long long)s->insn_sum, (unsigned long long)s->cyc_max,
                (unsigned long long)s->cyc_sum, (unsigned long long)s->bound_max,
                (unsigned long long)s->bound_sum, (unsigned long long)s->sum.taken,
                (unsigned long long)s->sum.exceptions, (unsigned long long)s->sum.soft,
                (unsigned long long)s->sum.soft_calls, (unsigned long long)s->quiet_blocks,
                (unsigned long long)s->quiet_insn_max, (unsigned long long)s->quiet_insn_sum,
                (unsigned long long)s->quiet_cyc_max, (unsigned long long)s->quiet_cyc_sum);
        for (int k = 0; k < K_COUNT; k++) {
            fprintf(f, " %s=%llu", KLASS_NAME[k], (unsigned long long)s->sum.count[k]);
        }
        fprintf(f, "\n");
    }
    fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                           char** argv) {
    (void)info;
    const char* syms = NULL;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "syms=", 5) == 0) {
            syms = argv[i] + 5;
        } else if (strncmp(argv[i], "out=", 4) == 0) {
            g_out_path = argv[i] + 4;
        } else {
            fprintf(stderr, "korva_cycles: unknown argument %s (syms=FILE, out=FILE)\n", argv[i]);
            return 1;
        }
    }
    if (syms == NULL || g_out_path == NULL) {
        fprintf(stderr, "korva_cycles: needs syms=FILE and out=FILE\n");
        return 1;
    }
    if (!read_syms(syms)) {
        return 1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, tb_trans);
    qemu_plugin_register_atexit_cb(id, write_results, NULL);
    return 0;
}

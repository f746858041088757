/* recomp.h - the registry of recompiled modules and the run loop's contract
 * with them.
 *
 * A recompiled module describes one executable whose x86 code was turned
 * into C functions: a table of entry points relative to the program's load
 * segment, per-function switches that hand self-modified code back to the
 * interpreter, the code ranges and a bitmap of the translated bytes. Plain C:
 * generated code includes it, and the JIT compiles it into every module.
 */
#ifndef HALVERD_RECOMP_H
#define HALVERD_RECOMP_H

#include "machine/cpu.h"
#include "machine/hle.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0: executed, CS:IP is where execution continues; 1: declined, nothing
 * changed, the interpreter runs the instruction at CS:IP. */
typedef int (*RecFn)(void);

typedef struct {
    uint32_t off;                   /* linear offset from the load base */
    RecFn fn;
} RecEntry;

typedef struct RecModule {
    const char *name;               /* the executable's file name */
    const uint8_t *image;           /* the file as shipped */
    uint32_t image_size;
    const RecEntry *entries;        /* sorted by off */
    uint32_t num_entries;
    uint16_t *load_seg;             /* the module's base_seg */
    uint32_t file_crc;              /* CRC-32 of the whole file */
    uint8_t *disabled;              /* per function: 1 = leave it to the interpreter */
    uint32_t num_funcs;
    const uint32_t (*ranges)[2];    /* per function [first, last + 1) of image offsets */
    const uint8_t *codemap;         /* bit per image byte: part of a recompiled instruction */
    uint32_t image_off;             /* size of the MZ header */
    const uint8_t *load_image;      /* unpacked executable loaded in place of the file, or NULL */
    uint32_t load_size;
} RecModule;

/* A file built into the program. */
typedef struct {
    const char *name;
    const RecModule *mod;           /* whose image supplies the file, or NULL */
    const uint8_t *data;            /* the file's bytes when mod is NULL */
    uint32_t size;
    const char *markers;            /* ";"-separated data files found next to this version only */
    int dflt;                       /* 1 = the version used where no marker file is present */
} BuiltinFile;

extern const BuiltinFile builtin_files[];
extern const int builtin_count;
extern const RecModule *const catalog_modules[];
extern const int catalog_count;

#define REC_HASH_SLOTS 0x40000u     /* open-addressing slots of the entry table */
#define REC_MARK_BYTES 0x22001u     /* dispatch filter: one bit per linear address */
#define REC_LOADS_MAX 64            /* registered loads with a write watch */
#define REC_REPORTS_MAX 20          /* self-modification messages per load */

extern int rec_enabled;             /* 0: all recompiled code off */
extern uint8_t rec_mark[REC_MARK_BYTES];

/* Stores of generated code into conventional memory below this address
 * test marks here instead of the page's write watch: one bit per byte, set
 * for every translated byte of a registered load and over whole pages that
 * the trace recorder watches. A marked byte takes the accessor's slow path
 * (mem_code_written). A store tests one byte per block of 256 bytes, over
 * the whole address space: fast, when no byte of the block nor the 3 after
 * it is marked and all of them lie below REC_CODE_MARK_END (so a store of
 * up to 4 bytes starting in the block may go to memory in place). */
#define REC_CODE_MARK_END 0xA0000u
#define REC_MARK_BLOCK_SHIFT 8
#define REC_MARK_BLOCKS 0x1100u     /* up to the last byte a segment and offset reach */
typedef struct {
    uint8_t bits[REC_CODE_MARK_END / 8 + 2];
    uint8_t fast[REC_MARK_BLOCKS];
} RecCodeMark;
#ifndef RCMOD_NAMES
extern RecCodeMark rec_code_mark;
#endif

void rec_register_module(const RecModule *m, uint16_t base_seg);
void rec_unregister_range(uint32_t lo, uint32_t hi);
void rec_swap_module(const RecModule *old, const RecModule *m, uint16_t base_seg);
void rec_reset(void);
RecFn rec_lookup(uint32_t lin);
void rec_code_written(uint32_t lin);
void rec_watch_changed(uint32_t lo, uint32_t hi);   /* after trace watch bits over [lo, hi) change */
void rec_marks_clear(void);         /* no byte marked */
#ifndef RCMOD_NAMES
extern uint32_t rec_marks_epoch;    /* counts the changes of the store blocks */
#endif
int rec_in_module(uint32_t lin);    /* lin lies in the code of a registered load */

/* The dispatcher's filter: is some entry registered at lin? */
static inline int rec_marked(uint32_t lin)
{
    return lin < REC_MARK_BYTES * 8u && (rec_mark[lin >> 3] >> (lin & 7)) & 1;
}

/* Nonzero while the run loop must look for recompiled entries or code
 * hooks before interpreting: some entry is registered (and recompiled code
 * is on) or some hook is set. */
extern int rec_dispatch_on;
#ifndef RCMOD_NAMES
extern int rc_hooks_on;
extern uint8_t rc_hook_mark[];
#endif
void rec_dispatch_update(void);

/* A code hook is set at linear address lin. */
#define RC_HOOKED(lin) (rc_hooks_on && (lin) < RC_HOOK_MARK_BYTES * 8u && \
        (rc_hook_mark[(lin) >> 3] >> ((lin) & 7) & 1))

static inline int rec_wanted(uint32_t lin)
{
    return (rec_enabled && rec_marked(lin)) || RC_HOOKED(lin);
}

/* CRC-32 (IEEE, reflected 0xEDB88320) of a whole file. */
uint32_t crc32_ieee(const uint8_t *data, uint32_t size);

const RecModule *catalog_find(const char *basename, const uint8_t *data, uint32_t size);
const RecModule *jit_find(const char *name, const uint8_t *data, uint32_t size, uint32_t crc);
int jit_learning(uint32_t crc);
void jit_relearn(uint32_t crc, uint16_t load_seg, char *text);
void jit_poll(void);

/* Instructions modules compiled at run time left to the interpreter one at
 * a time (their runtime table's cpu_step counts them). */
extern uint64_t rc_fallback_steps;

/* The directory of the running executable, ending in "/", or NULL. */
const char *rc_exe_dir(void);

/* Execution traces. */
extern int trace_enabled;
void trace_module_load(const char *name, uint32_t crc, uint16_t seg, uint32_t size);
void trace_module_unload(uint16_t seg);
void trace_insn(uint16_t cs, uint16_t ip, int kind);
void trace_write(uint32_t lin);
void trace_smc(uint32_t lin);
int trace_loaded(uint32_t crc, uint16_t seg);
void trace_poll(uint64_t now_us);
void trace_flush_all(void);
void trace_reset_modules(void);
void trace_reset_all(void);

#ifdef __cplusplus
}
#endif

#endif

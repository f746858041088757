/* rcrt.h - the runtime that generated code is written against.
 *
 * Generated functions keep the program's machine model: registers, segment
 * registers and flags live in the CPU record (a function that loops keeps
 * a copy of the registers, see RC_SAVE below), memory goes through the
 * accessors, and everything beyond plain arithmetic calls the runtime.
 * Loads, stores, push and pop of conventional memory are short macros that
 * reach it in place (everything else calls the out-of-line accessors); the
 * flag and ALU helpers are called out of line (rc_*): inlined at tens of
 * thousands of call sites they make the compiler slow and the code large.
 * Plain C for the in-memory compiler and the system one.
 */
#ifndef HALVERD_RCRT_H
#define HALVERD_RCRT_H

#ifndef RC_PRELUDE
#include <stddef.h>
#endif

#include "machine/cpu.h"
#include "machine/hle.h"
#include "recomp/recomp.h"
#include "recomp/rcapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(__TINYC__)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define UNLIKELY(x) (x)
#endif

/* The registers and segment registers as the CPU record begins. */
typedef struct {
    Reg32 r[8];
    uint16_t seg[6];
} RcRegs;

/* Beside its copy of the registers, a function keeps for ES, CS, SS and DS
 * (0 to 3) the segment's linear start, its place in memory, and a bound:
 * an access of up to 2 bytes at an offset below it lies in RAM below the
 * video window without wrapping at the segment's end. A store at an offset
 * from slo, below slo + slen (none until known), also finds no code mark
 * in its block: the longest such stretch of the segment. */
typedef struct {
    uint32_t lin[4], lim[4], slo[4], slen[4];
    uint8_t *at[4];
} RcSegs;
#define RC_SEG_SET(s, k, segv, base) ((s).lin[k] = (uint32_t)(segv) << 4, (s).at[k] = (base) + (s).lin[k], \
        (s).lim[k] = (s).lin[k] + 0xFFFF < REC_CODE_MARK_END ? 0xFFFF \
                     : (s).lin[k] < REC_CODE_MARK_END ? REC_CODE_MARK_END - 1 - (s).lin[k] : 0, \
        (s).slo[k] = (s).slen[k] = 0)
/* All four from the segment registers (the RcSegs at rs). */
void rc_segs(void *rs, const uint16_t *seg);

/* One x87 instruction (D8h-DFh, or what an emulator interrupt stands for);
 * for memory forms seg:off is the operand's address. */
void fpu_exec(uint8_t opcode, uint8_t modrm, uint16_t seg, uint16_t off);

void rc_call(uint16_t ret);
void rc_callf(uint16_t ret);
void rc_poll(void);
void rc_hook_call(void);
int rc_code_eq(uint16_t off, const char *bytes, int n);

uint8_t rc_rd8(uint16_t s, uint16_t o);
uint16_t rc_rd16(uint16_t s, uint16_t o);
uint32_t rc_rd32(uint16_t s, uint16_t o);
void rc_wr8(uint16_t s, uint16_t o, uint8_t v);
void rc_wr16(uint16_t s, uint16_t o, uint16_t v);
void rc_wr32(uint16_t s, uint16_t o, uint32_t v);
void rc_push16(uint16_t v);
uint16_t rc_pop16(void);
void rc_push32(uint32_t v);
uint32_t rc_pop32(void);
int rc_cond(int cc);
int rc_CF_(void);
int rc_ZF_(void);
int rc_SF_(void);
int rc_OF_(void);
void rc_SET_CF(int v);
void rc_set_flag(uint32_t f, int v);

#define RC_ALU_DECLARE(W, T) \
    T rc_add##W(T a, T b); T rc_adc##W(T a, T b); T rc_sub##W(T a, T b); T rc_sbb##W(T a, T b); \
    T rc_and##W(T a, T b); T rc_or##W(T a, T b); T rc_xor##W(T a, T b); \
    void rc_cmp##W(T a, T b); void rc_test##W(T a, T b); \
    T rc_inc##W(T a); T rc_dec##W(T a); T rc_neg##W(T a);
RC_ALU_DECLARE(8, uint8_t)
RC_ALU_DECLARE(16, uint16_t)
RC_ALU_DECLARE(32, uint32_t)
#undef RC_ALU_DECLARE

#ifndef RCRT_IMPL
/* Memory: conventional RAM below the video window is reached in place;
 * everything else (the window and above, an offset that wraps at the end of
 * its segment) goes through the out-of-line accessors. A store also goes
 * there when a byte near it is marked in rec_code_mark (translated code,
 * or a page the trace recorder watches), so that a program which rewrites
 * its code is seen at the very byte. Each macro names its locals apart
 * from the others', as they nest; the segment and offset arguments are
 * plain expressions of registers and constants (the slow path evaluates
 * them again), the value is evaluated once, before the address. */
#if defined(__TINYC__)
#define RC_LD16(p) (*(const uint16_t *)(p))
#define RC_LD32(p) (*(const uint32_t *)(p))
#define RC_ST16(p, v) (*(uint16_t *)(p) = (v))
#define RC_ST32(p, v) (*(uint32_t *)(p) = (v))
#else
#define RC_LD16(p) mem_ld16(p)
#define RC_LD32(p) mem_ld32(p)
#define RC_ST16(p, v) mem_st16((p), (v))
#define RC_ST32(p, v) mem_st32((p), (v))
#endif
/* Whether a store of up to 4 bytes at lin may go to memory in place. */
#define RC_FAST_STORE(lin) (rec_code_mark.fast[(lin) >> REC_MARK_BLOCK_SHIFT])

#define rd8(s, o) ({ uint32_t r8l_ = ((uint32_t)(uint16_t)(s) << 4) + (uint16_t)(o); \
        r8l_ < REC_CODE_MARK_END ? mem_base[r8l_] : rc_rd8((s), (o)); })
#define rd16(s, o) ({ uint32_t r16o_ = (uint16_t)(o), r16l_ = ((uint32_t)(uint16_t)(s) << 4) + r16o_; \
        r16l_ < REC_CODE_MARK_END - 1 && r16o_ != 0xFFFF ? RC_LD16(mem_base + r16l_) : rc_rd16((s), r16o_); })
#define rd32(s, o) ({ uint32_t r32o_ = (uint16_t)(o), r32l_ = ((uint32_t)(uint16_t)(s) << 4) + r32o_; \
        r32l_ < REC_CODE_MARK_END - 3 && r32o_ <= 0xFFFC ? RC_LD32(mem_base + r32l_) : rc_rd32((s), r32o_); })
/* The stores wr8c, wr16c and wr32c run the statement after (which may leave
 * the function) once a store went through the accessor: only such a store
 * may have hit translated code. */
#define wr8c(s, o, v, after) ({ uint8_t w8v_ = (v); uint32_t w8l_ = ((uint32_t)(uint16_t)(s) << 4) + (uint16_t)(o); \
        if (RC_FAST_STORE(w8l_)) mem_base[w8l_] = w8v_; \
        else { rc_wr8((s), (o), w8v_); after } })
#define wr16c(s, o, v, after) ({ uint16_t w16v_ = (v); \
        uint32_t w16o_ = (uint16_t)(o), w16l_ = ((uint32_t)(uint16_t)(s) << 4) + w16o_; \
        if (RC_FAST_STORE(w16l_) && w16o_ != 0xFFFF) \
            RC_ST16(mem_base + w16l_, w16v_); \
        else { rc_wr16((s), w16o_, w16v_); after } })
#define wr32c(s, o, v, after) ({ uint32_t w32v_ = (v); \
        uint32_t w32o_ = (uint16_t)(o), w32l_ = ((uint32_t)(uint16_t)(s) << 4) + w32o_; \
        if (RC_FAST_STORE(w32l_) && w32o_ <= 0xFFFC) \
            RC_ST32(mem_base + w32l_, w32v_); \
        else { rc_wr32((s), w32o_, w32v_); after } })
#define wr8(s, o, v) wr8c(s, o, v, )
#define wr16(s, o, v) wr16c(s, o, v, )
#define wr32(s, o, v) wr32c(s, o, v, )
/* The stack through the given SP and SS (a function may keep them in
 * locals, see RC_SAVE below). */
#define RC_PUSH16C(sp, ss, v, after) ({ uint16_t p16v_ = (v); sp = (uint16_t)(sp - 2); wr16c(ss, sp, p16v_, after); })
#define RC_POP16(sp, ss) ({ uint16_t q16v_ = rd16(ss, sp); sp = (uint16_t)(sp + 2); q16v_; })
#define RC_PUSH32C(sp, ss, v, after) ({ uint32_t p32v_ = (v); sp = (uint16_t)(sp - 4); wr32c(ss, sp, p32v_, after); })
#define RC_POP32(sp, ss) ({ uint32_t q32v_ = rd32(ss, sp); sp = (uint16_t)(sp + 4); q32v_; })
#define RC_PUSH16(sp, ss, v) RC_PUSH16C(sp, ss, v, )
#define RC_PUSH32(sp, ss, v) RC_PUSH32C(sp, ss, v, )
#define push16c(v, after) RC_PUSH16C(SP, SS, v, after)
#define push32c(v, after) RC_PUSH32C(SP, SS, v, after)
#define push16(v) RC_PUSH16(SP, SS, v)
#define pop16() RC_POP16(SP, SS)
#define push32(v) RC_PUSH32(SP, SS, v)
#define pop32() RC_POP32(SP, SS)
#define cond rc_cond
#define CF_ rc_CF_
#define ZF_ rc_ZF_
#define SF_ rc_SF_
#define OF_ rc_OF_
#undef SET_CF
#define SET_CF rc_SET_CF
#define set_flag rc_set_flag
#define add8 rc_add8
#define adc8 rc_adc8
#define sub8 rc_sub8
#define sbb8 rc_sbb8
#define and8 rc_and8
#define or8 rc_or8
#define xor8 rc_xor8
#define cmp8 rc_cmp8
#define test8 rc_test8
#define inc8 rc_inc8
#define dec8 rc_dec8
#define neg8 rc_neg8
#define add16 rc_add16
#define adc16 rc_adc16
#define sub16 rc_sub16
#define sbb16 rc_sbb16
#define and16 rc_and16
#define or16 rc_or16
#define xor16 rc_xor16
#define cmp16 rc_cmp16
#define test16 rc_test16
#define inc16 rc_inc16
#define dec16 rc_dec16
#define neg16 rc_neg16
#define add32 rc_add32
#define adc32 rc_adc32
#define sub32 rc_sub32
#define sbb32 rc_sbb32
#define and32 rc_and32
#define or32 rc_or32
#define xor32 rc_xor32
#define cmp32 rc_cmp32
#define test32 rc_test32
#define inc32 rc_inc32
#define dec32 rc_dec32
#define neg32 rc_neg32
#endif

/* Entry hooks: one load in the common case. */
#define RC_HOOK() do { if (UNLIKELY(RC_HOOKED(((uint32_t)CS << 4) + cpu.ip))) rc_hook_call(); } while (0)

/* On backward branches: the periodic host work and interrupt delivery,
 * every few thousand branches (a loop waiting for an interrupt sees it
 * within microseconds). An interrupt that leaves the machine elsewhere ends
 * the function; the dispatcher continues there. */
#define POLL(t) do { \
        if (--poll_counter <= 0) { \
            cpu.ip = (t); \
            rc_poll(); \
            if (cpu.ip != (t) || CS != CSV) return 0; \
        } \
    } while (0)

/* Registers in locals. The in-memory compiler keeps every value in memory,
 * and a register of the CPU record costs two or three instructions where a
 * local costs one: a function that loops without calling out keeps a copy
 * of the registers, rg (rg.r[R_AX].w for AX, rg.seg[S_DS] for DS), loaded
 * on entry. It stores it back (RC_SAVE) and reads it again (RC_LOAD) around
 * everything that runs other code (the runtime, the interpreter, other
 * functions), polls through RC_POLL_RG and returns through RC_RET, which
 * stores first. */
#define RC_SAVE() (*(RcRegs *)&cpu = rg)
#define RC_LOAD() (rg = *(RcRegs *)&cpu, RC_SEGS())

/* The bounds of the copy's segment k, after it was written. */
#define RC_SEG(k) RC_SEG_SET(rs, k, rg.seg[k], mem_base)
#define RC_SEGS() rc_segs(&rs, rg.seg)

/* Memory through the copy's segment k: one bound tested (a 4-byte access
 * two bytes further), and for a store the code marks unless it lies in the
 * stretch known free of them. A store through the accessor may have marked
 * code: the stretches are unknown after it (the marks change nowhere else
 * but in calls out of generated code, after which RC_LOAD renews them). */
#define RC_SLOW_STORE() (rs.slen[0] = rs.slen[1] = rs.slen[2] = rs.slen[3] = 0)
#define RC_FREE(k, o) ((uint32_t)((o) - rs.slo[k]) < rs.slen[k])
#define rd8s(k, o) ({ uint32_t r8o_ = (uint16_t)(o); \
        r8o_ < rs.lim[k] ? rs.at[k][r8o_] : rc_rd8(rg.seg[k], r8o_); })
#define rd16s(k, o) ({ uint32_t r16o_ = (uint16_t)(o); \
        r16o_ < rs.lim[k] ? RC_LD16(rs.at[k] + r16o_) : rc_rd16(rg.seg[k], r16o_); })
#define rd32s(k, o) ({ uint32_t r32o_ = (uint16_t)(o); \
        r32o_ + 2 < rs.lim[k] ? RC_LD32(rs.at[k] + r32o_) : rc_rd32(rg.seg[k], r32o_); })
#define wr8sc(k, o, v, after) ({ uint8_t w8v_ = (v); uint32_t w8o_ = (uint16_t)(o); \
        if (RC_FREE(k, w8o_) || (w8o_ < rs.lim[k] && RC_FAST_STORE(rs.lin[k] + w8o_))) rs.at[k][w8o_] = w8v_; \
        else { rc_wr8(rg.seg[k], w8o_, w8v_); RC_SLOW_STORE(); after } })
#define wr16sc(k, o, v, after) ({ uint16_t w16v_ = (v); uint32_t w16o_ = (uint16_t)(o); \
        if (RC_FREE(k, w16o_) || (w16o_ < rs.lim[k] && RC_FAST_STORE(rs.lin[k] + w16o_))) \
            RC_ST16(rs.at[k] + w16o_, w16v_); \
        else { rc_wr16(rg.seg[k], w16o_, w16v_); RC_SLOW_STORE(); after } })
#define wr32sc(k, o, v, after) ({ uint32_t w32v_ = (v); uint32_t w32o_ = (uint16_t)(o); \
        if (w32o_ + 2 < rs.lim[k] && (RC_FREE(k, w32o_) || RC_FAST_STORE(rs.lin[k] + w32o_))) \
            RC_ST32(rs.at[k] + w32o_, w32v_); \
        else { rc_wr32(rg.seg[k], w32o_, w32v_); RC_SLOW_STORE(); after } })
#define wr8s(k, o, v) wr8sc(k, o, v, )
#define wr16s(k, o, v) wr16sc(k, o, v, )
#define wr32s(k, o, v) wr32sc(k, o, v, )
#define RC_PUSH16SC(sp, v, after) ({ uint16_t p16v_ = (v); sp = (uint16_t)(sp - 2); wr16sc(2, sp, p16v_, after); })
#define RC_PUSH32SC(sp, v, after) ({ uint32_t p32v_ = (v); sp = (uint16_t)(sp - 4); wr32sc(2, sp, p32v_, after); })
#define RC_PUSH16S(sp, v) RC_PUSH16SC(sp, v, )
#define RC_PUSH32S(sp, v) RC_PUSH32SC(sp, v, )
#define RC_POP16S(sp) ({ uint16_t q16v_ = rd16s(2, sp); sp = (uint16_t)(sp + 2); q16v_; })
#define RC_POP32S(sp) ({ uint32_t q32v_ = rd32s(2, sp); sp = (uint16_t)(sp + 4); q32v_; })
#define RC_RET(x) do { RC_SAVE(); return x; } while (0)
#define RC_POLL_RG(t) do { \
        if (--poll_counter <= 0) { \
            cpu.ip = (t); \
            RC_SAVE(); \
            rc_poll(); \
            RC_LOAD(); \
            if (cpu.ip != (t) || rg.seg[S_CS] != CSV) return 0; \
        } \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif

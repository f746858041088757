/* rcapi.h - the runtime surface of generated code as one list.
 *
 * RC_API_LIST names every variable (V: type, name) and function (F: return
 * type, name, parameter list) that a module compiled at run time reaches in
 * the player. The table type RcApi, the module's pointers, the code that
 * binds them and the renaming macros are all made from this one list.
 * Plain C for the in-memory compiler.
 */
#ifndef HALVERD_RCAPI_H
#define HALVERD_RCAPI_H

#define RC_API_VERSION 3

#define RC_API_ALU_WIDTH(F, W, T) \
    F(T, rc_add##W, (T a, T b)) F(T, rc_adc##W, (T a, T b)) F(T, rc_sub##W, (T a, T b)) \
    F(T, rc_sbb##W, (T a, T b)) F(T, rc_and##W, (T a, T b)) F(T, rc_or##W, (T a, T b)) \
    F(T, rc_xor##W, (T a, T b)) F(void, rc_cmp##W, (T a, T b)) F(void, rc_test##W, (T a, T b)) \
    F(T, rc_inc##W, (T a)) F(T, rc_dec##W, (T a)) F(T, rc_neg##W, (T a))

#define RC_API_LIST(V, F) \
    V(CPU, cpu) V(volatile int, irq_pending) V(int, poll_counter) V(int, rc_hooks_on) \
    F(void, rc_call, (uint16_t ret)) F(void, rc_callf, (uint16_t ret)) F(void, rc_poll, (void)) \
    F(void, rc_hook_call, (void)) F(int, rc_code_eq, (uint16_t off, const char *bytes, int n)) \
    F(void, rc_segs, (void *rs, const uint16_t *seg)) \
    F(uint32_t, flags_get, (void)) F(void, flags_set, (uint32_t f)) \
    F(uint8_t, shift8, (int op, uint8_t v, unsigned cnt)) \
    F(uint16_t, shift16, (int op, uint16_t v, unsigned cnt)) \
    F(uint32_t, shift32, (int op, uint32_t v, unsigned cnt)) \
    F(void, mul8, (uint8_t v)) F(void, mul16, (uint16_t v)) F(void, mul32, (uint32_t v)) \
    F(void, imul8, (uint8_t v)) F(void, imul16, (uint16_t v)) F(void, imul32, (uint32_t v)) \
    F(uint16_t, imul16_3, (uint16_t a, uint16_t b)) F(uint32_t, imul32_3, (uint32_t a, uint32_t b)) \
    F(int, div8, (uint8_t v)) F(int, div16, (uint16_t v)) F(int, div32, (uint32_t v)) \
    F(int, idiv8, (uint8_t v)) F(int, idiv16, (uint16_t v)) F(int, idiv32, (uint32_t v)) \
    F(uint8_t, port_in8, (uint16_t port)) F(uint16_t, port_in16, (uint16_t port)) \
    F(void, port_out8, (uint16_t port, uint8_t v)) F(void, port_out16, (uint16_t port, uint16_t v)) \
    F(void, cpu_int, (uint8_t n)) F(void, cpu_step, (void)) \
    F(void, cpu_string, (uint8_t op, uint8_t seg, uint8_t rep, int o32)) F(void, hle_halt, (void)) \
    F(uint8_t, rc_rd8, (uint16_t s, uint16_t o)) F(uint16_t, rc_rd16, (uint16_t s, uint16_t o)) \
    F(uint32_t, rc_rd32, (uint16_t s, uint16_t o)) F(void, rc_wr8, (uint16_t s, uint16_t o, uint8_t v)) \
    F(void, rc_wr16, (uint16_t s, uint16_t o, uint16_t v)) \
    F(void, rc_wr32, (uint16_t s, uint16_t o, uint32_t v)) \
    F(void, rc_push16, (uint16_t v)) F(uint16_t, rc_pop16, (void)) \
    F(void, rc_push32, (uint32_t v)) F(uint32_t, rc_pop32, (void)) \
    F(int, rc_cond, (int cc)) F(int, rc_CF_, (void)) F(int, rc_ZF_, (void)) F(int, rc_SF_, (void)) \
    F(int, rc_OF_, (void)) F(void, rc_SET_CF, (int v)) F(void, rc_set_flag, (uint32_t f, int v)) \
    RC_API_ALU_WIDTH(F, 8, uint8_t) RC_API_ALU_WIDTH(F, 16, uint16_t) RC_API_ALU_WIDTH(F, 32, uint32_t) \
    V(uint8_t *, mem_base) V(RecCodeMark, rec_code_mark) V(RcHookMark, rc_hook_mark) \
    F(void, fpu_exec, (uint8_t opcode, uint8_t modrm, uint16_t seg, uint16_t off))

#define RC_API_V_FIELD(T, n) T *v_##n;
#define RC_API_F_FIELD(R, n, args) R (*f_##n) args;

#ifndef RCMOD_NAMES
/* The table handed to a module compiled at run time (the module defines the
 * same type from the same list). */
typedef struct {
    uint32_t version;
    uint32_t size;              /* bytes of the table: refuses modules built against another list */
    RC_API_LIST(RC_API_V_FIELD, RC_API_F_FIELD)
} RcApi;

#ifdef __cplusplus
extern "C"
#endif
const RcApi *rc_api_table(void);
#endif

/* Inside a module compiled at run time every function of the list is
 * called through the module's pointer rcm_f_<name>: read under these names,
 * the headers' prototypes declare the pointers. */
#ifdef RCMOD_NAMES
#define rc_call (*rcm_f_rc_call)
#define rc_callf (*rcm_f_rc_callf)
#define rc_poll (*rcm_f_rc_poll)
#define rc_hook_call (*rcm_f_rc_hook_call)
#define rc_code_eq (*rcm_f_rc_code_eq)
#define rc_segs (*rcm_f_rc_segs)
#define flags_get (*rcm_f_flags_get)
#define flags_set (*rcm_f_flags_set)
#define shift8 (*rcm_f_shift8)
#define shift16 (*rcm_f_shift16)
#define shift32 (*rcm_f_shift32)
#define mul8 (*rcm_f_mul8)
#define mul16 (*rcm_f_mul16)
#define mul32 (*rcm_f_mul32)
#define imul8 (*rcm_f_imul8)
#define imul16 (*rcm_f_imul16)
#define imul32 (*rcm_f_imul32)
#define imul16_3 (*rcm_f_imul16_3)
#define imul32_3 (*rcm_f_imul32_3)
#define div8 (*rcm_f_div8)
#define div16 (*rcm_f_div16)
#define div32 (*rcm_f_div32)
#define idiv8 (*rcm_f_idiv8)
#define idiv16 (*rcm_f_idiv16)
#define idiv32 (*rcm_f_idiv32)
#define port_in8 (*rcm_f_port_in8)
#define port_in16 (*rcm_f_port_in16)
#define port_out8 (*rcm_f_port_out8)
#define port_out16 (*rcm_f_port_out16)
#define cpu_int (*rcm_f_cpu_int)
#define cpu_step (*rcm_f_cpu_step)
#define cpu_string (*rcm_f_cpu_string)
#define hle_halt (*rcm_f_hle_halt)
#define rc_rd8 (*rcm_f_rc_rd8)
#define rc_rd16 (*rcm_f_rc_rd16)
#define rc_rd32 (*rcm_f_rc_rd32)
#define rc_wr8 (*rcm_f_rc_wr8)
#define rc_wr16 (*rcm_f_rc_wr16)
#define rc_wr32 (*rcm_f_rc_wr32)
#define rc_push16 (*rcm_f_rc_push16)
#define rc_pop16 (*rcm_f_rc_pop16)
#define rc_push32 (*rcm_f_rc_push32)
#define rc_pop32 (*rcm_f_rc_pop32)
#define rc_cond (*rcm_f_rc_cond)
#define rc_CF_ (*rcm_f_rc_CF_)
#define rc_ZF_ (*rcm_f_rc_ZF_)
#define rc_SF_ (*rcm_f_rc_SF_)
#define rc_OF_ (*rcm_f_rc_OF_)
#define rc_SET_CF (*rcm_f_rc_SET_CF)
#define rc_set_flag (*rcm_f_rc_set_flag)
#define rc_add8 (*rcm_f_rc_add8)
#define rc_adc8 (*rcm_f_rc_adc8)
#define rc_sub8 (*rcm_f_rc_sub8)
#define rc_sbb8 (*rcm_f_rc_sbb8)
#define rc_and8 (*rcm_f_rc_and8)
#define rc_or8 (*rcm_f_rc_or8)
#define rc_xor8 (*rcm_f_rc_xor8)
#define rc_cmp8 (*rcm_f_rc_cmp8)
#define rc_test8 (*rcm_f_rc_test8)
#define rc_inc8 (*rcm_f_rc_inc8)
#define rc_dec8 (*rcm_f_rc_dec8)
#define rc_neg8 (*rcm_f_rc_neg8)
#define rc_add16 (*rcm_f_rc_add16)
#define rc_adc16 (*rcm_f_rc_adc16)
#define rc_sub16 (*rcm_f_rc_sub16)
#define rc_sbb16 (*rcm_f_rc_sbb16)
#define rc_and16 (*rcm_f_rc_and16)
#define rc_or16 (*rcm_f_rc_or16)
#define rc_xor16 (*rcm_f_rc_xor16)
#define rc_cmp16 (*rcm_f_rc_cmp16)
#define rc_test16 (*rcm_f_rc_test16)
#define rc_inc16 (*rcm_f_rc_inc16)
#define rc_dec16 (*rcm_f_rc_dec16)
#define rc_neg16 (*rcm_f_rc_neg16)
#define rc_add32 (*rcm_f_rc_add32)
#define rc_adc32 (*rcm_f_rc_adc32)
#define rc_sub32 (*rcm_f_rc_sub32)
#define rc_sbb32 (*rcm_f_rc_sbb32)
#define rc_and32 (*rcm_f_rc_and32)
#define rc_or32 (*rcm_f_rc_or32)
#define rc_xor32 (*rcm_f_rc_xor32)
#define rc_cmp32 (*rcm_f_rc_cmp32)
#define rc_test32 (*rcm_f_rc_test32)
#define rc_inc32 (*rcm_f_rc_inc32)
#define rc_dec32 (*rcm_f_rc_dec32)
#define rc_neg32 (*rcm_f_rc_neg32)
#define fpu_exec (*rcm_f_fpu_exec)
#endif

#endif

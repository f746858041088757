/* rcmod.c - the template that binds a program compiled at run time to the
 * player's runtime table.
 *
 * Compiled with RCMOD_SRC (the generated program) and RCMOD_SYM (its
 * RecModule) defined. Every runtime function is reached through a pointer of
 * this module, and the shared variables through pointers too (the memory
 * directly, as it never moves); the one exported function copies the
 * table's pointers in and hands back the module's RecModule.
 */
#if !defined(RCMOD_SRC) || !defined(RCMOD_SYM)
#error "RCMOD_SRC (the generated program) and RCMOD_SYM (its RecModule) must be defined"
#endif

#ifndef RC_MODULE_INIT
#define RC_MODULE_INIT vrk_module_init
#endif

#define RCMOD_NAMES
#include "rcapi.h"

/* The shared variables, through pointers of the module's own filled from
 * the table (static: one load reaches the pointer). */
static void *rcm_cpu, *rcm_irq_pending, *rcm_poll_counter, *rcm_rc_hooks_on, *rcm_mem_base, *rcm_rec_code_mark,
    *rcm_rc_hook_mark;
#define cpu (*(CPU *)rcm_cpu)
#define irq_pending (*(volatile int *)rcm_irq_pending)
#define poll_counter (*(int *)rcm_poll_counter)
#define rc_hooks_on (*(int *)rcm_rc_hooks_on)
#define mem_base ((uint8_t *)rcm_mem_base)       /* the memory itself (it never moves) */
#define rec_code_mark (*(RecCodeMark *)rcm_rec_code_mark)
#define rc_hook_mark (*(RcHookMark *)rcm_rc_hook_mark)

#include RCMOD_SRC

#undef cpu
#undef irq_pending
#undef poll_counter
#undef rc_hooks_on
#undef mem_base
#undef rec_code_mark
#undef rc_hook_mark

typedef struct {
    uint32_t version;
    uint32_t size;
    RC_API_LIST(RC_API_V_FIELD, RC_API_F_FIELD)
} RcApi;

#define RCMOD_BIND_V(T, n) rcm_##n = (void *)api->v_##n;
#define RCMOD_BIND_F(R, n, args) rcm_f_##n = api->f_##n;

__attribute__((visibility("default"))) const RecModule *RC_MODULE_INIT(const RcApi *api)
{
    if (!api || api->version != RC_API_VERSION || api->size != sizeof(RcApi))
        return NULL;
    RC_API_LIST(RCMOD_BIND_V, RCMOD_BIND_F)
    rcm_mem_base = *(void **)rcm_mem_base;
    return &RCMOD_SYM;
}

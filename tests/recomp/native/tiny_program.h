/* A generated program in miniature: one function that reads a flag through
 * the runtime table, for tests/recomp/native/template_module.c. */
#include "recomp/rcrt.h"

static uint16_t base_seg;
static uint8_t fdisabled[1];

static int tiny_fn(void)
{
    if (CS != base_seg || fdisabled[0])
        return 1;
    AX = (uint16_t)(AX + (uint16_t)CF_());
    return 0;
}

static const RecEntry tiny_entries[] = {{0, tiny_fn}};
RecModule tiny_module = {"TINY.EXE", NULL, 0, tiny_entries, 1, &base_seg, 0, fdisabled, 1, NULL, NULL, 0, NULL, 0};

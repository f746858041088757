// The in-memory compiler (being built).
#include "recomp/recomp.h"

#include <cstdlib>

extern "C" {
const RecModule *jit_find(const char *, const uint8_t *, uint32_t, uint32_t) { return nullptr; }
int jit_learning(uint32_t) { return 0; }
void jit_relearn(uint32_t, uint16_t, char *text) { free(text); }
void jit_poll(void) {}
}

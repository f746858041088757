// Execution traces (being built).
#include "recomp/recomp.h"

extern "C" {
int trace_enabled;
void trace_module_load(const char *, uint32_t, uint16_t, uint32_t) {}
void trace_module_unload(uint16_t) {}
void trace_insn(uint16_t, uint16_t, int) {}
void trace_write(uint32_t) {}
void trace_smc(uint32_t) {}
int trace_loaded(uint32_t, uint16_t) { return 0; }
void trace_poll(uint64_t) {}
void trace_flush_all(void) {}
void trace_reset_modules(void) {}
void trace_reset_all(void) {}
}

// The in-memory compiler, beyond what the loader and the trace recorder use
// (declared in recomp.h).
#pragma once

#include "recomp/recomp.h"

#include <cstddef>
#include <string>

// Compiles a generated program (the translator's text, for the JIT) with
// the module template and binds it to the runtime: its RecModule named
// ident + "_module", or null with the reason in fail.
const RecModule *jit_compile(const char *program, const char *ident, char *fail, size_t fail_size);

// The complete source handed to the compiler for a program, without the
// prelude (what VRK_JIT_DUMP writes).
std::string jit_source(const char *program);

// Forgets every program record (a test seam; modules stay alive).
void jit_forget_all(void);

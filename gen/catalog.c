/* The recompiled modules and files built into the program. Modules made with
 * --recomp are listed here when a build wants them; this one ships none, so
 * every module comes from the in-memory compiler. */
#include "recomp/recomp.h"

const BuiltinFile builtin_files[1] = {{0, 0, 0, 0, 0, 0}};
const int builtin_count = 0;
const RecModule *const catalog_modules[1] = {0};
const int catalog_count = 0;

/* The built-in module tables of a test build of the player that carries the
 * --recomp output of SIEVE.COM, compiled by the system C compiler: the loader
 * finds the module here instead of compiling the program in memory. */
#include "recomp/recomp.h"

extern const RecModule sieve_module;

const BuiltinFile builtin_files[1] = {{0, 0, 0, 0, 0, 0}};
const int builtin_count = 0;
const RecModule *const catalog_modules[1] = {&sieve_module};
const int catalog_count = 1;

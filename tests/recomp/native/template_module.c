/* The module template compiled by the system C compiler around a tiny
 * program, so that the tests can hand its init function good and bad
 * runtime tables. */
#define RCMOD_SRC "../../tests/recomp/native/tiny_program.h"
#define RCMOD_SYM tiny_module
#define RC_MODULE_INIT tiny_module_init
#include "recomp/rcmod.c"

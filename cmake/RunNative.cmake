# Runs the test build of the player that carries a recompiled module built
# by the system C compiler, and checks that the program ran through it:
#   cmake -DPLAYER=<halverd_native> -DDIR=<dos folder> -P RunNative.cmake
execute_process(COMMAND "${PLAYER}" --headless --debug 1 --root "${DIR}" SIEVE.COM 5
  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "recomp_native: exit code ${result}\n${out}\n${err}")
endif()
if(NOT out MATCHES "primes 1899 sum ")
  message(FATAL_ERROR "recomp_native: unexpected output: ${out}")
endif()
if(NOT err MATCHES "EXEC C:\\\\SIEVE.COM [^\n]* \\(recompiled\\)")
  message(FATAL_ERROR "recomp_native: the program did not run recompiled:\n${err}")
endif()
if(err MATCHES "jit: ")
  message(FATAL_ERROR "recomp_native: the module came from the in-memory compiler:\n${err}")
endif()

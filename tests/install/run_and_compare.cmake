# Runs PROGRAM on INPUT and compares its standard output with EXPECTED, byte for byte.
#   cmake -DPROGRAM=... -DINPUT=... -DEXPECTED=... [-DEMULATOR=...] -P run_and_compare.cmake
foreach(var PROGRAM INPUT EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_and_compare: ${var} not given")
  endif()
endforeach()
# EMULATOR, when given, runs a cross-built PROGRAM (its words separated by blanks).
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
# ARGS, when given, go before INPUT (words separated by blanks).
separate_arguments(arguments UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${arguments} ${INPUT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${INPUT}: exit status ${status}\n${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} ${INPUT}: output differs.\n--- expected\n${expected}\n--- got\n${output}")
endif()

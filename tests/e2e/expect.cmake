# Runs PROGRAM (through EMULATOR when set) with ARGS and checks its exit
# status and standard error, and its standard output when STDOUT is given.
# With INTERRUPT, SIGINT ends it after that many seconds (Wine hands the
# signal on to the program). EMULATOR and ARGS are '|'-separated lists.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
set(interrupt "")
if(INTERRUPT)
  set(interrupt timeout --preserve-status -s INT ${INTERRUPT})
endif()
execute_process(COMMAND ${interrupt} ${emulator} "${PROGRAM}" ${args}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("exit status ${status}\n--- stdout\n${out}--- stderr\n${err}---")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected exit status ${STATUS}, got ${status}")
endif()
if(NOT err MATCHES "${STDERR}")
  message(FATAL_ERROR "standard error does not match: ${STDERR}")
endif()
if(NOT STDOUT STREQUAL "" AND NOT out MATCHES "${STDOUT}")
  message(FATAL_ERROR "standard output does not match: ${STDOUT}")
endif()

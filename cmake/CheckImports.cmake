# cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -DKNOWN=<dll>,<dll>... -P CheckImports.cmake
# Fails when the Windows executable PROGRAM imports at start (its import
# table, not its delay-import table) a library that KNOWN does not name
# (cmake/DelayLoad.cmake says why).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
# The import tables come first, the delay-import tables after them.
string(FIND "${headers}" "The Import Tables" start)
string(FIND "${headers}" "The Delay Import Tables" end)
if(start EQUAL -1)
  message(FATAL_ERROR "${PROGRAM}: objdump shows no import table")
endif()
if(end EQUAL -1)
  string(SUBSTRING "${headers}" ${start} -1 imports)
else()
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${headers}" ${start} ${length} imports)
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${imports}")
string(REPLACE "," ";" known "${KNOWN}")
set(foreign "")
foreach(line IN LISTS names)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST known)
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign ", " foreign)
  message(FATAL_ERROR "${PROGRAM} imports at start libraries that are no Known DLLs, which the loader would look "
                      "for beside it first: ${foreign}. Link them through tolvar_delay_import() (cmake/DelayLoad.cmake).")
endif()

# The version that a settings file names (service.version.name and .code),
# read when CMake configures, for what carries it besides the program's own
# settings: the Windows executable's version resource and manifest. A changed
# file configures again.

# tolvar_config_version(<file> <name-var> <code-var>): the name and code of
# service.version in the YAML file <file> (absolute). Reads block mappings by
# their indentation, which is all that the settings files use.
function(tolvar_config_version file name_var code_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  file(STRINGS "${file}" lines)
  set(keys "")     # the mapping keys that enclose the current line
  set(indents "")  # and their indentations
  set(found_name "")
  set(found_code "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "\r$" "" line "${line}")  # the shipped file ends its lines in CR LF
    if(NOT line MATCHES "^( *)([A-Za-z_][A-Za-z0-9_-]*):( +(.*))?$")
      continue()  # blank lines, comments, the lines of block scalars
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" indent)
    set(key "${CMAKE_MATCH_2}")
    set(value "${CMAKE_MATCH_4}")
    # Leave the mappings that this line is no longer inside.
    list(LENGTH indents depth)
    while(depth GREATER 0)
      math(EXPR last "${depth} - 1")
      list(GET indents ${last} enclosing)
      if(enclosing LESS indent)
        break()
      endif()
      list(REMOVE_AT indents ${last})
      list(REMOVE_AT keys ${last})
      set(depth ${last})
    endwhile()
    list(JOIN keys "." path)
    string(REGEX REPLACE " +#.*$" "" value "${value}")
    string(STRIP "${value}" value)
    if(value MATCHES "^\"(.*)\"$")
      set(value "${CMAKE_MATCH_1}")
    elseif(value MATCHES "^'(.*)'$")
      set(value "${CMAKE_MATCH_1}")
    endif()
    if(path STREQUAL "service.version" AND key STREQUAL "name")
      set(found_name "${value}")
    elseif(path STREQUAL "service.version" AND key STREQUAL "code")
      set(found_code "${value}")
    endif()
    list(APPEND keys "${key}")
    list(APPEND indents ${indent})
  endforeach()
  if(found_name STREQUAL "" OR found_code STREQUAL "")
    message(FATAL_ERROR "${file}: no service.version.name and service.version.code")
  endif()
  set(${name_var} "${found_name}" PARENT_SCOPE)
  set(${code_var} "${found_code}" PARENT_SCOPE)
endfunction()

# tolvar_version_numbers(<name> <code> <out-var> <config>): the four numbers
# of a Windows version (a list): up to three numbers at the start of the name,
# zeros for those it lacks, then the code. Each must fit 16 bits. <config>
# names the settings file in errors.
function(tolvar_version_numbers name code out config)
  if(NOT code MATCHES "^[0-9]+$" OR code GREATER 65535)
    message(FATAL_ERROR "${config}: service.version.code ${code} is not a number from 0 to 65535")
  endif()
  if(NOT name MATCHES "^([0-9]+)(\\.([0-9]+))?(\\.([0-9]+))?")
    message(FATAL_ERROR "${config}: service.version.name ${name} does not begin with a number")
  endif()
  set(numbers "")
  foreach(i 1 3 5)
    set(n "${CMAKE_MATCH_${i}}")
    if(n STREQUAL "")
      set(n 0)
    elseif(n GREATER 65535)
      message(FATAL_ERROR "${config}: service.version.name ${name} has a number above 65535")
    endif()
    list(APPEND numbers ${n})
  endforeach()
  list(APPEND numbers ${code})
  set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

# cmake -DSTEP=ci|build -DPAGE=<frontend folder> -DOUT=<page folder> -DNPM=<npm> -P page.cmake
#
# The page's two build steps, shared by every build tree of a clone (OUT is
# one folder for all of them): each does its work only when what it reads
# changed since it last ran, whichever tree ran it, and writes nothing
# otherwise, so that the programs that embed its files are not made again.
#   ci     npm ci, when package-lock.json differs from the one it installed
#   build  npm run build into OUT/dist and OUT/dist-single, when a source of
#          the page differs from the ones it was built from
# A lock in OUT lets trees that build at the same time take turns.
foreach(var IN ITEMS STEP PAGE OUT NPM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "page.cmake: -D${var}=... is missing")
  endif()
endforeach()

file(MAKE_DIRECTORY "${OUT}")
file(LOCK "${OUT}/.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "page.cmake: can't lock ${OUT}/.lock: ${locked}")
endif()

# run(<what> <command>...): the command in the page's folder; its failure fails the step.
function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${PAGE}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "page.cmake: ${what} failed: ${status}")
  endif()
endfunction()

if(STEP STREQUAL "ci")
  file(SHA256 "${PAGE}/package-lock.json" want)
  set(stamp "${PAGE}/node_modules/.tolvar-ci")
  set(have "")
  if(EXISTS "${stamp}")
    file(READ "${stamp}" have)
  endif()
  if(NOT have STREQUAL want)
    message(STATUS "Installing the page's packages (npm ci)")
    run("npm ci" "${NPM}" ci --no-audit --no-fund --loglevel=error)
    file(WRITE "${stamp}" "${want}")
  endif()
elseif(STEP STREQUAL "build")
  # What the build reads: the sources, the build's own files and the
  # installed packages (through the lock file).
  file(GLOB_RECURSE inputs LIST_DIRECTORIES false "${PAGE}/src/*" "${PAGE}/vite/*")
  list(APPEND inputs "${PAGE}/index.html" "${PAGE}/vite.config.js" "${PAGE}/files.cmake" "${PAGE}/scripts/build.mjs"
       "${PAGE}/package-lock.json")
  list(SORT inputs)
  set(digest "")
  foreach(file IN LISTS inputs)
    file(SHA256 "${file}" sum)
    file(RELATIVE_PATH name "${PAGE}" "${file}")
    string(APPEND digest "${sum} ${name}\n")
  endforeach()
  string(SHA256 want "${digest}")
  set(stamp "${OUT}/.built")
  set(have "")
  if(EXISTS "${stamp}" AND EXISTS "${OUT}/dist-single/index.html")
    file(READ "${stamp}" have)
  endif()
  if(NOT have STREQUAL want)
    file(REMOVE "${stamp}")
    run("npm run build" "${NPM}" run --silent build -- "${OUT}")
    file(WRITE "${stamp}" "${want}")
  endif()
else()
  message(FATAL_ERROR "page.cmake: STEP=${STEP}: expected ci or build")
endif()

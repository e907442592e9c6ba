# The Windows edition's tests run under Wine, in a prefix of the build tree.
# The prefix is made once at build time (before CTest can run anything in
# parallel or list the tests), and CTest keeps one wineserver alive for the
# whole run through the wine_server fixture.
set(TOLVAR_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(TOLVAR_WINE_SH "${PROJECT_SOURCE_DIR}/tests/wine.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLVAR_WINE_SH}" run "${TOLVAR_WINE_PREFIX}")

add_custom_command(
  OUTPUT "${TOLVAR_WINE_PREFIX}/.ready"
  COMMAND "${TOLVAR_WINE_SH}" create "${TOLVAR_WINE_PREFIX}"
  DEPENDS "${TOLVAR_WINE_SH}"
  COMMENT "Creating the Wine prefix"
  USES_TERMINAL)
add_custom_target(wine_prefix ALL DEPENDS "${TOLVAR_WINE_PREFIX}/.ready")

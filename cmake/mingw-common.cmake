# Shared by both MinGW-w64 toolchains.

# The GCC and C++ runtimes are linked in, so the programs need nothing but
# the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Each build tree gets a Wine prefix of its own, made by the wine_prefix test
# before any other test runs. Mono and Gecko are not wanted: they would be
# offered for download on the prefix's first start.
set(KORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KORVANE_WINE_ENV env WINEPREFIX=${KORVANE_WINEPREFIX} WINEDEBUG=-all
                     "WINEDLLOVERRIDES=mscoree,mshtml=")
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE_ENV} wine)

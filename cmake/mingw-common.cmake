# Shared by both MinGW-w64 toolchains, which name only their processor.
set(CMAKE_SYSTEM_NAME Windows)
set(korvane_triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

# The POSIX thread model, because GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER ${korvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${korvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${korvane_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${korvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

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

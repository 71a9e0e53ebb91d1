# Cross-compiles for 64-bit Windows with Debian's mingw-w64, posix threads
# variant (std::thread needs it). The runtime is linked statically, so the
# programs run on a bare Windows without any DLL beside them, and the tests
# run under Wine when it is installed.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OVALHUB_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OVALHUB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVALHUB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OVALHUB_MINGW_TRIPLET}-windres)

# Look for libraries and headers in the target's tree only, programs on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OVALHUB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and GoogleTest's discovery) run through Wine; Debian's wine64
# package puts its loader outside PATH.
find_program(OVALHUB_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(OVALHUB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OVALHUB_WINE})
endif()
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")  # no symbols in the shipped programs

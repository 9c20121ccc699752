# Cross build of the 32-bit Windows target with Debian's mingw-w64 i686
# toolchain. liblzo2 comes from scripts/windows-setup.sh, which cross-builds
# Debian's lzo2 source package into $KORV_WIN_DEPS/prefix
# (default /var/cache/korv-win/prefix).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KORV_MINGW_TRIPLET i686-w64-mingw32)
# The POSIX thread model: GCC 12's win32 model has no std::mutex, which
# GoogleTest needs. Linking statically keeps winpthread out of the imports.
set(CMAKE_C_COMPILER ${KORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORV_MINGW_TRIPLET}-windres)

if(DEFINED ENV{KORV_WIN_DEPS})
  set(KORV_WIN_DEPS_PREFIX "$ENV{KORV_WIN_DEPS}/prefix" CACHE PATH "Cross-built dependencies")
else()
  set(KORV_WIN_DEPS_PREFIX "/var/cache/korv-win/prefix" CACHE PATH "Cross-built dependencies")
endif()

# Every program and the plug-in carry their own copy of the GCC runtime, so
# they import system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_FIND_ROOT_PATH /usr/${KORV_MINGW_TRIPLET} ${KORV_WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest, and the discovery of test cases).
find_program(KORV_WINE wine)
if(KORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORV_WINE})
endif()

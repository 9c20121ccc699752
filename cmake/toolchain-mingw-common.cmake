# The part of the Windows cross builds that both architectures share; the
# toolchain file of each (toolchain-mingw32.cmake, toolchain-mingw64.cmake)
# names its mingw-w64 triplet and the prefix of its cross-built liblzo2, then
# includes this file.
set(CMAKE_SYSTEM_NAME Windows)

# The POSIX thread model: GCC 12's win32 model has no std::mutex, which
# GoogleTest needs. Linking statically keeps winpthread out of the imports.
set(CMAKE_C_COMPILER ${KORV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORV_MINGW_TRIPLET}-windres)

if(DEFINED ENV{KORV_WIN_DEPS})
  set(KORV_WIN_DEPS_PREFIX "$ENV{KORV_WIN_DEPS}/${KORV_WIN_DEPS_SUBDIR}" CACHE PATH "Cross-built dependencies")
else()
  set(KORV_WIN_DEPS_PREFIX "/var/cache/korv-win/${KORV_WIN_DEPS_SUBDIR}" CACHE PATH "Cross-built dependencies")
endif()

# Every program and the plug-in carry their own copy of the GCC runtime, so
# they import system DLLs only. No link time goes into the files: the PE
# headers' time stamps stay zero, so one commit builds to the same bytes.
set(korv_link_init "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${korv_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${korv_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${korv_link_init}")

set(CMAKE_FIND_ROOT_PATH /usr/${KORV_MINGW_TRIPLET} ${KORV_WIN_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest, and the discovery of test cases),
# through cmake/wine-run.sh, which keeps ctest's pipes away from Wine
# processes that outlive a test. One wine command serves both architectures:
# it starts a 64-bit program with the 64-bit loader.
find_program(KORV_WINE wine)
if(KORV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()

# Cross build of the 64-bit Windows target with Debian's mingw-w64 x86_64
# toolchain. liblzo2 comes from scripts/windows-setup.sh, which cross-builds
# Debian's lzo2 source package into $KORV_WIN_DEPS/prefix-x86_64
# (default /var/cache/korv-win/prefix-x86_64).
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORV_MINGW_TRIPLET x86_64-w64-mingw32)
set(KORV_WIN_DEPS_SUBDIR prefix-x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

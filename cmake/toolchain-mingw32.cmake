# Cross build of the 32-bit Windows target with Debian's mingw-w64 i686
# toolchain. liblzo2 comes from scripts/windows-setup.sh, which cross-builds
# Debian's lzo2 source package into $KORV_WIN_DEPS/prefix
# (default /var/cache/korv-win/prefix).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KORV_MINGW_TRIPLET i686-w64-mingw32)
set(KORV_WIN_DEPS_SUBDIR prefix)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

# Shared build settings of every target.

if(WIN32)
  set(LZO2_NAMES lzo2 liblzo2.a)
else()
  set(LZO2_NAMES lzo2)
endif()
find_path(LZO2_INCLUDE_DIR lzo/lzo1x.h REQUIRED)
find_library(LZO2_LIBRARY NAMES ${LZO2_NAMES} REQUIRED)

function(korv_configure_target target)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  if(NOT MSVC)
    # C and C++ only: a version resource goes through windres, which knows
    # none of them.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Wno-unused-parameter>)
  endif()
  if(WIN32 AND MINGW)
    # localtime_r/gmtime_r from the mingw-w64 headers, and C99 printf formats
    # (%zu, %lld) that the system msvcrt.dll of older Windows lacks.
    target_compile_definitions(${target} PUBLIC _POSIX_THREAD_SAFE_FUNCTIONS=200112L
                                                __USE_MINGW_ANSI_STDIO=1)
    # A 32-bit Windows caller promises a stack aligned to 4 bytes only, and
    # hosts built by other compilers give no more: every routine that keeps
    # 16-byte vectors on the stack aligns it itself.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-mincoming-stack-boundary=2>)
    endif()
    # The folders of the sources and of the build do not go into the files
    # (debug information, assertion texts): one commit builds to the same
    # bytes wherever it is checked out and built.
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
  endif()
  if(KORV_FAULT_INJECTION)
    target_compile_definitions(${target} PUBLIC KORV_FAULT_INJECTION=1)
  endif()
  if(KORV_SANITIZE)
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-sanitize-recover=all
                                            -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(KORV_BUILD_FUZZ)
    target_compile_options(${target} PUBLIC -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Exports exactly one symbol, REALPluginMain.
function(korv_export_only_entry target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++
                        ${PROJECT_SOURCE_DIR}/plugin/exports.def)
  elseif(NOT APPLE)
    target_link_options(${target} PRIVATE
                        -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports.map
                        -Wl,--exclude-libs,ALL)
    if(NOT KORV_SANITIZE AND NOT KORV_BUILD_FUZZ)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/plugin/exports.map)
  endif()
endfunction()

# The project version as the code and the scripts see it:
# generated/korv_version.h (KORV_VERSION "x.y.z" and its parts) for the
# programs and tests, VERSION (the number and a line end) for scripts such as
# scripts/package.sh.
function(korv_write_version_files)
  set(KORV_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated PARENT_SCOPE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/korv_version.h.in ${PROJECT_BINARY_DIR}/generated/korv_version.h @ONLY)
  file(WRITE ${PROJECT_BINARY_DIR}/VERSION "${PROJECT_VERSION}\n")
endfunction()

# A Windows version resource for a shipped file: file and product version
# from the project version, its description and original file name.
function(korv_version_resource target description file_name)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KORV_RC_FILE_TYPE VFT_APP)
  else()
    set(KORV_RC_FILE_TYPE VFT_DLL)
  endif()
  set(KORV_RC_DESCRIPTION "${description}")
  set(KORV_RC_FILE_NAME "${file_name}")
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

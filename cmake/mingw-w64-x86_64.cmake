# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model),
# against the static dependency prefix that scripts/build-windows.sh builds.
#
#   cmake -S . -B build/win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# ORLAMO_WIN_DEPS (cache or environment) names the prefix; by default
# build/win-deps of this source tree. Programs built here run under wine
# (cmake/wine-run.sh) with a private prefix in the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORLAMO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORLAMO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORLAMO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORLAMO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORLAMO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORLAMO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORLAMO_WIN_DEPS)
  if(DEFINED ENV{ORLAMO_WIN_DEPS})
    set(ORLAMO_WIN_DEPS "$ENV{ORLAMO_WIN_DEPS}")
  else()
    get_filename_component(ORLAMO_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/win-deps" ABSOLUTE)
  endif()
endif()
set(ORLAMO_WIN_DEPS "${ORLAMO_WIN_DEPS}" CACHE PATH "Static Windows dependency prefix")
# try_compile projects read the toolchain file again without the cache.
set(ENV{ORLAMO_WIN_DEPS} "${ORLAMO_WIN_DEPS}")

# Headers and libraries only from the cross sysroot and the prefix: the host's
# /usr/include would mix glibc headers into the build.
set(CMAKE_FIND_ROOT_PATH "${ORLAMO_WIN_DEPS}" /usr/${ORLAMO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH "${ORLAMO_WIN_DEPS}")
# Static archives first (zlib ships both; libz.dll.a would need zlib1.dll).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)

set(ENV{PKG_CONFIG_LIBDIR} "${ORLAMO_WIN_DEPS}/lib/pkgconfig:/usr/${ORLAMO_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs and gtest discovery run under wine in a prefix of the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}")

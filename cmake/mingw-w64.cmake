# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX thread
# model, so std::thread and std::mutex work). Libraries come from the mingw
# sysroot (zlib) and from the folder scripts/windows-deps fills, named by
# OZO_WIN_DEPS (cache variable or environment variable).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OZO_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${OZO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OZO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OZO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OZO_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OZO_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

if(NOT OZO_WIN_DEPS AND DEFINED ENV{OZO_WIN_DEPS})
  set(OZO_WIN_DEPS "$ENV{OZO_WIN_DEPS}")
endif()
# try_compile projects see the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OZO_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${OZO_MINGW_TRIPLE})
if(OZO_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OZO_WIN_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${OZO_WIN_DEPS})
endif()
# Host programs (ccache, pkg-config, javac) from the build machine; headers,
# libraries and packages only from the Windows folders, never /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the build machine's Linux libraries.
if(OZO_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${OZO_WIN_DEPS}/lib/pkgconfig:${OZO_WIN_DEPS}/share/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${OZO_MINGW_TRIPLE}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests (add_test with a target) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

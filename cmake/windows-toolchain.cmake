# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads).
# The libraries come from the folder scripts/windows-deps.sh fills; it prints
# that folder, and KORVANE_WINDOWS_DEPS (a variable or the environment) names it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KORVANE_WINDOWS_DEPS AND DEFINED ENV{KORVANE_WINDOWS_DEPS})
  set(KORVANE_WINDOWS_DEPS "$ENV{KORVANE_WINDOWS_DEPS}")
endif()
if(NOT KORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "KORVANE_WINDOWS_DEPS is not set: run scripts/windows-deps.sh, "
                      "then pass -DKORVANE_WINDOWS_DEPS=<the folder it printed>")
endif()
# try_compile projects see only the cache variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${KORVANE_WINDOWS_DEPS}" /usr/${_triple})
set(CMAKE_PREFIX_PATH "${KORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must never hand out the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's tools (moc, uic, rcc) were built for this machine beside the libraries.
set(QT_HOST_PATH "${KORVANE_WINDOWS_DEPS}")

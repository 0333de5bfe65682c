# Cross build for 64-bit Windows with Debian's mingw-w64 g++ (posix threads), statically linked: no DLL
# of ours or of the C and C++ runtimes beside the executable.
#
# The libraries come from the prefix that scripts/windows-deps builds; QB_WINDOWS_DEPS names it, and by
# default it is the prefix of the current recipe (scripts/windows-deps --print-prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(QB_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QB_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QB_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QB_WINDOWS_HOST}-windres)
set(CMAKE_AR ${QB_WINDOWS_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QB_WINDOWS_HOST}-ranlib CACHE FILEPATH "")

if(NOT QB_WINDOWS_DEPS)
  if(DEFINED ENV{QB_WINDOWS_DEPS})
    set(QB_WINDOWS_DEPS "$ENV{QB_WINDOWS_DEPS}")
  else()
    get_filename_component(_qb_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    execute_process(COMMAND "${_qb_source_root}/scripts/windows-deps" --print-prefix
      OUTPUT_VARIABLE QB_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _qb_deps_result)
    if(NOT _qb_deps_result EQUAL 0)
      message(FATAL_ERROR "scripts/windows-deps --print-prefix failed")
    endif()
  endif()
endif()
set(QB_WINDOWS_DEPS "${QB_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries (scripts/windows-deps)")
# The toolchain file is read again for every try-compile: it must see the same prefix there.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QB_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${QB_WINDOWS_DEPS}" /usr/${QB_WINDOWS_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so that a DLL import library (zlib's, say) never wins.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

set(ENV{PKG_CONFIG_LIBDIR} "${QB_WINDOWS_DEPS}/lib/pkgconfig:${QB_WINDOWS_DEPS}/share/pkgconfig:/usr/${QB_WINDOWS_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# The libraries of the Windows build, from the prefix of scripts/windows-deps, under the same target
# names the Linux build takes from its system packages. Everything is linked statically.
if(NOT QB_WINDOWS_DEPS OR NOT EXISTS "${QB_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "The Windows libraries are not built at '${QB_WINDOWS_DEPS}': run scripts/windows-deps")
endif()

# A new prefix (a changed recipe) makes everything found in the old one stale.
if(DEFINED CACHE{QB_WINDOWS_DEPS_CONFIGURED} AND NOT QB_WINDOWS_DEPS_CONFIGURED STREQUAL QB_WINDOWS_DEPS)
  get_cmake_property(_qb_cached CACHE_VARIABLES)
  foreach(_qb_variable ${_qb_cached})
    string(FIND "${${_qb_variable}}" "${QB_WINDOWS_DEPS_CONFIGURED}" _qb_at)
    if(NOT _qb_at EQUAL -1 OR _qb_variable MATCHES "^__pkg_config_checked_")
      unset(${_qb_variable} CACHE)
    endif()
  endforeach()
endif()
set(QB_WINDOWS_DEPS_CONFIGURED "${QB_WINDOWS_DEPS}" CACHE INTERNAL "The prefix this build was configured with")

# Windows 10 and later; no min/max macros from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 NOMINMAX UNICODE _UNICODE)
# Big Asio and Beast objects need more sections than a plain COFF object holds.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wa,-mbig-obj>)

# Static archives only, so that a DLL's import library (zlib's, winpthread's) never wins; the platform
# files of CMake set the suffixes after the toolchain file, so this is the place.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
get_cmake_property(_qb_cached CACHE_VARIABLES)
foreach(_qb_variable ${_qb_cached})
  if(_qb_variable MATCHES "^pkgcfg_lib_" AND "${${_qb_variable}}" MATCHES "\\.dll\\.a$")
    unset(${_qb_variable} CACHE)
  endif()
endforeach()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
# Static link lines from every pkg-config file.
set(PKG_CONFIG_ARGN --static)

set(OPENSSL_ROOT_DIR "${QB_WINDOWS_DEPS}")
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt user32 advapi32)

find_package(fmt REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QB_WINDOWS_DEPS}/include")

# Asio and Beast are headers; URL is compiled here from its own sources.
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QB_WINDOWS_DEPS}/include")
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
add_library(qb-boost-url STATIC "${CMAKE_CURRENT_LIST_DIR}/windows/boost_url.cpp")
target_link_libraries(qb-boost-url PUBLIC Boost::headers)
target_compile_definitions(qb-boost-url PUBLIC BOOST_URL_NO_LIB)
add_library(Boost::url ALIAS qb-boost-url)

# ICU: the common library (IDNA is there) with its cut-down static data. Nothing of i18n is used, so
# ICU::i18n stands for the same library.
pkg_check_modules(QB_ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
add_library(ICU::uc INTERFACE IMPORTED)
target_link_libraries(ICU::uc INTERFACE PkgConfig::QB_ICU_UC)
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
add_library(ICU::i18n INTERFACE IMPORTED)
target_link_libraries(ICU::i18n INTERFACE ICU::uc)

pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangowin32)

if(QB_BUILD_TESTS)
  find_package(GTest REQUIRED CONFIG)
  # Every test program runs under Wine in a prefix of this build folder (made on first use).
  find_program(QB_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QB_WINE NAMES wine64 REQUIRED)
  find_program(QB_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QB_WINESERVER NAMES wineserver REQUIRED)
  file(GLOB QB_WINE_FONT_FILES /usr/share/fonts/truetype/liberation/Liberation*-*.ttf)
  if(NOT QB_WINE_FONT_FILES)
    message(FATAL_ERROR "Debian's Liberation fonts are missing (fonts-liberation): run scripts/setup --windows")
  endif()
  list(JOIN QB_WINE_FONT_FILES " " QB_WINE_FONTS)
  set(QB_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()

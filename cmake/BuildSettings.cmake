# Values fixed at configure time into a generated header (qb/build_config.hpp).
set(QB_PROJECT_HOST "quillbrook.net" CACHE STRING "The project's own host name (accounts service, releases, game servers)")
set(QB_ACCOUNTS_BASE_URL "https://${QB_PROJECT_HOST}" CACHE STRING "Accounts-service base URL: https:// and the project host")
# Ed25519 public keys as base64 of the 32 raw bytes; a build may carry none (empty).
set(QB_RELEASE_PUBLIC_KEY "" CACHE STRING "Public channel release signing key (base64)")
set(QB_TEST_PUBLIC_KEY "" CACHE STRING "Test and dev channel release signing key (base64)")
set(QB_DOH_PRIMARY "1.1.1.1" CACHE STRING "Primary DNS-over-HTTPS resolver address")
set(QB_DOH_SECONDARY "1.0.0.1" CACHE STRING "Secondary DNS-over-HTTPS resolver address")
# The game vendor's texture host (22 lower-case ASCII characters): the only host skins and capes come from.
set(QB_TEXTURE_HOST "textures.minecraft.net" CACHE STRING "The game vendor's texture host")
# Where the texture fetch connects, for a local texture host: a port (empty: the https default) and an
# IPv4 address the host name stands for (empty: the system resolver). The real build leaves both empty.
set(QB_TEXTURE_PORT "" CACHE STRING "Port the texture fetch connects to (empty: the https default)")
set(QB_TEXTURE_ADDRESS "" CACHE STRING "IPv4 address the texture host stands for (empty: the system resolver)")
if(NOT QB_TEXTURE_ADDRESS STREQUAL "" AND NOT QB_TEXTURE_ADDRESS MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "QB_TEXTURE_ADDRESS must be empty or an IPv4 address, not '${QB_TEXTURE_ADDRESS}'")
endif()
if(QB_TEXTURE_PORT STREQUAL "")
  set(QB_TEXTURE_PORT_NUMBER 0)
elseif(QB_TEXTURE_PORT MATCHES "^[0-9]+$" AND QB_TEXTURE_PORT GREATER 0 AND QB_TEXTURE_PORT LESS 65536)
  set(QB_TEXTURE_PORT_NUMBER ${QB_TEXTURE_PORT})
else()
  message(FATAL_ERROR "QB_TEXTURE_PORT must be empty or a port from 1 to 65535, not '${QB_TEXTURE_PORT}'")
endif()
# An http URL on 127.0.0.1 with a fixed port, never contacted: its text is the protection entropy of an
# old account key read by the old-key sign-in.
set(QB_LEGACY_ACCOUNT_ORIGIN "http://127.0.0.1:5173" CACHE STRING "Origin whose text is the protection entropy of an old account key")
# "https://" and the IPv4 address of the project's server, no path: where the browser sign-in sends the
# browser when the system resolver's answer for the project host cannot be confirmed.
set(QB_COMPATIBILITY_ORIGIN "https://203.0.113.10" CACHE STRING "Origin of the project server used by the browser sign-in")
set(QB_LAUNCHER_RELEASE "1797891772" CACHE STRING "This build's launcher release number")
# The release channel this build belongs to (public, test or dev): on its own channel the build's own
# release number is the version floor, and the automatic update takes a manifest offering exactly that
# number as current without reading the disk. A local demo build is a dev-channel build.
set(QB_LAUNCHER_CHANNEL "public" CACHE STRING "This build's own launcher release channel: public, test or dev")
set_property(CACHE QB_LAUNCHER_CHANNEL PROPERTY STRINGS public test dev)
if(NOT QB_LAUNCHER_CHANNEL MATCHES "^(public|test|dev)$")
  message(FATAL_ERROR "QB_LAUNCHER_CHANNEL must be public, test or dev, not '${QB_LAUNCHER_CHANNEL}'")
endif()
# A PEM file of extra certificate authorities the program's HTTPS clients trust beside the system store,
# read when the launcher starts (empty: none). A local demo names its own authority here.
set(QB_EXTRA_TRUST_ANCHOR_FILE "" CACHE FILEPATH "PEM file of extra trust anchors for the HTTPS clients (empty: none)")
set(QB_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in" "${QB_GENERATED_DIR}/qb/build_config.hpp" @ONLY)

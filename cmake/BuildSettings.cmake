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
# An http URL on 127.0.0.1 with a fixed port, never contacted: its text is the protection entropy of an
# old account key read by the old-key sign-in.
set(QB_LEGACY_ACCOUNT_ORIGIN "http://127.0.0.1:5173" CACHE STRING "Origin whose text is the protection entropy of an old account key")
# "https://" and the IPv4 address of the project's server, no path: where the browser sign-in sends the
# browser when the system resolver's answer for the project host cannot be confirmed.
set(QB_COMPATIBILITY_ORIGIN "https://203.0.113.10" CACHE STRING "Origin of the project server used by the browser sign-in")
set(QB_LAUNCHER_RELEASE "1797891772" CACHE STRING "This build's launcher release number")
# A PEM file of extra certificate authorities the program's HTTPS clients trust beside the system store,
# read when the launcher starts (empty: none). A local demo names its own authority here.
set(QB_EXTRA_TRUST_ANCHOR_FILE "" CACHE FILEPATH "PEM file of extra trust anchors for the HTTPS clients (empty: none)")
set(QB_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in" "${QB_GENERATED_DIR}/qb/build_config.hpp" @ONLY)

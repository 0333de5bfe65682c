# The local world of the demo, shared by scripts/run and scripts/test (sourced, not run).
# The ports are the demo build's settings (CMakePresets.json): the release server on the dev channel's
# own loopback base, the accounts stand-in beside it.
demo_release_port=18443
demo_accounts_port=18444

# demo_setting BUILD NAME: a build setting of a configured build (its CMake cache), e.g. the texture
# host's name and port the launcher of that build fetches skins from.
demo_setting() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# make_demo_key FOLDER: an Ed25519 pair made once in FOLDER: release.key (base64 of the 32-byte seed, the
# release tool's form, owner-only) and release.pub (base64 of the 32-byte public key, the build setting's).
make_demo_key() {
  local dir="$1"
  [ -s "$dir/release.key" ] && [ -s "$dir/release.pub" ] && return 0
  mkdir -p "$dir"
  local pem
  pem=$(openssl genpkey -algorithm ed25519)
  (umask 077 && printf '%s\n' "$pem" | openssl pkey -outform DER | tail -c 32 | base64 -w0 > "$dir/release.key")
  printf '%s\n' "$pem" | openssl pkey -pubout -outform DER | tail -c 32 | base64 -w0 > "$dir/release.pub"
}

# configure_demo PRESET FOLDER: the preset's build with the folder's key for every channel (the public
# channel's releases come from the accounts stand-in, which serves the demo's release tree too) and the
# folder's authority file (ca.pem, written by the accounts stand-in each time it starts) as the extra
# trust anchor.
configure_demo() {
  local preset="$1" dir="$2" key
  key=$(cat "$dir/release.pub")
  cmake --preset "$preset" -DQB_TEST_PUBLIC_KEY="$key" -DQB_RELEASE_PUBLIC_KEY="$key" \
    -DQB_EXTRA_TRUST_ANCHOR_FILE="$dir/ca.pem" >/dev/null
}

# spki_of CERT: the base64 of the SHA-256 of the certificate's public key (the form Chromium pins).
spki_of() {
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | base64 -w0
}

# write_browser_wrapper FOLDER SPKI: FOLDER/browser, the program BROWSER names: a visible Chromium with a
# fresh profile of its own in FOLDER that trusts, beside the system store, only the certificate with that
# public key. Each browser it starts leaves its process id in FOLDER/browser.pids. (As root Chromium needs
# --no-sandbox; --test-type keeps Chromium from warning about the certificate flag.)
write_browser_wrapper() {
  local dir="$1" spki="$2" sandbox=""
  [ "$(id -u)" -eq 0 ] && sandbox="--no-sandbox"
  rm -rf "$dir/browser-profile"
  rm -f "$dir/browser.pids"
  cat > "$dir/browser" <<WRAPPER
#!/bin/sh
echo \$\$ >> '$dir/browser.pids'
exec chromium --user-data-dir='$dir/browser-profile' --no-first-run --no-default-browser-check \\
  --disable-background-networking --disable-features=Translate --test-type \\
  --ignore-certificate-errors-spki-list='$spki' $sandbox "\$1" \\
  >> '$dir/browser.log' 2>&1
WRAPPER
  chmod 755 "$dir/browser"
}

#!/bin/sh
# Checks a Debian package of the bridge as a user's machine would take it: lintian finds no
# error, and the program unpacked into a throw-away root answers --version with the package's
# version. Usage: tests/package_test.sh build/solvarine-bridge_<version>_amd64.deb
set -eu
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: got '$2', want '$3'" >&2
    failed=$((failed + 1))
  fi
}

dpkg-deb --info "$deb"
dpkg -x "$deb" "$root"
bridge="$root/usr/libexec/solvarine-bridge/solvarine-bridge"
check "--version" "$("$bridge" --version)" "$(dpkg-deb --field "$deb" Version)"
for doc in README.md copyright changelog.gz; do
  check "/usr/share/doc/solvarine-bridge/$doc" "$(test -f "$root/usr/share/doc/solvarine-bridge/$doc" && echo present)" present
done
check "Depends names libcurl" "$(dpkg-deb --field "$deb" Depends | grep -o 'libcurl4' || true)" libcurl4
check "Depends names no GMP (LGPL)" "$(dpkg-deb --field "$deb" Depends | grep -o 'libgmp[^ ,]*' || true)" ""

# Errors fail the check; warnings and notes are shown.
if ! lintian --fail-on error --tag-display-limit 0 "$deb"; then
  echo "FAILED: lintian reported errors" >&2
  failed=$((failed + 1))
fi
[ "$failed" -eq 0 ]

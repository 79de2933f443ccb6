#!/bin/sh
# Builds the static libcurl that the dist preset links: Debian's own curl source package, at the
# version of the installed libcurl4-openssl-dev (so the same release and security patches as the
# system's libcurl), configured for HTTPS only. Result: build-curl/lib/libcurl.a; a second run
# for the same version does nothing.
#
# apt-get source needs a deb-src entry. When none is configured, this script writes one, in a
# file of its own (below), beside the machine's deb entries and with the same archives, and runs
# apt-get update. Needs root for that; the fetch and the build itself do not.
set -eu
cd "$(dirname "$0")/.."
out="$PWD/build-curl"
src_list=/etc/apt/sources.list.d/solvarine-bridge-src.sources
debian_sources=/etc/apt/sources.list.d/debian.sources

version=$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev)
# Anything that changes the library changes the stamp, and a changed stamp rebuilds it.
options="--disable-shared --enable-static --disable-dependency-tracking --disable-maintainer-mode
  --enable-threaded-resolver --enable-ipv6 --with-openssl
  --with-ca-bundle=/etc/ssl/certs/ca-certificates.crt --with-ca-path=/etc/ssl/certs
  --enable-http --enable-proxy --disable-ftp --disable-file --disable-ldap --disable-ldaps
  --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap
  --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual
  --without-libssh2 --without-libssh --without-librtmp --without-gssapi --without-libidn2
  --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-zlib"
stamp="curl $version $(echo $options)"
if [ -f "$out/lib/libcurl.a" ] && [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ]; then
  echo "build-curl: libcurl $version already built"
  exit 0
fi

has_deb_src() {
  apt-get source --print-uris "curl=$version" >/dev/null 2>&1
}
if ! has_deb_src; then
  if [ ! -f "$src_list" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "build-curl: apt has no deb-src entry for curl $version; run as root to add $src_list" >&2
      exit 1
    fi
    [ -f "$debian_sources" ] || { echo "build-curl: $debian_sources not found" >&2; exit 1; }
    echo "build-curl: adding the deb-src entry $src_list (a copy of $debian_sources for sources)"
    sed -e 's/^Types:.*/Types: deb-src/' "$debian_sources" >"$src_list"
  fi
  apt-get update -qq
  has_deb_src || { echo "build-curl: curl $version is not in the source archives" >&2; exit 1; }
fi

rm -rf "$out"
mkdir -p "$out/fetch" "$out/build" "$out/lib"
cd "$out/fetch"
if ! apt-get source --download-only "curl=$version" >fetch.log 2>&1; then
  cat fetch.log >&2
  exit 1
fi
# apt has already checked the files against the archive's signed index.
dpkg-source --no-check -x ./curl_*.dsc "$out/source" >/dev/null
cd "$out/source"
# Debian's last two patches turn the tree into its GnuTLS and NSS flavours (renamed libraries);
# its OpenSSL flavour is built with them taken out again, and so is this one.
patch -R -s -p1 <debian/patches/99_nss.patch
patch -R -s -p1 <debian/patches/90_gnutls.patch
# The project compiles against the system's curl headers and links this library: they must be
# the same headers.
for h in /usr/include/x86_64-linux-gnu/curl/*.h; do
  if ! cmp -s "$h" "include/curl/$(basename "$h")"; then
    echo "build-curl: $h differs from curl $version's own; is libcurl4-openssl-dev up to date?" >&2
    exit 1
  fi
done

cd "$out/build"
# Debian's compiler and hardening flags, and its patch stamp in the version text.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
CFLAGS="$CFLAGS -DCURL_PATCHSTAMP=\\\"$version\\\""
export CFLAGS
# The shipped configure script is used as it is: of Debian's build-system patches, the ones that
# change configure.ac only concern GSS-API and LDAP, both left out here.
# shellcheck disable=SC2086
if ! "$out/source/configure" $options >configure.log 2>&1; then
  tail -n 30 configure.log >&2
  exit 1
fi
if ! make -C lib -j "${JOBS:-$(nproc)}" >make.log 2>&1; then
  tail -n 30 make.log >&2
  exit 1
fi
cp lib/.libs/libcurl.a "$out/lib/libcurl.a"
echo "$stamp" >"$out/stamp"
echo "build-curl: built $out/lib/libcurl.a from curl $version"

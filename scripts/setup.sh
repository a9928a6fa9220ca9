#!/usr/bin/env bash
# One set-up recipe for every command: installs the Debian packages the build needs, adds the
# bookworm deb-src entry, and builds what has no mingw package (libvpx, the Go overlay) from
# Debian's source packages into a cache outside the checkout, keyed by this recipe's hash and by
# the exact versions of what goes into it. Quiet and fast when everything is there. Prints the
# cache directory on standard output; the compile caches (ccache, Go) live beside it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
say() { echo "setup: $*" >&2; }

SUDO=""
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || { say "run as root or install sudo"; exit 1; }
  SUDO=sudo
fi

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 xvfb xauth x11-apps imagemagick fonts-nanum fonts-wine
  golang-go golang-github-pion-webrtc.v3-dev
  libasio-dev nlohmann-json3-dev libboost-dev libssl-dev libvpx-dev libyuv-dev unicode-data
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nasm dpkg-dev coturn unzip zip
  ccache clang libclang-rt-14-dev
)

# The source route needs deb-src for bookworm, from the same archive as the binary entries.
src_list=/etc/apt/sources.list.d/quillbeam-src.sources
need_update=0
if [ ! -f "$src_list" ]; then
  say "adding the bookworm deb-src entry"
  $SUDO tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  say "apt-get update"
  $SUDO apt-get update -qq >&2
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# What the cache is built from: this recipe, the source packages it fetches (their .dsc names
# and checksums, as apt would fetch them now) and the installed packages it builds with or links
# to. A security update of any of them makes a new cache.
inputs=$(
  sha256sum "$here/setup.sh" | cut -d' ' -f1
  apt-get source --print-uris -qq libvpx/bookworm golang-golang-x-sys/bookworm | grep -o "[^ ]*\.dsc [0-9]* SHA256:[0-9a-f]*" ||
    { say "the bookworm source packages of libvpx and golang-golang-x-sys are not known to apt"; exit 1; }
  dpkg-query -W -f='${Package}=${Version}\n' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 nasm libasio-dev nlohmann-json3-dev golang-go \
    golang-golang-x-net-dev 'golang-github-pion-*'
)
hash=$(printf '%s\n' "$inputs" | sha256sum | cut -c1-16)
cache_root=${QB_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillbeam}
deps="$cache_root/deps-$hash"
if [ -f "$deps/.complete" ]; then
  echo "$deps"
  exit 0
fi
# Several builds may start at once on a fresh recipe: one builds, the others wait for it.
mkdir -p "$cache_root"
exec 9>"$cache_root/.setup.lock"
flock 9
if [ -f "$deps/.complete" ]; then
  echo "$deps"
  exit 0
fi
say "building dependencies into $deps (once per machine)"
rm -rf "$deps.tmp"
mkdir -p "$deps.tmp"/{include,src,win}
work="$deps.tmp/src"

# Header-only libraries, in a directory that holds only them, so the mingw build never sees
# /usr/include.
ln -s /usr/include/asio "$deps.tmp/include/asio"
ln -s /usr/include/asio.hpp "$deps.tmp/include/asio.hpp"
ln -s /usr/include/nlohmann "$deps.tmp/include/nlohmann"

# libvpx for Windows from Debian's source package.
say "libvpx: fetching the bookworm source package"
(cd "$work" && apt-get source -qq --download-only libvpx/bookworm >/dev/null 2>&1 && dpkg-source -x --no-check libvpx_*.dsc libvpx >/dev/null)
say "libvpx: building for x86_64-w64-mingw32"
(
  cd "$work/libvpx"
  CROSS=x86_64-w64-mingw32- ./configure --target=x86_64-win64-gcc --prefix="$deps.tmp/win" \
    --enable-static --disable-shared --disable-examples --disable-tools --disable-docs \
    --disable-unit-tests --enable-vp8 --enable-vp9 >"$work/libvpx-configure.log" 2>&1
  make -j"$(nproc)" >"$work/libvpx-build.log" 2>&1
  make install >>"$work/libvpx-build.log" 2>&1
) || { say "libvpx build failed; see $work/libvpx-*.log"; exit 1; }

# Go overlay for the WebRTC bridge: versioned import paths onto Debian's unversioned sources,
# and a full golang.org/x/sys (Debian's binary package lacks its windows directory).
say "go: fetching golang-golang-x-sys source"
(cd "$work" && apt-get source -qq --download-only golang-golang-x-sys/bookworm >/dev/null 2>&1 && dpkg-source -x --no-check golang-golang-x-sys_*.dsc xsys >/dev/null)
gopath="$deps.tmp/gopath"
mkdir -p "$gopath/src/github.com/pion/webrtc" "$gopath/src/github.com/pion/sdp" \
         "$gopath/src/github.com/pion/transport" "$gopath/src/github.com/pion/udp" "$gopath/src/golang.org/x"
ln -s /usr/share/gocode/src/github.com/pion/webrtc "$gopath/src/github.com/pion/webrtc/v3"
ln -s /usr/share/gocode/src/github.com/pion/sdp "$gopath/src/github.com/pion/sdp/v3"
ln -s /usr/share/gocode/src/github.com/pion/transport "$gopath/src/github.com/pion/transport/v2"
ln -s /usr/share/gocode/src/github.com/pion/udp "$gopath/src/github.com/pion/udp/v2"
cp -r "$work/xsys" "$gopath/src/golang.org/x/sys"
# Licence files of what is built from source, for the notices archive (the Go overlay keeps its own).
mkdir -p "$deps.tmp/licenses/libvpx/third_party/x86inc"
cp "$work/libvpx/LICENSE" "$work/libvpx/PATENTS" "$deps.tmp/licenses/libvpx/"
cp "$work/libvpx/third_party/x86inc/LICENSE" "$deps.tmp/licenses/libvpx/third_party/x86inc/"
rm -rf "$work/libvpx" "$work/xsys"

printf '%s\n' "$inputs" >"$deps.tmp/inputs.txt"
mv "$deps.tmp" "$deps"
touch "$deps/.complete"
say "dependencies ready"
echo "$deps"

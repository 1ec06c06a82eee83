#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages and the installed versions, as a user meets them.
#
#   package_test.sh contents BUILD WORK SOURCE VERSION
#     makes the packages of the build tree BUILD with cpack and checks their
#     names, versions, dependencies and file lists against cmake --install
#   package_test.sh versions BUILD WORK SOURCE VERSION
#     installs BUILD under WORK/prefix; the pkg-config files, the CMake
#     package, the header and the commands' --version must all give VERSION,
#     and CHANGELOG.md must start with it
#   package_test.sh install BUILD WORK SOURCE VERSION
#     (root, and only with VIDEZURARIV_TEST_PACKAGES=1: it changes the
#     machine) installs the packages into this machine with dpkg -i, builds
#     the consumer in SOURCE/tests/outside against /usr with CMake and with
#     pkg-config, runs it and both commands, then removes the packages and
#     checks that nothing of them is left
#
# Exit status 77: skipped (the reason is printed).
set -euo pipefail

mode=$1 build=$2 work=$3 source=$4 version=$5
arch=$(dpkg --print-architecture)
runtime_pkg=videzurariv
dev_pkg=videzurariv-dev
runtime_deb=$work/debs/${runtime_pkg}_${version}_${arch}.deb
dev_deb=$work/debs/${dev_pkg}_${version}_${arch}.deb

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# expect_eq WHAT GOT WANTED
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
  echo "ok: $1 is '$3'"
}

# Runs a command quietly; on failure shows what it printed.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    fail "$*"
  fi
}

make_packages() {
  rm -rf "$work/debs"
  quiet cpack --config "$build/CPackConfig.cmake" -B "$work/debs"
  [ -f "$runtime_deb" ] || fail "cpack made no $runtime_deb"
  [ -f "$dev_deb" ] || fail "cpack made no $dev_deb"
  local n
  n=$(find "$work/debs" -maxdepth 1 -name '*.deb' | wc -l)
  expect_eq "number of packages" "$n" 2
}

# depends_on DEPENDS START: one entry of the Depends field begins with START.
depends_on() {
  local entry
  while read -r entry; do
    [[ "$entry" == "$2"* ]] && return 0
  done < <(sed 's/, */\n/g' <<<"$1")
  return 1
}

# The files (not directories) of a package, as absolute paths.
deb_files() {
  dpkg-deb --fsys-tarfile "$1" | tar -t | sed -n 's|^\./|/|; /[^/]$/p' | sort
}

check_contents() {
  make_packages
  expect_eq "runtime package name" "$(dpkg-deb -f "$runtime_deb" Package)" \
    "$runtime_pkg"
  expect_eq "dev package name" "$(dpkg-deb -f "$dev_deb" Package)" "$dev_pkg"
  for deb in "$runtime_deb" "$dev_deb"; do
    expect_eq "version of $(basename "$deb")" \
      "$(dpkg-deb -f "$deb" Version)" "$version"
    expect_eq "architecture of $(basename "$deb")" \
      "$(dpkg-deb -f "$deb" Architecture)" "$arch"
  done

  # The libraries and commands need the C and C++ runtimes; the headers,
  # the CMake package and the .pc files need the libraries of this version.
  local depends
  depends=$(dpkg-deb -f "$runtime_deb" Depends)
  for lib in libc6 libstdc++6 libgcc-s1; do
    depends_on "$depends" "$lib (>= " ||
      fail "$runtime_pkg does not depend on $lib: Depends: $depends"
  done
  echo "ok: $runtime_pkg depends on $depends"
  depends=$(dpkg-deb -f "$dev_deb" Depends)
  depends_on "$depends" "$runtime_pkg (= $version)" ||
    fail "$dev_pkg does not depend on $runtime_pkg (= $version): $depends"
  echo "ok: $dev_pkg depends on $depends"

  deb_files "$runtime_deb" >"$work/runtime.files"
  deb_files "$dev_deb" >"$work/dev.files"
  if grep -v '^/usr/' "$work/runtime.files" "$work/dev.files"; then
    fail "files outside /usr"
  fi
  if comm -12 "$work/runtime.files" "$work/dev.files" | grep .; then
    fail "files in both packages"
  fi

  # Each package holds what it is for.
  local libdir
  libdir=$(grep -o '^/usr/lib.*/libVidEzuRariv\.so$' "$work/runtime.files" |
    xargs -r dirname) || true
  [ -n "$libdir" ] || fail "no libVidEzuRariv.so in $runtime_pkg"
  for f in /usr/bin/gen2d /usr/bin/swmr "$libdir/libVidEzuRariv.so" \
    "$libdir/libDudIzeVidor.so" /usr/share/man/man1/gen2d.1.gz \
    /usr/share/man/man1/swmr.1.gz; do
    grep -qxF "$f" "$work/runtime.files" || fail "$runtime_pkg lacks $f"
  done
  for f in /usr/include/videzurariv/gen_2d.h /usr/include/videzurariv/gen_semnv.h \
    /usr/include/videzurariv/gen_export.h /usr/include/videzurariv/version.h \
    /usr/include/videzurariv/videzurariv.hpp \
    /usr/include/dudizevidor/gen_services.h \
    "$libdir/cmake/VidEzuRariv/VidEzuRarivConfig.cmake" \
    "$libdir/cmake/VidEzuRariv/VidEzuRarivConfigVersion.cmake" \
    "$libdir/cmake/VidEzuRariv/VidEzuRarivTargets.cmake" \
    "$libdir/pkgconfig/videzurariv.pc" "$libdir/pkgconfig/dudizevidor.pc"; do
    grep -qxF "$f" "$work/dev.files" || fail "$dev_pkg lacks $f"
  done
  echo "ok: each package holds its files"

  # Together the packages hold exactly what cmake --install installs.
  rm -rf "$work/stage"
  quiet env DESTDIR="$work/stage" cmake --install "$build" --prefix /usr
  (cd "$work/stage" && find . ! -type d | sed 's|^\./|/|' | sort) \
    >"$work/install.files"
  sort -m "$work/runtime.files" "$work/dev.files" >"$work/packaged.files"
  if ! diff -u "$work/install.files" "$work/packaged.files" \
    --label "cmake --install" --label packages; then
    fail "the packages and cmake --install differ"
  fi
  echo "ok: the packages hold the $(wc -l <"$work/install.files") installed files"

  # The manual pages are the ones in the source tree.
  for page in gen2d swmr; do
    dpkg-deb --fsys-tarfile "$runtime_deb" |
      tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -dc |
      cmp - "$source/man/$page.1" || fail "packaged $page.1 differs"
  done
  echo "ok: the packaged manual pages are those of the source"
}

# check_versions PREFIX PKG_CONFIG_LIBDIR: pkg-config, the CMake package
# found under PREFIX, the header and the commands installed there all say
# VERSION.
check_versions() {
  local prefix=$1 pcdir=$2 got
  for pc in videzurariv dudizevidor; do
    got=$(PKG_CONFIG_PATH='' PKG_CONFIG_LIBDIR=$pcdir pkg-config --modversion $pc)
    expect_eq "pkg-config --modversion $pc" "$got" "$version"
  done
  rm -rf "$work/probe"
  quiet env -u CMAKE_PREFIX_PATH cmake -S "$source/tests/package/probe" \
    -B "$work/probe" -DCMAKE_PREFIX_PATH="$prefix" -DEXPECT="$version"
  got=$(cat "$work/probe/cmake_dir.txt")
  case "$got" in
  "$prefix"/*) ;;
  *) fail "find_package found the package in $got, not under $prefix" ;;
  esac
  expect_eq "find_package(VidEzuRariv) version" \
    "$(cat "$work/probe/cmake_version.txt")" "$version"
  quiet cmake --build "$work/probe"
  expect_eq "version.h" "$("$work/probe/probe")" "$version"
  for tool in gen2d swmr; do
    got=$("$prefix/bin/$tool" --version)
    expect_eq "$tool --version" "$got" "$tool (VidEzuRariv) $version"
  done
}

check_installed_versions() {
  # The change log starts with the version being built.
  local latest
  latest=$(grep -m1 '^## ' "$source/CHANGELOG.md" | awk '{ print $2 }')
  expect_eq "the latest version in CHANGELOG.md" "$latest" "$version"
  rm -rf "$work/prefix"
  quiet cmake --install "$build" --prefix "$work/prefix"
  local pcdir
  pcdir=$(dirname "$(find "$work/prefix" -name videzurariv.pc)")
  check_versions "$work/prefix" "$pcdir"
}

# --- installing into the machine ------------------------------------------

installed() { # PACKAGE: true while dpkg knows it in any state
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -qv '^unknown ok not-installed$'
}

# dpkg, waiting while another dpkg or apt run holds the package database.
dpkg_waiting() {
  local out rc tries=0
  while :; do
    rc=0
    out=$(DEBIAN_FRONTEND=noninteractive dpkg "$@" 2>&1) || rc=$?
    [ $rc -eq 0 ] && return 0
    if grep -qi 'lock' <<<"$out" && [ $tries -lt 300 ]; then
      tries=$((tries + 1))
      sleep 1
      continue
    fi
    printf '%s\n' "$out" >&2
    return $rc
  done
}

remove_ours() {
  local pkgs=()
  for p in "$dev_pkg" "$runtime_pkg"; do
    installed "$p" && pkgs+=("$p")
  done
  [ ${#pkgs[@]} -eq 0 ] || dpkg_waiting --purge "${pkgs[@]}"
}

install_use_remove() {
  if [ "${VIDEZURARIV_TEST_PACKAGES:-0}" != 1 ]; then
    echo "skipped: this test installs and purges the project's packages on" \
      "this machine; set VIDEZURARIV_TEST_PACKAGES=1 to run it (.ci/run does)"
    exit 77
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the packages into the machine needs root" \
      "(running as $(id -un)); CI runs this as root"
    exit 77
  fi
  # One run at a time on this machine: every build tree installs the same
  # package names into the same /usr.
  local lockdir=/run/lock
  [ -d "$lockdir" ] || lockdir=/var/lock
  exec 9>>"$lockdir/videzurariv-package-test.lock"
  flock -w 900 9 || fail "another package test held the lock for 15 minutes"

  make_packages
  remove_ours || fail "could not remove an earlier installation"
  trap 'remove_ours || echo "FAILED: could not remove the packages" >&2' EXIT
  # A stop by signal removes them too.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  dpkg_waiting --install "$runtime_deb" "$dev_deb" || fail "dpkg --install"
  for p in "$runtime_pkg" "$dev_pkg"; do
    expect_eq "dpkg status of $p" \
      "$(dpkg-query -W -f='${Status} ${Version}' "$p")" \
      "install ok installed $version"
  done
  dpkg -L "$runtime_pkg" "$dev_pkg" | sort -u >"$work/owned.paths"

  # The commands, found by the system alone.
  printf '0 0 10 10\n20 0 30 10\n100 100 110 110\n' >"$work/boxes.txt"
  local out
  out=$(/usr/bin/gen2d query "$work/boxes.txt" --find 5 5 25 6 --sorted --json)
  grep -q '"hits": \[0, 1\]' <<<"$out" || fail "installed gen2d query: $out"
  echo "ok: installed gen2d answers a query"
  local guard=videzurariv-package-test-$$
  out=$(/usr/bin/swmr write "$guard" -- echo written)
  expect_eq "installed swmr write" "$out" written
  # A reader keeps the writer out until it has finished.
  /usr/bin/swmr read "$guard" -- sleep 2 &
  local reader=$! rc=0
  sleep 0.5
  /usr/bin/swmr write "$guard" --timeout 0 -- true 2>/dev/null || rc=$?
  wait $reader || fail "installed swmr read"
  expect_eq "installed swmr write beside a reader" "$rc" 1
  # Minimal images tell dpkg to leave manual pages out.
  if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "note: this machine's dpkg leaves out /usr/share/man; man -w not tried"
  else
    out=$(env -u MANPATH man -w gen2d swmr | tr '\n' ' ')
    expect_eq "man -w gen2d swmr" "$out" \
      "/usr/share/man/man1/gen2d.1.gz /usr/share/man/man1/swmr.1.gz "
  fi

  # The consumer, built against /usr with CMake ...
  rm -rf "$work/outside"
  quiet env -u CMAKE_PREFIX_PATH cmake -S "$source/tests/outside" \
    -B "$work/outside" -DCMAKE_BUILD_TYPE=Debug
  quiet cmake --build "$work/outside"
  grep -q '^VidEzuRariv_DIR:PATH=/usr/lib' "$work/outside/CMakeCache.txt" ||
    fail "the consumer did not find the package under /usr"
  quiet "$work/outside/outside_c"
  quiet "$work/outside/outside_cxx"
  echo "ok: the consumer built with CMake against /usr runs"
  # ... and with pkg-config, without any search path of its own.
  local flags
  flags=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR \
    pkg-config --cflags --libs videzurariv dudizevidor)
  # shellcheck disable=SC2086
  quiet cc "$source/tests/outside/outside.c" -o "$work/pc_c" $flags
  # shellcheck disable=SC2086
  quiet c++ -std=c++17 "$source/tests/outside/outside.cpp" -o "$work/pc_cxx" $flags
  quiet "$work/pc_c"
  quiet "$work/pc_cxx"
  # ... with the libraries the package put under /usr.
  local lib resolved packaged
  for lib in libVidEzuRariv.so libDudIzeVidor.so; do
    resolved=$(ldd "$work/pc_c" | awk -v l="$lib" '$1 == l { print $3 }')
    packaged=$(grep "/$lib\$" "$work/owned.paths")
    # /lib may be a link to /usr/lib: compare the files, not the spellings.
    [ -n "$resolved" ] && [ "$(readlink -f "$resolved")" = "$(readlink -f "$packaged")" ] ||
      fail "the consumer loads $lib from '$resolved', not $packaged"
  done
  echo "ok: the consumer built with pkg-config against /usr runs"
  check_versions /usr "$(pkg-config --variable=pcfiledir videzurariv)"

  # Removal leaves nothing behind.
  dpkg_waiting --purge "$dev_pkg" "$runtime_pkg" || fail "dpkg --purge"
  trap - EXIT HUP INT TERM
  for p in "$runtime_pkg" "$dev_pkg"; do
    ! installed "$p" || fail "$p still known to dpkg after the purge"
    [ -z "$(dpkg -L "$p" 2>/dev/null)" ] || fail "dpkg -L $p is not empty"
  done
  local left=0
  while read -r path; do
    # Directories the system shares (/usr, /usr/bin...) stay; ours go.
    if [ -e "$path" ] && { [ ! -d "$path" ] ||
      [[ "$path" == */videzurariv || "$path" == */dudizevidor ||
        "$path" == */cmake/VidEzuRariv ]]; }; then
      echo "left behind: $path" >&2
      left=1
    fi
  done <"$work/owned.paths"
  local strays
  strays=$(find /usr -path /usr/local -prune -o \( -iname '*videzurariv*' \
    -o -iname '*dudizevidor*' -o -name gen2d -o -name 'gen2d.1*' \
    -o -name swmr -o -name 'swmr.1*' \) -print)
  if [ -n "$strays" ]; then
    echo "left under /usr: $strays" >&2
    left=1
  fi
  [ $left -eq 0 ] || fail "files left behind after the purge"
  echo "ok: removed, nothing left under /usr"
}

mkdir -p "$work"
case "$mode" in
contents) check_contents ;;
versions) check_installed_versions ;;
install) install_use_remove ;;
*) fail "unknown mode $mode" ;;
esac

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages and the installed versions, as a user meets them.
#
#   package_test.sh contents BUILD WORK SOURCE VERSION
#     makes the packages of the build tree BUILD (configured with
#     VIDEZURARIV_DEBIAN_PACKAGES) and checks their names, versions,
#     dependencies, control files and file lists against cmake --install,
#     and that nothing installed carries a RUNPATH
#   package_test.sh lintian BUILD WORK SOURCE VERSION
#     makes them and runs lintian on each: any error or warning, any
#     hardening tag and any overridden tag fails
#   package_test.sh versions BUILD WORK SOURCE VERSION
#     installs BUILD under WORK/prefix; the pkg-config files, the CMake
#     package, the header and the commands' --version must all give VERSION,
#     and the newest version CHANGELOG.md lists must be it (an Unreleased
#     section may come first)
#   package_test.sh install BUILD WORK SOURCE VERSION
#     (root, and only with VIDEZURARIV_TEST_PACKAGES=1: it changes the
#     machine) installs the packages into this machine with dpkg -i, builds
#     the consumer in SOURCE/tests/outside against /usr with CMake and with
#     pkg-config, runs it, both commands and the Python tests on the module
#     for /usr/bin/python3, then purges the packages and checks that nothing
#     of them is left; skipped when any of them was installed before
#
# Exit status 77: skipped (the reason is printed).
set -euo pipefail

mode=$1 build=$2 work=$3 source=$4 version=$5
arch=$(dpkg --print-architecture)
soversion=0
lib_pkg=libvidezurariv$soversion
services_pkg=libdudizevidor$soversion
dev_pkg=videzurariv-dev
tools_pkg=videzurariv-tools
python_pkg=python3-videzurariv
packages=("$lib_pkg" "$services_pkg" "$dev_pkg" "$tools_pkg" "$python_pkg")
# Names packages of earlier versions had: removed before installing.
old_packages=(videzurariv)

deb() { # PACKAGE: its file
  echo "$work/debs/${1}_${version}_${arch}.deb"
}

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
  quiet bash "$source/cmake/debian/make_debs.sh" "$build" "$work/debs"
  for p in "${packages[@]}"; do
    [ -f "$(deb "$p")" ] || fail "make_debs.sh made no $(deb "$p")"
  done
  local n
  n=$(find "$work/debs" -maxdepth 1 -name '*.deb' | wc -l)
  expect_eq "number of packages" "$n" ${#packages[@]}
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

# expect_depends PACKAGE START...: each START begins an entry of Depends.
expect_depends() {
  local pkg=$1 depends
  shift
  depends=$(dpkg-deb -f "$(deb "$pkg")" Depends)
  for start in "$@"; do
    depends_on "$depends" "$start" || fail "$pkg: no '$start...' in Depends: $depends"
  done
  echo "ok: $pkg depends on $depends"
}

check_contents() {
  make_packages
  for p in "${packages[@]}"; do
    expect_eq "name of $(basename "$(deb "$p")")" "$(dpkg-deb -f "$(deb "$p")" Package)" "$p"
    expect_eq "version of $p" "$(dpkg-deb -f "$(deb "$p")" Version)" "$version"
    expect_eq "architecture of $p" "$(dpkg-deb -f "$(deb "$p")" Architecture)" "$arch"
  done

  # The C and C++ runtimes come from dpkg-shlibdeps; the product loads the
  # services library by name, so its package says so itself; the headers
  # and links need the libraries of exactly this version.
  local runtimes=("libc6 (>= " "libstdc++6 (>= " "libgcc-s1 (>= ")
  expect_depends "$lib_pkg" "${runtimes[@]}" "$services_pkg (>= $version)"
  expect_depends "$services_pkg" "${runtimes[@]}"
  expect_depends "$dev_pkg" "$lib_pkg (= $version)" "$services_pkg (= $version)"
  expect_depends "$tools_pkg" "${runtimes[@]}" "$lib_pkg (>= $version)" \
    "$services_pkg (>= $version)"
  local pyver
  pyver=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  expect_depends "$python_pkg" "python3 (>= $pyver~)" "python3 (<< " \
    python3-numpy "$lib_pkg (>= $version)" "$services_pkg (>= $version)"

  local all=()
  for p in "${packages[@]}"; do
    deb_files "$(deb "$p")" >"$work/$p.files"
    all+=("$work/$p.files")
  done
  if grep -v '^/usr/' "${all[@]}"; then
    fail "files outside /usr"
  fi
  if sort "${all[@]}" | uniq -d | grep .; then
    fail "files in more than one package"
  fi

  # Each package holds what it is for, and its copyright and changelog.
  local multiarch libdir
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  libdir=/usr/lib/$multiarch
  local pydir=/usr/lib/python3/dist-packages/videzurariv
  local want
  for p in "${packages[@]}"; do
    case $p in
    "$lib_pkg") want="$libdir/libVidEzuRariv.so.$soversion $libdir/libVidEzuRariv.so.$version" ;;
    "$services_pkg") want="$libdir/libDudIzeVidor.so.$soversion $libdir/libDudIzeVidor.so.$version" ;;
    "$dev_pkg")
      want="/usr/include/videzurariv/gen_2d.h /usr/include/videzurariv/gen_semnv.h
        /usr/include/videzurariv/gen_export.h /usr/include/videzurariv/version.h
        /usr/include/videzurariv/videzurariv.hpp /usr/include/dudizevidor/gen_services.h
        $libdir/libVidEzuRariv.so $libdir/libDudIzeVidor.so
        $libdir/cmake/VidEzuRariv/VidEzuRarivConfig.cmake
        $libdir/cmake/VidEzuRariv/VidEzuRarivConfigVersion.cmake
        $libdir/cmake/VidEzuRariv/VidEzuRarivTargets.cmake
        $libdir/pkgconfig/videzurariv.pc $libdir/pkgconfig/dudizevidor.pc"
      ;;
    "$tools_pkg")
      want="/usr/bin/gen2d /usr/bin/swmr /usr/share/man/man1/gen2d.1.gz
        /usr/share/man/man1/swmr.1.gz"
      ;;
    "$python_pkg")
      want="$pydir/__init__.py $pydir/_core.cpython-${pyver/./}-$multiarch.so"
      ;;
    esac
    for f in $want /usr/share/doc/$p/copyright /usr/share/doc/$p/changelog.gz; do
      grep -qxF "$f" "$work/$p.files" || fail "$p lacks $f"
    done
  done
  if grep '\.so\b' "$work/$python_pkg.files" | grep -v '/_core\.'; then
    fail "$python_pkg carries copies of the libraries"
  fi
  if grep '/__pycache__/' "${all[@]}"; then
    fail "byte-compiled files in a package"
  fi
  echo "ok: each package holds its files"

  # Together the packages hold exactly what cmake --install installs, and
  # the documentation.
  rm -rf "$work/stage"
  quiet env DESTDIR="$work/stage" cmake --install "$build" --prefix /usr
  {
    (cd "$work/stage" && find . ! -type d | sed 's|^\./|/|')
    for p in "${packages[@]}"; do
      printf '/usr/share/doc/%s/%s\n' "$p" copyright "$p" changelog.gz
    done
  } | sort >"$work/install.files"
  sort "${all[@]}" >"$work/packaged.files"
  if ! diff -u "$work/install.files" "$work/packaged.files" \
    --label "cmake --install and the documentation" --label packages; then
    fail "the packages and cmake --install differ"
  fi
  echo "ok: the packages hold the $(wc -l <"$work/install.files") installed files"

  # The manual pages are the ones in the source tree.
  for page in gen2d swmr; do
    dpkg-deb --fsys-tarfile "$(deb "$tools_pkg")" |
      tar -xO "./usr/share/man/man1/$page.1.gz" | gzip -dc |
      cmp - "$source/man/$page.1" || fail "packaged $page.1 differs"
  done
  echo "ok: the packaged manual pages are those of the source"

  # The ELF files: no RUNPATH or RPATH anywhere; the libraries carry
  # their SONAMEs.
  rm -rf "$work/unpacked" "$work/control"
  mkdir -p "$work/control"
  for p in "${packages[@]}"; do
    dpkg-deb -x "$(deb "$p")" "$work/unpacked"
    dpkg-deb -e "$(deb "$p")" "$work/control/$p"
  done
  local elves=0 dyn
  while IFS= read -r -d '' f; do
    [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    elves=$((elves + 1))
    dyn=$(readelf -d "$f")
    if grep -E '\((RUNPATH|RPATH)\)' <<<"$dyn"; then
      fail "${f#"$work/unpacked"} has a search path"
    fi
  done < <(find "$work/unpacked" -type f -print0)
  [ $elves -ge 5 ] || fail "only $elves ELF files in the packages"
  echo "ok: none of the $elves ELF files has a RUNPATH"
  for lib in libVidEzuRariv libDudIzeVidor; do
    expect_eq "SONAME of $lib" "$(readelf -d "$work/unpacked$libdir/$lib.so.$version" |
      sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" "$lib.so.$soversion"
  done

  # The libraries' control files: shlibs, symbols and the ldconfig
  # trigger; no maintainer script runs ldconfig itself.
  for lib in "$lib_pkg:libVidEzuRariv" "$services_pkg:libDudIzeVidor"; do
    local p=${lib%%:*} name=${lib#*:} c
    c=$work/control/${lib%%:*}
    expect_eq "shlibs of $p" "$(cat "$c/shlibs")" "$name $soversion $p (>= $version)"
    expect_eq "symbols header of $p" "$(head -n1 "$c/symbols")" \
      "$name.so.$soversion $p #MINVER#"
    expect_eq "number of symbols of $p" "$(grep -c '@Base' "$c/symbols")" \
      "$(nm -D --defined-only "$work/unpacked$libdir/$name.so.$version" | grep -c ' T gen__')"
    expect_eq "triggers of $p" "$(cat "$c/triggers")" "activate-noawait ldconfig"
  done
  if grep -l ldconfig "$work"/control/*/{preinst,postinst,prerm,postrm} 2>/dev/null; then
    fail "a maintainer script calls ldconfig"
  fi

  # The copyright file is LICENSE's; the changelog names this version and
  # the packages' maintainer.
  local copyright=$work/unpacked/usr/share/doc/$lib_pkg/copyright
  expect_eq "Copyright field" "$(sed -n 's/^Copyright: //p' "$copyright")" \
    "$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")"
  sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed -n '/^ /p' |
    sed 's/^ //; s/^\.$//' >"$work/licence.text"
  sed -n '/^Copyright (c) /,$p' "$source/LICENSE" | tail -n +3 |
    cmp - "$work/licence.text" || fail "the copyright file does not give LICENSE's terms"
  for p in "${packages[@]}"; do
    cmp "$copyright" "$work/unpacked/usr/share/doc/$p/copyright" ||
      fail "$p has another copyright file"
  done
  gzip -dc "$work/unpacked/usr/share/doc/$lib_pkg/changelog.gz" >"$work/changelog"
  expect_eq "changelog version" "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" \
    "$version"
  expect_eq "changelog maintainer" "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" \
    "$(dpkg-deb -f "$(deb "$lib_pkg")" Maintainer)"

  # pkg-config files for /usr, and videzurariv requires the services.
  local pc=$work/unpacked$libdir/pkgconfig
  expect_eq "prefix in videzurariv.pc" "$(sed -n 's/^prefix=//p' "$pc/videzurariv.pc")" /usr
  expect_eq "prefix in dudizevidor.pc" "$(sed -n 's/^prefix=//p' "$pc/dudizevidor.pc")" /usr
  expect_eq "Requires of videzurariv.pc" "$(sed -n 's/^Requires: //p' "$pc/videzurariv.pc")" \
    "dudizevidor = $version"
}

# Runs lintian on every package: errors, warnings, hardening tags (lintian
# gives them as information) and overridden tags all fail. The packages
# override no tag.
check_lintian() {
  command -v lintian >/dev/null || fail "lintian is not installed"
  make_packages
  local debs=() out rc=0
  for p in "${packages[@]}"; do
    debs+=("$(deb "$p")")
  done
  out=$(lintian --info --show-overrides --tag-display-limit 0 \
    --fail-on error,warning "${debs[@]}" 2>&1) || rc=$?
  out=$(grep -v 'running with root privileges' <<<"$out" || true)
  printf '%s\n' "${out:-(lintian: no tags)}"
  [ $rc -eq 0 ] || fail "lintian found errors or warnings (status $rc)"
  if grep -E '^[A-Z]: [^ ]+: hardening-' <<<"$out"; then
    fail "lintian: hardening tags"
  fi
  if grep -E '^O: ' <<<"$out"; then
    fail "lintian: overridden tags"
  fi
  echo "ok: lintian passes all ${#packages[@]} packages"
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
  latest=$(grep -m1 '^## [0-9]' "$source/CHANGELOG.md" | awk '{ print $2 }')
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
  for p in "${packages[@]}" "${old_packages[@]}"; do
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
  # Packages of the project that the machine had before are not this
  # test's to purge: it leaves them as found.
  local found=()
  for p in "${packages[@]}" "${old_packages[@]}"; do
    installed "$p" && found+=("$p")
  done
  if [ ${#found[@]} -gt 0 ]; then
    echo "skipped: the project's packages were installed before this test" \
      "ran (${found[*]}); it would purge them, so it leaves them as they are" \
      "(remove them with dpkg --purge to run it)"
    exit 77
  fi

  make_packages
  remove_ours || fail "could not remove an earlier installation"
  trap 'remove_ours || echo "FAILED: could not remove the packages" >&2' EXIT
  # A stop by signal removes them too.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  local debs=()
  for p in "${packages[@]}"; do
    debs+=("$(deb "$p")")
  done
  dpkg_waiting --install "${debs[@]}" || fail "dpkg --install"
  for p in "${packages[@]}"; do
    expect_eq "dpkg status of $p" \
      "$(dpkg-query -W -f='${Status} ${Version}' "$p")" \
      "install ok installed $version"
  done
  dpkg -L "${packages[@]}" | sort -u >"$work/owned.paths"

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
  # ... and with pkg-config, without any search path of its own: the
  # system's folders are left out, and videzurariv brings the services.
  local flags
  flags=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR \
    pkg-config --cflags --libs videzurariv)
  expect_eq "pkg-config --cflags --libs videzurariv" "$(xargs <<<"$flags")" \
    "-lVidEzuRariv -lDudIzeVidor"
  # shellcheck disable=SC2086
  quiet cc "$source/tests/outside/outside.c" -o "$work/pc_c" $flags
  # shellcheck disable=SC2086
  quiet c++ -std=c++17 "$source/tests/outside/outside.cpp" -o "$work/pc_cxx" $flags
  quiet "$work/pc_c"
  quiet "$work/pc_cxx"
  # ... with the libraries the package put under /usr.
  local lib resolved packaged
  for lib in libVidEzuRariv.so.$soversion libDudIzeVidor.so.$soversion; do
    resolved=$(ldd "$work/pc_c" | awk -v l="$lib" '$1 == l { print $3 }')
    packaged=$(grep "/$lib\$" "$work/owned.paths")
    # /lib may be a link to /usr/lib: compare the files, not the spellings.
    [ -n "$resolved" ] && [ "$(readlink -f "$resolved")" = "$(readlink -f "$packaged")" ] ||
      fail "the consumer loads $lib from '$resolved', not $packaged"
  done
  echo "ok: the consumer built with pkg-config against /usr runs"
  check_versions /usr "$(pkg-config --variable=pcfiledir videzurariv)"

  # The Python module, for the system's python3 with no environment of
  # its own, then its tests on it (they write byte code into the package's
  # folder: the purge must remove that too).
  local pyenv=(env -i PATH=/usr/bin:/bin HOME="$work" LC_ALL=C.UTF-8)
  out=$(cd "$work" && "${pyenv[@]}" /usr/bin/python3 -c \
    'import videzurariv; print(videzurariv.__file__, videzurariv.__version__)')
  expect_eq "import videzurariv with /usr/bin/python3" "$out" \
    "/usr/lib/python3/dist-packages/videzurariv/__init__.py $version"
  if "${pyenv[@]}" /usr/bin/python3 -c 'import pytest' 2>/dev/null; then
    (cd "$work" && quiet "${pyenv[@]}" \
      VIDEZURARIV_PACKAGE_DIR=/usr/lib/python3/dist-packages/videzurariv \
      /usr/bin/python3 -m pytest "$source/python/tests" -p no:cacheprovider -q)
    echo "ok: the Python tests pass on the installed module"
  else
    echo "note: no pytest for /usr/bin/python3; the Python tests not run"
  fi

  # Removal leaves nothing behind.
  dpkg_waiting --purge "${packages[@]}" || fail "dpkg --purge"
  trap - EXIT HUP INT TERM
  for p in "${packages[@]}"; do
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
lintian) check_lintian ;;
versions) check_installed_versions ;;
install) install_use_remove ;;
*) fail "unknown mode $mode" ;;
esac

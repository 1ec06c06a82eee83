#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Debian packages of a build tree configured with
# VIDEZURARIV_DEBIAN_PACKAGES=ON (the preset "package"), the way debhelper
# would: one package per install component, each with its copyright file
# and changelog; binaries stripped; the libraries' symbols checked against
# the symbols files here (a symbol added or lost fails the build) and
# ldconfig run through a trigger; dependencies from dpkg-shlibdeps;
# control files from dpkg-gencontrol.
#
#   make_debs.sh BUILD OUT    (cmake --build BUILD --target deb does it)
#
# Writes OUT/<package>_<version>_<arch>.deb; the package trees stay in
# BUILD/debian/root/<package>.
set -euo pipefail

build=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
# VERSION SOVERSION SOURCE PYTHON, written by cmake/package.cmake.
# shellcheck source=/dev/null
. "$build/debian/settings.sh"

fail() {
  echo "make_debs: $*" >&2
  exit 1
}

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
lib_pkg=libvidezurariv$SOVERSION
services_pkg=libdudizevidor$SOVERSION
# package:install component
packages=("$lib_pkg:lib" "$services_pkg:services" videzurariv-dev:dev
  videzurariv-tools:tools)
[ "$PYTHON" = ON ] && packages+=(python3-videzurariv:python)

# dpkg-gencontrol, dpkg-shlibdeps and dpkg-gensymbols read debian/control
# and debian/changelog under the folder they run in.
work=$build/debian/work
root=$build/debian/root
rm -rf "$work" "$root"
mkdir -p "$work/debian"
cp "$build/debian/control" "$work/debian/control"

# The changelog: one entry for this version, dated by CHANGELOG.md.
released=$(sed -n "s/^## $VERSION — \([0-9-]*\).*/\1/p" "$SOURCE/CHANGELOG.md" |
  head -n1)
[ -n "$released" ] || fail "CHANGELOG.md has no entry '## $VERSION — <date>'"
maintainer=$(sed -n 's/^Maintainer: //p' "$work/debian/control")
# Files in the packages carry the release date, not the build's.
SOURCE_DATE_EPOCH=$(date -u -d "$released 00:00:00" +%s)
export SOURCE_DATE_EPOCH
cat >"$work/debian/changelog" <<EOF
videzurariv ($VERSION) unstable; urgency=medium

  * Release $VERSION: the changes are listed in CHANGELOG.md of the sources.

 -- $maintainer  $(LC_ALL=C date -u -R -d "$released 00:00:00")
EOF

# The copyright file (machine-readable format) from LICENSE.
copyright_line=$(sed -n 's/^Copyright (c) //p' "$SOURCE/LICENSE" | head -n1)
[ -n "$copyright_line" ] || fail "LICENSE has no 'Copyright (c)' line"
{
  echo "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
  echo "Upstream-Name: VidEzuRariv"
  echo
  echo "Files: *"
  echo "Copyright: $copyright_line"
  echo "License: Expat"
  echo
  echo "License: Expat"
  # The licence text after its copyright line; empty lines become " .".
  sed -n '/^Copyright (c) /,$p' "$SOURCE/LICENSE" | tail -n +2 |
    sed '1{/^$/d}; s/^$/./; s/^/ /'
} >"$work/copyright"

elf_files() { # DIR: the ELF files under DIR
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && printf '%s\n' "$f"
  done
}

for entry in "${packages[@]}"; do
  pkg=${entry%%:*} component=${entry#*:}
  dest=$root/$pkg
  DESTDIR=$dest cmake --install "$build" --component "$component" >/dev/null
  [ -d "$dest/usr" ] || fail "component $component installed nothing"
  doc=$dest/usr/share/doc/$pkg
  mkdir -p "$doc" "$dest/DEBIAN"
  cp "$work/copyright" "$doc/copyright"
  gzip -9nc "$work/debian/changelog" >"$doc/changelog.gz"

  # As dh_strip and dh_fixperms leave them.
  while read -r f; do
    case "$f" in
    */usr/bin/*) strip --remove-section=.comment --remove-section=.note "$f" ;;
    *) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
    esac
  done < <(elf_files "$dest")
  find "$dest" -type d -exec chmod 0755 {} +
  find "$dest" -type f -exec chmod 0644 {} +
  [ -d "$dest/usr/bin" ] && find "$dest/usr/bin" -type f -exec chmod 0755 {} +
  find "$dest" -name __pycache__ -prune -exec rm -rf {} +
done

substvars() { # PACKAGE: its substitution variables file
  echo "$work/$1.substvars"
}

# The libraries: shlibs, symbols checked against the templates here (level
# 4: any difference fails), the ldconfig trigger.
for lib in "$lib_pkg:libVidEzuRariv" "$services_pkg:libDudIzeVidor"; do
  pkg=${lib%%:*} name=${lib#*:}
  dest=$root/$pkg
  [ -f "$dest/$libdir/$name.so.$SOVERSION" ] || fail "$pkg lacks $libdir/$name.so.$SOVERSION"
  echo "$name $SOVERSION $pkg (>= $VERSION)" >"$dest/DEBIAN/shlibs"
  (cd "$work" && dpkg-gensymbols -q -c4 -p"$pkg" -P"$dest" -v"$VERSION" \
    -I"$here/$pkg.symbols" -O"$dest/DEBIAN/symbols") ||
    fail "the symbols of $pkg differ from $here/$pkg.symbols"
  echo "activate-noawait ldconfig" >"$dest/DEBIAN/triggers"
done

# Byte-compiled files are made on installation and removed before removal,
# as dh_python3 arranges.
if [ "$PYTHON" = ON ]; then
  dest=$root/python3-videzurariv
  module=$(find "$dest" -name '_core.cpython-*.so' | head -n1)
  [ -n "$module" ] || fail "python3-videzurariv holds no extension module"
  # _core.cpython-311-<multiarch>.so is for Python 3.11 alone.
  tag=$(basename "$module" | sed -n 's/^_core\.cpython-\([0-9]\)\([0-9]*\)-.*/\1.\2/p')
  [ -n "$tag" ] || fail "cannot tell the Python version of $module"
  next="${tag%%.*}.$((${tag#*.} + 1))"
  echo "python3:Depends=python3 (<< $next), python3 (>= $tag~)" \
    >>"$(substvars python3-videzurariv)"
  cat >"$dest/DEBIAN/postinst" <<'EOF'
#!/bin/sh
set -e
if [ "$1" = configure ] && command -v py3compile >/dev/null 2>&1; then
  py3compile -p python3-videzurariv
fi
EOF
  cat >"$dest/DEBIAN/prerm" <<'EOF'
#!/bin/sh
set -e
if command -v py3clean >/dev/null 2>&1; then
  py3clean -p python3-videzurariv
else
  dpkg -L python3-videzurariv | sed -n 's|/[^/]*\.py$|/__pycache__|p' |
    sort -u | xargs -r rm -rf
fi
EOF
  chmod 0755 "$dest/DEBIAN/postinst" "$dest/DEBIAN/prerm"
fi

# Dependencies on shared libraries; the two libraries of this build are
# found in their package trees, with the symbols made above.
for entry in "${packages[@]}"; do
  pkg=${entry%%:*}
  dest=$root/$pkg
  sv=$(substvars "$pkg")
  touch "$sv"
  echo "misc:Depends=" >>"$sv"
  mapfile -t elves < <(elf_files "$dest")
  if [ ${#elves[@]} -gt 0 ]; then
    (cd "$work" && dpkg-shlibdeps -T"$sv" -S"$root/$lib_pkg" \
      -S"$root/$services_pkg" "${elves[@]}") ||
      fail "dpkg-shlibdeps failed for $pkg"
  fi
done

for entry in "${packages[@]}"; do
  pkg=${entry%%:*}
  dest=$root/$pkg
  (cd "$work" && dpkg-gencontrol -p"$pkg" -P"$dest" -T"$(substvars "$pkg")" \
    -f"$work/files") || fail "dpkg-gencontrol failed for $pkg"
  (cd "$dest" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' |
    LC_ALL=C sort -z | xargs -0 -r md5sum) >"$dest/DEBIAN/md5sums"
  chmod 0644 "$dest/DEBIAN/md5sums" "$dest/DEBIAN/control"
  deb=$out/${pkg}_${VERSION}_$arch.deb
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$dest" "$deb" >/dev/null
done

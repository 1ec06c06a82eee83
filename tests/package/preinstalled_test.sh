#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# package_test.sh install on a machine that has the project's packages
# already: it must skip (77), say why, and leave them as found. dpkg,
# dpkg-query and id are stand-ins on PATH, so nothing is installed or
# removed whatever the script does; each call of the dpkg stand-in is
# recorded, and any but --print-architecture fails the test. SOURCE does
# not exist, so the script cannot make packages either.
#   preinstalled_test.sh PACKAGE_TEST WORK
set -u
package_test=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
failures=0

cat >"$work/bin/dpkg" <<STUB
#!/bin/sh
echo "\$*" >>"$work/dpkg.calls"
[ "\$1" = --print-architecture ] && { echo amd64; exit 0; }
exit 99
STUB
# dpkg-query: the packages named in INSTALLED are installed.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for p; do :; done
case " $INSTALLED " in
*" $p "*) echo "install ok installed" ;;
*) echo "unknown ok not-installed" ;;
esac
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && { echo 0; exit 0; }
echo root
STUB
chmod +x "$work/bin/"*

# None of them installed: the script goes on (and fails making packages
# from a source that does not exist), without the skip.
rm -f "$work/dpkg.calls"
out=$(env PATH="$work/bin:$PATH" INSTALLED="" VIDEZURARIV_TEST_PACKAGES=1 \
  bash "$package_test" install "$work/no-build" "$work/case" "$work/no-source" 0.0.0 2>&1)
status=$?
if [ $status -ne 77 ] && ! grep -q "^skipped:" <<<"$out"; then
  echo "ok: with none installed it does not skip (status $status)"
else
  echo "FAILED: with none installed: status $status"
  sed 's/^/  | /' <<<"$out"
  failures=$((failures + 1))
fi

for installed in "videzurariv-tools" "libvidezurariv0 python3-videzurariv" "videzurariv"; do
  rm -f "$work/dpkg.calls"
  out=$(env PATH="$work/bin:$PATH" INSTALLED="$installed" VIDEZURARIV_TEST_PACKAGES=1 \
    bash "$package_test" install "$work/no-build" "$work/case" "$work/no-source" 0.0.0 2>&1)
  status=$?
  calls=$(grep -v '^--print-architecture$' "$work/dpkg.calls" 2>/dev/null)
  if [ $status -eq 77 ] && [ -z "$calls" ] &&
    grep -q "^skipped: the project's packages were installed before this test ran ($installed)" <<<"$out"; then
    echo "ok: skipped with $installed installed, dpkg not asked to change anything"
  else
    echo "FAILED: with $installed installed: status $status, dpkg calls: ${calls:-none}"
    sed 's/^/  | /' <<<"$out"
    failures=$((failures + 1))
  fi
done

echo "$failures failed"
[ "$failures" -eq 0 ]

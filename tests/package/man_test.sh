#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A manual page as man shows it.
#
#   man_test.sh PAGE VERSION COMMAND [SUBCOMMAND...]
#
# PAGE renders with man -l at two widths without any groff or man warning,
# has the sections a user looks for, gives whatis its one-line summary,
# states VERSION in its title line, names exactly the options that
# `COMMAND --help` and `COMMAND SUBCOMMAND --help` name, and lists every exit
# status they list.
set -euo pipefail

page=$1 version=$2 command=$3
shift 3
name=$(basename "$page" .1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for width in 80 60; do
  rc=0
  MANWIDTH=$width LC_ALL=C.UTF-8 MAN_KEEP_FORMATTING='' \
    man --warnings=w -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/err" || rc=$?
  if [ $rc -ne 0 ] || [ -s "$work/err" ]; then
    cat "$work/err" >&2
    fail "man -l $page at width $width (status $rc)"
  fi
done
echo "ok: renders without warnings"
# Plain text from here on (no overstrike bold or underline).
MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null |
  col -bx >"$work/page.txt"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES \
  "SEE ALSO"; do
  grep -qx "$section" "$work/page.txt" || fail "no section $section"
done
echo "ok: has the sections"

whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog: $whatis"
grep -q "\"$name - ." <<<"$whatis" || fail "whatis line: $whatis"
echo "ok: $whatis"

# The title line carries the version the page describes.
title=$(grep -m1 '^\.TH ' "$page")
grep -qF "\"VidEzuRariv $version\"" <<<"$title" ||
  fail "the title line does not name VidEzuRariv $version: $title"
echo "ok: the title names version $version"

# Every option of the help texts, each as the page sets it: a word of its
# own, with no hyphen joined to it.
"$command" --help >"$work/help.txt"
for sub in "$@"; do
  "$command" "$sub" --help >>"$work/help.txt"
done
options=$(grep -oE '(^|[^[:alnum:]-])--?[[:alpha:]][[:alnum:]-]*' "$work/help.txt" |
  sed -E 's/^[^-]//' | sort -u)
[ -n "$options" ] || fail "no options found in the --help texts"
missing=""
for opt in $options; do
  grep -qE -- "(^|[^[:alnum:]-])$opt([^[:alnum:]-]|$)" "$work/page.txt" ||
    missing="$missing $opt"
done
[ -z "$missing" ] || fail "options of --help missing from the page:$missing"
echo "ok: names every option of --help:" $options

# And the page names no option that the commands do not know. Short
# options count only standing alone (not -nv, -w0.5).
documented=$(grep -oE '(^|[^[:alnum:]-])(--[[:alpha:]][[:alnum:]-]*|-[[:alpha:]])([^[:alnum:]-]|$)' \
  "$work/page.txt" | sed -E 's/^[^-]*//; s/[^[:alnum:]-]$//' | sort -u)
unknown=""
for opt in $documented; do
  grep -qxF -- "$opt" <<<"$options" || unknown="$unknown $opt"
done
[ -z "$unknown" ] || fail "options on the page that --help does not name:$unknown"
echo "ok: names no other option"

# Every exit status that the help texts list is in EXIT STATUS.
statuses=$(awk 'tolower($0) ~ /^exit status/ { on = 1 } on && /^$/ { on = 0 } on' \
  "$work/help.txt" | grep -oE '(^|[^[:alnum:]+.])[0-9]{1,3}([^[:alnum:].]|$)' |
  grep -oE '[0-9]+' | sort -un)
[ -n "$statuses" ] || fail "no exit statuses found in the --help texts"
awk '/^EXIT STATUS$/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on' \
  "$work/page.txt" >"$work/statuses.txt"
missing=""
for n in $statuses; do
  grep -qE "(^|[^0-9])$n([^0-9]|\$)" "$work/statuses.txt" || missing="$missing $n"
done
[ -z "$missing" ] || fail "exit statuses of --help missing from EXIT STATUS:$missing"
echo "ok: EXIT STATUS has every status of --help:" $statuses

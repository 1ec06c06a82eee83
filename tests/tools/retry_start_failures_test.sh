#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The retry of ./run windows (cmake/retry_start_failures.sh) over real ctest
# runs of small projects, one a case of the table below:
#   retry_start_failures_test.sh SCRIPT CMAKE WORKDIR
# A start failure is played by a test that fails in no time with no output
# (once: "flaky", always: "dead"); "loud" fails with output, "slow" fails
# quietly after 0.3 s, "err" fails with output on stderr.
set -u
script=$1
cmake=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
export PATH="$(dirname "$cmake"):$PATH"
failures=0

command_of() { # KIND
  case $1 in
  pass) echo 'echo fine' ;;
  flaky) echo '[ -e $ENV{MARK} ] || { touch $ENV{MARK}; exit 1; }' ;;
  dead) echo 'exit 1' ;;
  loud) echo 'echo wrong; exit 1' ;;
  err) echo 'echo wrong >&2; exit 1' ;;
  slow) echo 'sleep 0.3; exit 1' ;;
  esac
}

# case | tests (NAME=KIND) | status | retried tests
table='
all_pass        | a=pass b=pass                            | 0 | -
one_flaky       | a=pass Seeds/Diff.Agrees/small_2=flaky   | 0 | Seeds/Diff.Agrees/small_2
two_flaky       | a=flaky Update.Pending=flaky c=pass      | 0 | Update.Pending a
dead            | a=pass b=dead                            | 1 | b
flaky_and_loud  | a=flaky b=loud                           | 1 | -
flaky_and_err   | a=flaky b=err                            | 1 | -
flaky_and_slow  | a=flaky b=slow                           | 1 | -
'

while IFS='|' read -r name tests want_status want_retried; do
  name=$(echo $name)
  [ -n "$name" ] || continue
  want_status=$(echo $want_status)
  want_retried=$(echo $want_retried | tr ' ' '\n' | sort | tr '\n' ' ')
  dir=$work/$name
  mkdir -p "$dir"
  {
    echo 'cmake_minimum_required(VERSION 3.20)'
    echo 'project(retry NONE)'
    echo 'enable_testing()'
    k=0
    for t in $tests; do
      k=$((k + 1))
      echo "add_test(NAME \"${t%%=*}\" COMMAND sh -c \"$(command_of "${t#*=}")\")"
      echo "set_tests_properties(\"${t%%=*}\" PROPERTIES ENVIRONMENT MARK=$dir/mark.$k)"
    done
  } >"$dir/CMakeLists.txt"
  sed -i 's/\$ENV{MARK}/$MARK/g' "$dir/CMakeLists.txt"
  "$cmake" -S "$dir" -B "$dir/b" >/dev/null
  "$script" "$dir/b" --test-dir "$dir/b" -j 4 >"$dir/out.txt" 2>&1
  got_status=$?
  [ "$got_status" -eq 0 ] || got_status=1
  got_retried=$(sed -n 's/^  retried: //p' "$dir/out.txt" | sort | tr '\n' ' ')
  [ -n "$got_retried" ] || got_retried='- '
  if [ "$got_status" = "$want_status" ] && [ "$got_retried" = "$want_retried" ]; then
    echo "ok: $name (status $got_status, retried: $got_retried)"
  else
    echo "FAILED: $name: status $got_status, retried: $got_retried;" \
      "expected status $want_status, retried: $want_retried"
    sed 's/^/  | /' "$dir/out.txt"
    failures=$((failures + 1))
  fi
done <<<"$table"

echo "$failures failed"
[ "$failures" -eq 0 ]

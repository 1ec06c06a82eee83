#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# retry_start_failures.sh BUILD_DIR CTEST_ARG...
#
# Runs ctest with the arguments (BUILD_DIR is the tree they test). Under
# Wine a test's process now and then fails to start: the test fails in
# 0.00 s with no output at all (ctest's clock may say 0.01 s on a loaded
# machine, so under 0.05 s counts). When every failed test failed that way,
# they run once more (--rerun-failed), each named, and the run passes only
# if they pass then; any other failure fails the run without a retry.
set -uo pipefail
dir=$1
shift
logs=$dir/Testing/Temporary

# The tests of ctest's log LastTest.log that failed to start: "Test
# Failed." with nothing between the output's markers and a time under
# 0.05 s.
start_failures() {
  awk '
    / Test: / && !in_output { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; lines = 0 }
    /^Output:$/ { expect_rule = 1; next }
    expect_rule && /^-+$/ { expect_rule = 0; in_output = 1; next }
    in_output && /^<end of output>$/ { in_output = 0; next }
    in_output { lines++; next }
    /^Test time = / { time = $4 }
    /^Test Failed\.$/ && lines == 0 && time + 0 < 0.05 { print name }
  ' "$1"
}

# The names of ctest's LastTestsFailed.log ("N:NAME" lines).
failed_tests() {
  sed 's/^[0-9]*://' "$1"
}

rm -f "$logs/LastTest.log" "$logs/LastTestsFailed.log"
ctest "$@" && exit 0
status=$?
if [ ! -s "$logs/LastTestsFailed.log" ] || [ ! -f "$logs/LastTest.log" ]; then
  exit $status
fi
others=$(comm -23 <(failed_tests "$logs/LastTestsFailed.log" | sort) \
  <(start_failures "$logs/LastTest.log" | sort))
if [ -n "$others" ]; then
  echo "retry_start_failures: not retried, these failed with output or after starting:"
  echo "$others" | sed 's/^/  /'
  exit $status
fi
echo "retry_start_failures: retrying once the tests that failed to start (no time, no output):"
failed_tests "$logs/LastTestsFailed.log" | sed 's/^/  retried: /'
ctest "$@" --rerun-failed && {
  echo "retry_start_failures: every retried test passed"
  exit 0
}
status=$?
echo "retry_start_failures: a retried test failed again"
exit $status

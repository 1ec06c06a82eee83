#!/usr/bin/env bash
# The swmr command with real processes, one case per ctest test:
#   swmr_test.sh SWMR WORKDIR CASE
set -u
swmr=$1
work=$2
case_name=$3
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
name="swmr-test-$$-$case_name"
failures=0

check() { # WHAT COMMAND...: the command must succeed
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

expect_status() { # WANT WHAT COMMAND...
  local want=$1 what=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" -eq "$want" ]; then
    echo "ok: $what (exit $got)"
  else
    echo "FAILED: $what: exit $got, expected $want"
    sed 's/^/  stdout: /' out.txt
    sed 's/^/  stderr: /' err.txt
    failures=$((failures + 1))
  fi
}

# Waits until FILE exists (at most 10 s).
wait_for() {
  local i
  for i in $(seq 1 200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  echo "FAILED: $1 did not appear"
  failures=$((failures + 1))
  return 1
}

case "$case_name" in
exclusion)
  # Writers and readers on one guard. Each writer makes the directory w
  # (failing if another writer has it) and checks that no reader file
  # exists; each reader makes its own file and checks that w does not
  # exist. Any overlap is written to violations.
  mkdir state
  cat >writer.sh <<'EOF'
ls state/r.* >/dev/null 2>&1 && echo "writer $1 ran beside a reader" >>violations
mkdir state/w 2>/dev/null || echo "writer $1 ran beside a writer" >>violations
sleep 0.02
rmdir state/w
echo "w $1" >>log
EOF
  cat >reader.sh <<'EOF'
touch state/r.$1
[ -d state/w ] && echo "reader $1 ran beside a writer" >>violations
ls state/r.* | wc -l >>concurrent
sleep 0.03
rm state/r.$1
echo "r $1" >>log
EOF
  pids=()
  for w in 1 2 3 4; do
    (for k in 1 2 3 4 5; do "$swmr" write "$name" -- sh writer.sh "$w.$k" ||
      echo "swmr write exited $?" >>violations; done) &
    pids+=($!)
  done
  for r in 1 2 3 4 5 6; do
    (for k in 1 2 3 4 5; do "$swmr" read "$name" -- sh reader.sh "$r.$k" ||
      echo "swmr read exited $?" >>violations; sleep 0.01; done) &
    pids+=($!)
  done
  wait "${pids[@]}"
  check "no writer beside a reader or another writer" test ! -s violations
  [ -s violations ] && sed 's/^/  /' violations
  check "all 20 writings ran" test "$(grep -c '^w ' log)" -eq 20
  check "all 30 readings ran" test "$(grep -c '^r ' log)" -eq 30

  # Readers share: six started together all run at once.
  : >concurrent
  cat >slow_reader.sh <<'EOF'
touch state/r.$1
for i in $(seq 1 100); do
  [ "$(ls state/r.* | wc -l)" -ge 6 ] && break
  sleep 0.05
done
ls state/r.* | wc -l >>concurrent
rm state/r.$1
EOF
  pids=()
  for r in 1 2 3 4 5 6; do
    "$swmr" read "$name" -- sh slow_reader.sh "$r" &
    pids+=($!)
  done
  wait "${pids[@]}"
  check "six readers held the guard at the same time" \
    test "$(sort -n concurrent | tail -1)" -ge 6
  ;;

timeout)
  "$swmr" read "$name" -- sh -c 'touch reading; sleep 3' &
  reader=$!
  wait_for reading
  start=$(date +%s%N)
  expect_status 75 "a writer is not admitted while a reader reads" \
    "$swmr" write "$name" --timeout 300 -- touch wrote
  elapsed=$((($(date +%s%N) - start) / 1000000))
  check "it kept trying for the time limit ($elapsed ms)" test "$elapsed" -ge 250
  check "it says why" grep -q "not admitted as the writer" err.txt
  check "the command did not run" test ! -e wrote
  expect_status 75 "--timeout 0 tries once" \
    "$swmr" write "$name" --timeout=0 -- touch wrote
  # Another reader joins at once.
  expect_status 0 "a second reader is admitted beside the first" \
    "$swmr" read "$name" --timeout 0 -- true
  # A writer without a time limit waits for the reader to finish.
  expect_status 0 "a writer without a limit is admitted after the reader" \
    "$swmr" write "$name" -- touch wrote
  check "and ran its command" test -e wrote
  wait "$reader"

  "$swmr" write "$name" -- sh -c 'touch writing; sleep 2' &
  writer=$!
  wait_for writing
  expect_status 75 "a reader is not admitted while a writer writes" \
    "$swmr" read "$name" --timeout 200 -- touch read
  check "it says why" grep -q "a writer is writing" err.txt
  wait "$writer"
  expect_status 0 "and is admitted once the writer is done" \
    "$swmr" read "$name" --timeout 0 -- true
  ;;

signals)
  for mode in write read; do
    rm -f started
    "$swmr" "$mode" "$name" -- sh -c 'trap "echo got-term >>trapped; exit 9" TERM; touch started; while :; do sleep 0.05; done' &
    pid=$!
    wait_for started
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    check "$mode: swmr ends with the command's status after TERM ($status)" \
      test "$status" -eq 9
    check "$mode: the command got the TERM" grep -q got-term trapped
    rm -f trapped
    expect_status 0 "$mode: the guard was given back: a writer gets in at once" \
      "$swmr" write "$name" --timeout 0 -- true
  done
  # A command killed by a signal: 128 + its number, guard given back.
  "$swmr" write "$name" -- sh -c 'touch started2; exec sleep 30' &
  pid=$!
  wait_for started2
  kill -USR1 "$pid"
  wait "$pid"
  status=$?
  check "a command ended by USR1 gives 138 ($status)" test "$status" -eq 138
  expect_status 0 "and the guard is free again" \
    "$swmr" write "$name" --timeout 0 -- true
  # swmr killed outright: the command is told to end (TERM) and does not
  # go on outside the guard.
  if [ "$(uname -s)" = Linux ]; then
    rm -f started trapped
    "$swmr" write "$name" -- sh -c 'trap "echo got-term >>trapped; exit 1" TERM; touch started; while :; do sleep 0.05; done' &
    pid=$!
    wait_for started
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    wait_for trapped
    check "KILL of swmr: the command got TERM" grep -q got-term trapped
    expect_status 0 "and a writer gets in" \
      "$swmr" write "$name" --timeout 2000 -- true
  fi
  # A signal while waiting stops the waiting.
  "$swmr" read "$name" -- sh -c 'touch holding; sleep 2' &
  holder=$!
  wait_for holding
  "$swmr" write "$name" -- touch never &
  waiting=$!
  sleep 0.3
  kill -TERM "$waiting"
  wait "$waiting"
  status=$?
  check "TERM while waiting ends swmr with 143 ($status)" test "$status" -eq 143
  check "without running the command" test ! -e never
  wait "$holder"
  ;;

statuses)
  expect_status 0 "--help" "$swmr" --help
  check "help documents the exit statuses" grep -q "75   not admitted" out.txt
  expect_status 0 "write --help" "$swmr" write --help
  expect_status 3 "the command's own status" "$swmr" write "$name" -- sh -c 'exit 3'
  expect_status 0 "arguments reach the command" \
    "$swmr" read "$name" -- sh -c 'test "$1" = "a b"' sh "a b"
  expect_status 127 "a command that does not exist" \
    "$swmr" read "$name" -- ./no-such-command
  printf 'x' >not-executable
  expect_status 126 "a command that cannot be run" \
    "$swmr" read "$name" -- ./not-executable
  expect_status 2 "no mode" "$swmr"
  expect_status 2 "a bad mode" "$swmr" lock "$name" -- true
  expect_status 2 "no command" "$swmr" write "$name"
  expect_status 2 "no command after --" "$swmr" write "$name" --
  expect_status 2 "no name" "$swmr" write -- true
  expect_status 2 "a bad time limit" "$swmr" write "$name" --timeout soon -- true
  expect_status 2 "a negative time limit" "$swmr" write "$name" --timeout -5 -- true
  ;;

*)
  echo "unknown case $case_name"
  exit 1
  ;;
esac

echo "$failures failed"
[ "$failures" -eq 0 ]

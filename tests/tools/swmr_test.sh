#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The swmr command with real processes, one case per ctest test:
#   swmr_test.sh SWMR WORKDIR CASE [VERSION]
# VERSION is the project version that --version must print.
set -u
swmr=$1
work=$2
case_name=$3
version=${4:-}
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

# closed_pipe FD COMMAND...: runs COMMAND with descriptor FD (1 or 2) on a
# pipe whose reading end is already closed, the other of the two into
# out.txt or err.txt; its status goes to status.txt. The reader closes its
# end before it lets the command start, so the first write always fails.
closed_pipe() {
  local fd=$1
  shift
  rm -f go status.txt
  mkfifo go
  {
    read -r _ <go
    if [ "$fd" = 2 ]; then
      "$@" 2>&1 >out.txt
    else
      "$@" 2>err.txt
    fi
    echo $? >status.txt
  } | {
    exec 0<&-
    echo >go
  }
  rm -f go
}

# expect_closed_pipe WANT WHAT FD COMMAND...
expect_closed_pipe() {
  local want=$1 what=$2
  shift 2
  closed_pipe "$@"
  local got
  got=$(cat status.txt 2>/dev/null)
  if [ "$got" = "$want" ]; then
    echo "ok: $what (exit $got)"
  else
    echo "FAILED: $what: exit ${got:-none}, expected $want"
    sed 's/^/  stderr: /' err.txt 2>/dev/null
    failures=$((failures + 1))
  fi
}

# A command that holds the guard until the file release appears.
hold_until_released='touch holding; while [ ! -e release ]; do sleep 0.02; done'

# release PID: lets the holding command end and waits for its swmr.
release() {
  touch release
  wait "$1"
  local status=$?
  rm -f release holding
  return $status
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
  expect_status 1 "a writer is not admitted while a reader reads" \
    "$swmr" write "$name" --timeout-ms 300 -- touch wrote
  elapsed=$((($(date +%s%N) - start) / 1000000))
  check "it kept trying for the time limit ($elapsed ms)" test "$elapsed" -ge 250
  check "it says why" grep -q "not admitted as the writer" err.txt
  check "the command did not run" test ! -e wrote
  expect_status 1 "--timeout 0 tries once" \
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
  expect_status 1 "a reader is not admitted while a writer writes" \
    "$swmr" read "$name" --timeout-ms 200 -- touch read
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
      "$swmr" write "$name" --timeout-ms 2000 -- true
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
  check "help documents the exit statuses" grep -q "1    not admitted" out.txt
  expect_status 0 "write --help" "$swmr" write --help
  expect_status 3 "the command's own status" "$swmr" write "$name" -- sh -c 'exit 3'
  expect_status 0 "arguments reach the command" \
    "$swmr" read "$name" -- sh -c 'test "$1" = "a b"' sh "a b"
  expect_status 127 "a command that does not exist" \
    "$swmr" read "$name" -- ./no-such-command
  printf 'x' >not-executable
  expect_status 126 "a command that cannot be run" \
    "$swmr" read "$name" -- ./not-executable
  expect_status 2 "no arguments" "$swmr"
  expect_status 0 "a first word other than read or write is NAME (exclusive)" \
    "$swmr" "$name" -- true
  expect_status 2 "read takes the next word as NAME" "$swmr" read true
  # A guard named read or write: after an option or "--".
  expect_status 4 "a guard named read after -x" "$swmr" -x read sh -c 'exit 4'
  expect_status 5 "a guard named write after --" "$swmr" -- write sh -c 'exit 5'
  expect_status 0 "help with a COMMAND is a guard named help" "$swmr" help true
  expect_status 2 "no command" "$swmr" write "$name"
  expect_status 2 "no command after --" "$swmr" write "$name" --
  expect_status 2 "no name" "$swmr" write -- true
  expect_status 2 "a bad time limit" "$swmr" write "$name" --timeout soon -- true
  expect_status 2 "a negative time limit" "$swmr" write "$name" --timeout -5 -- true
  ;;

descriptors)
  # With one of 0, 1, 2 closed, swmr must not let the guard's files take
  # its place (the -v lines would be written over the guard's page). The
  # writer holds the guard while a second writer tries: it must be refused.
  for fd in 0 1 2; do
    case $fd in
    0) "$swmr" write "$name" -v -- sh -c "$hold_until_released" <&- 2>/dev/null & ;;
    1) "$swmr" write "$name" -v -- sh -c "$hold_until_released" >&- 2>/dev/null & ;;
    2) "$swmr" write "$name" -v -- sh -c "$hold_until_released" 2>&- & ;;
    esac
    holder=$!
    wait_for holding
    expect_status 1 "fd $fd closed: a second writer is refused while the first writes" \
      "$swmr" write "$name" --timeout-ms 100 -- touch "second.$fd"
    check "fd $fd closed: the second writer's command did not run" test ! -e "second.$fd"
    expect_status 1 "fd $fd closed: a reader is refused while the writer writes" \
      "$swmr" read "$name" -n -- true
    release "$holder"
    status=$?
    check "fd $fd closed: the writer ran and ended with 0 ($status)" test "$status" -eq 0
    expect_status 0 "fd $fd closed: the guard is free afterwards" \
      "$swmr" write "$name" -n -- true
  done
  # The closed descriptor is open on /dev/null for the command: its output
  # goes nowhere and its input ends at once.
  expect_status 0 "stdin closed: the command reads an empty input" \
    sh -c '"$1" read "$2" -- sh -c "test -z \"\$(cat)\"" <&-' sh "$swmr" "$name"
  expect_status 0 "stdout closed: the command's output is discarded" \
    sh -c '"$1" read "$2" -- sh -c "echo lost" >&-' sh "$swmr" "$name"
  ;;

early_signals)
  # A signal in swmr's first milliseconds is never lost: swmr ends with
  # 128+N before the command starts, or the command gets it. The commands
  # would run for 3 s; a lost signal shows as status 0. Job control gives
  # each swmr its own process group, so the shell does not ignore INT in
  # it. A signal this test was started ignoring stays ignored in its
  # children (as swmr keeps it), so it is left out.
  set -m
  signals=()
  for sig in TERM INT HUP; do
    if [ -z "$(sh -c "kill -$sig \$\$; echo ignored" 2>/dev/null)" ]; then
      signals+=("$sig")
    else
      echo "note: $sig is ignored here and not sent"
    fi
  done
  if [ ${#signals[@]} -eq 0 ]; then
    echo "skipped: TERM, INT and HUP are all ignored here"
    exit 0
  fi
  pick_signal() {
    sig=${signals[$((RANDOM % ${#signals[@]}))]}
    case $sig in
    TERM) want=143 ;;
    INT) want=130 ;;
    HUP) want=129 ;;
    esac
  }
  lost=0
  runs=0
  for i in $(seq 1 150); do
    pick_signal
    if [ $((RANDOM % 2)) -eq 0 ]; then mode=write; else mode=read; fi
    "$swmr" "$mode" "$name" -- sleep 3 &
    pid=$!
    sleep "0.00$((RANDOM % 6))"
    kill -"$sig" "$pid"
    wait "$pid" 2>/dev/null
    status=$?
    runs=$((runs + 1))
    if [ "$status" -ne "$want" ]; then
      echo "  run $i: $mode, $sig: exit $status, expected $want"
      lost=$((lost + 1))
    fi
  done
  check "no signal lost in $runs runs without a holder" test "$lost" -eq 0
  expect_status 0 "the guard was given back every time" \
    "$swmr" write "$name" -n -- true

  # While swmr waits for the guard: it ends with 128+N and never runs the
  # command. A lost signal would let it wait until the time limit (1).
  "$swmr" read "$name" -- sh -c "$hold_until_released" &
  holder=$!
  wait_for holding
  lost=0
  for i in $(seq 1 40); do
    pick_signal
    "$swmr" write "$name" --timeout-ms 2000 -- touch "ran.$i" &
    pid=$!
    sleep "0.00$((RANDOM % 6))"
    kill -"$sig" "$pid"
    wait "$pid" 2>/dev/null
    status=$?
    if [ "$status" -ne "$want" ]; then
      echo "  waiting run $i: $sig: exit $status, expected $want"
      lost=$((lost + 1))
    fi
  done
  check "no signal lost while waiting for the guard" test "$lost" -eq 0
  check "no waiting writer ran its command" test -z "$(ls ran.* 2>/dev/null)"
  release "$holder"
  expect_status 0 "the guard is free once the holder ended" \
    "$swmr" write "$name" --timeout-ms 2000 -- true
  set +m

  # A signal ignored when swmr starts (nohup) stays ignored for the command.
  expect_status 0 "an ignored HUP stays ignored" \
    sh -c 'trap "" HUP; "$1" write "$2" -- sh -c "kill -HUP \$\$; echo alive"' \
    sh "$swmr" "$name"
  check "and the command went on" grep -q alive out.txt
  ;;

stuck_setup)
  # Another process holds an object file locked as an initialiser stopped
  # in its set-up would (a POSIX record lock, which OFD locks see). swmr's
  # time limit, -n and its signals end the wait for it, and without them
  # the library gives up after about a second.
  if ! command -v python3 >/dev/null; then
    echo "skipped: python3 is needed to hold the lock"
    exit 0
  fi
  n="swmr_stuck_$$"
  file="/dev/shm/VidEzuRariv.kobj.$(id -u).n.SWMRGMutexNoWriter$n"
  python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX)
open("locked", "w").close()
time.sleep(8)
os.unlink(sys.argv[1])' "$file" &
  holder=$!
  wait_for locked
  ms() { echo $(($(date +%s%N) / 1000000)); }
  within() { # LOW HIGH WHAT: the last command's time in ms
    local took=$(($(ms) - t0))
    if [ "$took" -ge "$1" ] && [ "$took" -lt "$2" ]; then
      echo "ok: $3 took $took ms"
    else
      echo "FAILED: $3 took $took ms, expected $1 to $2"
      failures=$((failures + 1))
    fi
  }
  t0=$(ms)
  expect_status 1 "-n does not wait for the set-up" \
    "$swmr" write "$n" -n true
  within 0 900 "-n"
  t0=$(ms)
  expect_status 1 "-w 0.3 waits 0.3 s for it" "$swmr" read "$n" -w 0.3 true
  within 290 900 "-w 0.3"
  t0=$(ms)
  "$swmr" write "$n" true 2>err.txt &
  pid=$!
  sleep 0.3
  kill -TERM "$pid"
  wait "$pid"
  got=$?
  check "TERM ends the wait with 143 (got $got)" [ "$got" -eq 143 ]
  within 290 900 "TERM at 0.3 s"
  t0=$(ms)
  expect_status 125 "without a limit the library gives up" \
    "$swmr" write "$n" true
  within 900 3000 "no limit"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  rm -f "$file"
  ;;
no_descriptor)
  # Without a free descriptor the guard cannot be opened: 125, never an
  # abort. How many descriptors are taken already depends on what started
  # the test, so every limit from 3 to 12 is tried: each must give 125, or
  # the loader's 127 (too few to load swmr), or 126 (too few for the
  # command's pipe), or 0; and some limit must give 125.
  # In a sanitizer build the sanitizer's own runtime may fail without
  # descriptors (its report on stderr): that run says nothing of swmr.
  seen_125=0
  for limit in 3 4 5 6 7 8 9 10 11 12; do
    (ulimit -n $limit && exec "$swmr" write "$name" true) >out.txt 2>err.txt
    got=$?
    if grep -q "runtime error:\|Sanitizer" err.txt; then
      echo "skipped: ulimit -n $limit: the sanitizer runtime failed"
      continue
    fi
    case $got in
    125) seen_125=1 ;;
    0 | 126 | 127) ;;
    *)
      echo "FAILED: ulimit -n $limit gives $got"
      sed 's/^/  stderr: /' err.txt
      failures=$((failures + 1))
      ;;
    esac
    if grep -q "cannot load module" err.txt; then
      echo "FAILED: ulimit -n $limit: the services library was not loaded"
      failures=$((failures + 1))
    fi
  done
  check "some limit leaves the guard unopened: 125" [ $seen_125 -eq 1 ]
  ;;
flock_options)
  # A reader holds the guard until released: without a limit a writer
  # would wait for it, so status 1 shows each limit was kept.
  "$swmr" read "$name" -- sh -c "$hold_until_released" &
  reader=$!
  wait_for holding
  # -n / --nonblock: one try.
  for opt in -n --nonblock; do
    expect_status 1 "$opt: a writer is refused beside a reader" \
      "$swmr" write "$name" "$opt" -- touch wrote
  done
  # -w / --wait SECONDS, fractional: about 0.3 s.
  for form in "-w 0.3" "--wait 0.3" "--wait=0.3" "-w0.3" "--timeout 0.3" \
    "--timeout-ms 300"; do
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    expect_status 1 "$form: not admitted within the limit" \
      "$swmr" -x "$name" $form -- touch wrote
    elapsed=$((($(date +%s%N) - start) / 1000000))
    check "$form kept trying for the limit ($elapsed ms)" test "$elapsed" -ge 250
  done
  check "no refused writer ran its command" test ! -e wrote
  # -E / --conflict-exit-code: the status when not admitted.
  expect_status 9 "-E 9" "$swmr" write "$name" -n -E 9 -- true
  expect_status 0 "--conflict-exit-code=0" \
    "$swmr" write "$name" -n --conflict-exit-code=0 -- touch wrote
  check "not admitted under -E 0: the command did not run" test ! -e wrote
  expect_status 3 "-E does not change the command's own status" \
    "$swmr" read "$name" -n -E 9 -- sh -c 'exit 3'
  # -s / --shared beside the reader; -x / --exclusive refused like write.
  expect_status 0 "-s joins the reader" "$swmr" -s "$name" -n -- true
  expect_status 0 "--shared joins the reader" "$swmr" --shared "$name" -n -- true
  expect_status 1 "-x is refused beside the reader" "$swmr" -x "$name" -n -- true
  expect_status 1 "--exclusive is refused beside the reader" \
    "$swmr" --exclusive "$name" -n -- true
  expect_status 1 "clustered -xn" "$swmr" -xn "$name" -- true
  release "$reader"
  expect_status 0 "-x is admitted once the reader is done" \
    "$swmr" -x "$name" -n -- true

  # -c / --command: through /bin/sh -c.
  expect_status 4 "-c runs the string with sh" \
    "$swmr" -x "$name" -c 'echo "$0 ran"; exit 4'
  check "as /bin/sh" grep -q "/bin/sh ran" out.txt
  expect_status 0 "--command=STRING" \
    "$swmr" write "$name" --command='test "$(echo a b)" = "a b"'
  # COMMAND without "--", as flock takes it.
  expect_status 0 "COMMAND right after NAME" "$swmr" -s "$name" sh -c 'exit 0'
  expect_status 5 "options after COMMAND belong to it" \
    "$swmr" read "$name" sh -c 'exit $1' sh 5 -n
  # The -c string holds the guard like any command.
  "$swmr" -x "$name" -c "$hold_until_released" &
  writer=$!
  wait_for holding
  expect_status 1 "a reader is refused while the -c writer writes" \
    "$swmr" -s "$name" -n -- true
  release "$writer"

  # Bad uses of the new options.
  expect_status 2 "-w without a value" "$swmr" -x "$name" -w
  for bad in -1 abc nan inf 0x10 1e10 ""; do
    expect_status 2 "-w \"$bad\"" "$swmr" -x "$name" -w "$bad" -- true
  done
  for bad in 256 -1 x ""; do
    expect_status 2 "-E \"$bad\"" "$swmr" -x "$name" -E "$bad" -- true
  done
  expect_status 2 "-c and a COMMAND" "$swmr" -x "$name" -c true -- true
  expect_status 2 "write and -s" "$swmr" write "$name" -s -- true
  expect_status 2 "read and -x" "$swmr" read "$name" -x -- true
  for bad in -1 abc 0.5 4294967295 ""; do
    expect_status 2 "--timeout-ms \"$bad\"" "$swmr" -x "$name" --timeout-ms "$bad" -- true
  done
  expect_status 2 "an ambiguous abbreviation" "$swmr" --no "$name" -- true
  check "says so" grep -q "option --no is ambiguous" err.txt
  expect_status 2 "-n takes no value" "$swmr" -x "$name" --nonblock=1 -- true
  expect_status 2 "an unknown letter in a cluster" "$swmr" -xq "$name" -- true
  check "names the letter" grep -q "unknown option -q" err.txt
  ;;

flock_table)
  # The same arguments through flock(1) on a file and through swmr on a
  # name: the exit status and whether the command ran. "@" is the file or
  # the name; the holder (a shared or an exclusive one, taken with the same
  # tool) holds it meanwhile, and "+TERM" sends TERM 0.3 s after the start.
  # "=" in the swmr column: as flock. Without flock(1) only swmr's column is
  # checked.
  flock_bin=$(command -v flock)
  [ -n "$flock_bin" ] || echo "note: flock(1) not found: only swmr's column is checked"
  printf 'x' >not-executable
  table=$(
    cat <<'EOF'
# holder  | flock  | swmr   | arguments
-         | 0 ran  | =      | @ touch ran
-         | 3 ran  | =      | @ sh -c 'touch ran; exit 3'
-         | 138 ran| =      | @ sh -c 'touch ran; kill -USR1 $$'
-         | 0 ran  | =      | -x @ touch ran
-         | 0 ran  | =      | -e @ touch ran
-         | 0 ran  | =      | -n @ touch ran
-         | 0 ran  | =      | -w 0 @ touch ran
-         | 4 ran  | =      | @ -c 'touch ran; exit 4'
-         | 4 ran  | =      | @ --command 'touch ran; exit 4'
-         | 0 ran  | =      | -o @ touch ran
-         | 0 ran  | =      | --close @ touch ran
-         | 0 ran  | =      | --verbose @ touch ran
-         | 0 ran  | =      | -- @ touch ran
-         | 0 -    | =      | -V
-         | 0 -    | =      | --version
-         | 0 -    | =      | -h
-         | 0 -    | =      | --help
shared    | 0 ran  | =      | -s -n @ touch ran
shared    | 0 ran  | =      | --shared --nonblock @ touch ran
shared    | 1 -    | =      | -n @ touch ran
shared    | 1 -    | =      | -x -n @ touch ran
shared    | 1 -    | =      | -e -n @ touch ran
shared    | 1 -    | =      | --exclusive --nb @ touch ran
shared    | 1 -    | =      | --nonblocking @ touch ran
shared    | 1 -    | =      | --non @ touch ran
shared    | 0 ran  | =      | -x -s -n @ touch ran
shared    | 1 -    | =      | -s -x -n @ touch ran
shared    | 1 -    | =      | -xn @ touch ran
shared    | 9 -    | =      | -n -E 9 @ touch ran
shared    | 0 -    | =      | -n -E 0 @ touch ran
shared    | 3 ran  | =      | -s -n -E 9 @ sh -c 'touch ran; exit 3'
shared    | 1 -    | =      | -n --conflict-exit-code=1 @ touch ran
shared    | 1 -    | =      | -w 0 @ touch ran
shared    | 1 -    | =      | -w 0.3 @ touch ran
shared    | 1 -    | =      | -w .3 @ touch ran
shared    | 1 -    | =      | -w0.3 @ touch ran
shared    | 1 -    | =      | --timeout 0.3 @ touch ran
shared    | 1 -    | =      | --timeout=0.3 @ touch ran
shared    | 1 -    | =      | --wait 0.3 @ touch ran
shared    | 1 -    | =      | --time 0.3 @ touch ran
shared    | 7 -    | =      | -w 0.3 -E 7 @ touch ran
shared    | 1 -    | =      | -o -n @ touch ran
shared    | 1 -    | =      | -n @ -c 'touch ran'
exclusive | 1 -    | =      | -s -n @ touch ran
exclusive | 1 -    | =      | -n @ touch ran
exclusive | 1 -    | =      | -s -w 0.3 @ touch ran
exclusive+TERM | 143 - | =  | @ touch ran
exclusive+TERM | 143 - | =  | -s @ touch ran
exclusive+TERM | 143 - | =  | -w 5 @ touch ran
-         | 0 ran  | 2 -    | -u @ touch ran
-         | 0 ran  | 2 -    | -F @ touch ran
-         | 64 -   | 2 -    | -o -F @ touch ran
-         | 64 -   | 2 -    | @
-         | 64 -   | 2 -    | -q @ touch ran
-         | 64 -   | 2 -    | --bogus @ touch ran
-         | 64 -   | 2 -    | -w abc @ touch ran
-         | 64 -   | 2 -    | -w '' @ touch ran
-         | 64 -   | 2 -    | -E 256 @ touch ran
-         | 64 -   | 2 -    | -E x @ touch ran
-         | 64 -   | 2 -    | --nonblock=1 @ touch ran
-         | 64 -   | 2 -    | @ -c 'touch ran' extra
-         | 69 -   | 127 -  | @ ./no-such-command
-         | 69 -   | 126 -  | @ ./not-executable
EOF
  )
  report="| holder | arguments | flock(1) | swmr |"$'\n'"|---|---|---|---|"
  row=0
  while IFS='|' read -r holder want_flock want_swmr args; do
    holder=$(echo $holder)
    want_flock=$(echo $want_flock)
    want_swmr=$(echo $want_swmr)
    case $holder in '' | '#'*) continue ;; esac
    [ "$want_swmr" = "=" ] && want_swmr=$want_flock
    row=$((row + 1))
    args=${args# }
    eval "words=($args)"
    for tool in flock swmr; do
      if [ "$tool" = flock ]; then
        [ -n "$flock_bin" ] || continue
        run=("$flock_bin")
        target="$work/lock.$row"
        want=$want_flock
      else
        run=("$swmr")
        target="$name.$row"
        want=$want_swmr
      fi
      argv=()
      for w in "${words[@]}"; do
        if [ "$w" = @ ]; then argv+=("$target"); else argv+=("$w"); fi
      done
      holder_pid=
      case $holder in
      shared | exclusive*)
        mode=-s
        [ "${holder%+TERM}" = exclusive ] && mode=-x
        rm -f holding release
        "${run[@]}" "$mode" "$target" sh -c "$hold_until_released" &
        holder_pid=$!
        wait_for holding
        ;;
      esac
      rm -f ran
      if [ "${holder#*+}" = TERM ]; then
        "${run[@]}" "${argv[@]}" >out.txt 2>err.txt &
        pid=$!
        sleep 0.3
        kill -TERM "$pid"
        wait "$pid"
        status=$?
      else
        "${run[@]}" "${argv[@]}" >out.txt 2>err.txt
        status=$?
      fi
      got="$status -"
      [ -e ran ] && got="$status ran"
      if [ -n "$holder_pid" ]; then
        touch release
        wait "$holder_pid"
        rm -f release holding
      fi
      if [ "$got" = "$want" ]; then
        echo "ok: $tool $holder: $args ($got)"
      else
        echo "FAILED: $tool $holder: $args: $got, expected $want"
        sed 's/^/  stderr: /' err.txt
        failures=$((failures + 1))
      fi
    done
    same=
    [ "$want_swmr" = "$want_flock" ] && same=" (same)"
    report+=$'\n'"| $holder | \`$args\` | $want_flock | $want_swmr$same |"
  done <<<"$table"
  echo "$report"
  ;;

own_output)
  expect_status 0 "--version" "$swmr" --version
  check "prints the project version $version" grep -qx "swmr (VidEzuRariv) $version" out.txt
  # Failed writes of swmr's own output.
  expect_status 74 "--help into a full device" sh -c '"$1" --help >/dev/full' sh "$swmr"
  check "says why" grep -q "standard output: No space left on device" err.txt
  expect_status 74 "--version into a full device" sh -c '"$1" --version >/dev/full' sh "$swmr"
  expect_status 74 "a -v line that fails before the command" \
    sh -c '"$1" write "$2" -v -- touch ran 2>/dev/full' sh "$swmr" "$name"
  check "then the command does not run" test ! -e ran
  expect_status 0 "and the guard is free" "$swmr" write "$name" -n -- true
  expect_status 0 "without -v, a full stderr does not matter" \
    sh -c '"$1" write "$2" -- true 2>/dev/full' sh "$swmr" "$name"
  # Guard names: the limit, and long names in messages.
  long=$(printf 'n%.0s' $(seq 1 988))
  expect_status 0 "a name of 988 bytes" "$swmr" write "$long" -n -- true
  expect_status 2 "a name of 989 bytes" "$swmr" write "${long}n" -n -- true
  check "names the limit" grep -q "NAME has 989 bytes; a guard name has at most 988" err.txt
  expect_status 2 "an empty name" "$swmr" write "" -- true
  long600=$(printf 'q%.0s' $(seq 1 600))
  "$swmr" read "$long600" -- sh -c "$hold_until_released" &
  reader=$!
  wait_for holding
  expect_status 1 "not admitted beside a reader of a 600-byte name" \
    "$swmr" write "$long600" -n -- true
  check "the message shortens the name" \
    grep -q "not admitted as the writer of \"q*\.\.\. (600 bytes)\"" err.txt
  check "to one short line" test "$(wc -c <err.txt)" -lt 200
  release "$reader"
  ;;

closed_pipe)
  # swmr's own writes into a pipe that no one reads fail with EPIPE and
  # never kill it: 74, the guard given back first.
  expect_closed_pipe 74 "--help into a closed pipe" 1 "$swmr" --help
  check "says why" grep -q "standard output: Broken pipe" err.txt
  expect_closed_pipe 74 "--version into a closed pipe" 1 "$swmr" --version
  rm -f ran
  expect_closed_pipe 74 "a -v line into a closed pipe before the command" \
    2 "$swmr" write "$name" -v -- touch ran
  check "then the command does not run" test ! -e ran
  expect_status 0 "and the guard is free" "$swmr" write "$name" -n -- true
  # The command still starts with SIGPIPE at its default: a shell cannot
  # take back a signal ignored when it started, so kill -PIPE ends it.
  expect_status 141 "the command gets the default SIGPIPE" \
    "$swmr" write "$name" -- sh -c 'kill -PIPE $$; exit 3'
  expect_status 141 "and with -c" "$swmr" write "$name" -c 'kill -PIPE $$; exit 3'
  ;;

*)
  echo "unknown case $case_name"
  exit 1
  ;;
esac

echo "$failures failed"
[ "$failures" -eq 0 ]

# The gen2d command as a user runs it, one case per ctest test:
#   cmake -DGEN2D=<gen2d> -DWORK=<scratch dir> -DCASE=<case> -P this file
# RUNNER, if set, is the emulator that runs a cross-built gen2d; VERSION is
# the project version; SANITIZED is true for a sanitizer build (which a
# limit on the address space would stop before main).
cmake_minimum_required(VERSION 3.19) # string(JSON)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# gen2d(ARGS... [INPUT file]) sets rc, out and err.
function(gen2d)
  cmake_parse_arguments(G "" "INPUT" "" ${ARGN})
  set(input "")
  if(G_INPUT)
    set(input INPUT_FILE ${G_INPUT})
  endif()
  execute_process(COMMAND ${RUNNER} ${GEN2D} ${G_UNPARSED_ARGUMENTS} ${input}
                  RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(rc "${r}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(fail what)
  message(FATAL_ERROR "${what}\nexit status: ${rc}\nstdout:\n${out}\n"
                      "stderr:\n${err}")
endfunction()

function(expect_rc want)
  if(NOT rc STREQUAL "${want}")
    fail("expected exit status ${want}")
  endif()
endfunction()

function(expect_not_in text where)
  string(FIND "${${where}}" "${text}" pos)
  if(NOT pos EQUAL -1)
    fail("not expected in ${where}: ${text}")
  endif()
endfunction()

# sh(SCRIPT [ARGS...]) runs a shell script (for what execute_process cannot
# set up: closed descriptors, full devices, limits, pipes) and sets rc, out
# and err. In the script $G is gen2d and $W the scratch directory.
function(sh script)
  execute_process(COMMAND sh -c "G='${GEN2D}'\nW='${WORK}'\n${script}"
                  RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(rc "${r}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()

function(expect_in text where)
  string(FIND "${${where}}" "${text}" pos)
  if(pos EQUAL -1)
    fail("expected in ${where}: ${text}")
  endif()
endfunction()

# json_list(VAR json path...) sets VAR to the array at path as a CMake list.
function(json_list var json)
  string(JSON n LENGTH "${json}" ${ARGN})
  set(items "")
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(k RANGE ${last})
      string(JSON v GET "${json}" ${ARGN} ${k})
      list(APPEND items ${v})
    endforeach()
  endif()
  set(${var} "${items}" PARENT_SCOPE)
endfunction()

function(expect_hits json k want)
  json_list(got "${json}" queries ${k} hits)
  if(NOT "${got}" STREQUAL "${want}")
    fail("query ${k}: hits [${got}], expected [${want}]")
  endif()
endfunction()

# Four boxes whose answers are worked out by hand.
file(WRITE ${WORK}/four.txt
  "# x1 y1 x2 y2\n0 0 10 10\n20 0 30 10\n\n100 100 110 110  # far\n"
  "-50 -50 -40 -40\n")

if(CASE STREQUAL "query_json")
  gen2d(query ${WORK}/four.txt --sorted --json --find 5 5 25 6 --pick 10 10
        --pick 15 5 --locate 40 0 45 5 --find -32768 -32768 32767 32767)
  expect_rc(0)
  string(JSON boxes GET "${out}" boxes)
  string(JSON nq LENGTH "${out}" queries)
  if(NOT boxes EQUAL 4 OR NOT nq EQUAL 5)
    fail("expected 4 boxes and 5 queries")
  endif()
  set(kinds find pick pick locate find)
  foreach(k RANGE 4)
    list(GET kinds ${k} want)
    string(JSON kind GET "${out}" queries ${k} kind)
    if(NOT kind STREQUAL want)
      fail("query ${k} is a ${kind}, expected ${want}")
    endif()
  endforeach()
  expect_hits("${out}" 0 "0;1")
  # A pick searches one unit around the point: the corner of box 0.
  expect_hits("${out}" 1 "0")
  json_list(w "${out}" queries 1 window)
  if(NOT "${w}" STREQUAL "9;9;11;11")
    fail("pick window [${w}], expected [9;9;11;11]")
  endif()
  expect_hits("${out}" 2 "")
  # Box 1 is nearest (10 units left of the window): the reach window opens
  # from x 28 to the right, and box 2 lies on the way.
  expect_hits("${out}" 3 "1;2")
  string(JSON nearest GET "${out}" queries 3 nearest)
  if(NOT nearest EQUAL 1)
    fail("nearest ${nearest}, expected 1")
  endif()
  expect_hits("${out}" 4 "0;1;2;3")
  if(NOT err STREQUAL "")
    fail("nothing expected on stderr")
  endif()

elseif(CASE STREQUAL "query_text_stdin_and_numbers")
  # Object numbers given in the file; '-' reads standard input.
  file(WRITE ${WORK}/numbered.txt "5 0 0 1 1\n2 3 3 4 4\n9 50 50 60 60\n")
  gen2d(query - --sorted --find 0 0 10 10 --locate 20 20 21 21
        INPUT ${WORK}/numbered.txt)
  expect_rc(0)
  expect_in("<stdin>: 3 boxes" out)
  expect_in("find   0 0 10 10" out)
  expect_in("2 hits: 2 5" out)
  # Box 2 is nearest (32 units); the reach window from 2 2 up takes box 9.
  expect_in("2 hits, nearest 2: 2 9" out)
  gen2d(query ${WORK}/numbered.txt --json --find 0 0 10 10)
  expect_rc(0)
  json_list(hits "${out}" queries 0 hits)
  list(SORT hits COMPARE NATURAL)
  if(NOT "${hits}" STREQUAL "2;5")
    fail("unsorted hits [${hits}] are not the objects 2 and 5")
  endif()

elseif(CASE STREQUAL "refused_lines")
  file(WRITE ${WORK}/bad.txt
    "# a comment\n0 0 10 10\n5 0 4 1\n1 2 3\n0 0 40000 1\n1 a 3 4\n"
    "2 2 3 3\n")
  gen2d(query ${WORK}/bad.txt --json --find 0 0 1 1)
  expect_rc(1)
  expect_in("${WORK}/bad.txt:3: x1 > x2 (5 > 4)" err)
  expect_in("${WORK}/bad.txt:4: expected 4 numbers (x1 y1 x2 y2) or 5 (ind x1 y1 x2 y2), found 3 words" err)
  expect_in("${WORK}/bad.txt:5: x2 = 40000 is outside -32768..32767" err)
  expect_in("${WORK}/bad.txt:6: \"a\" is not an integer" err)
  expect_in("4 lines refused; nothing was queried" err)
  if(NOT out STREQUAL "")
    fail("a refused file must give no result")
  endif()
  gen2d(stats ${WORK}/bad.txt)
  expect_rc(1)
  expect_in("bad.txt:3: x1 > x2" err)
  gen2d(query ${WORK}/does-not-exist.txt --find 0 0 1 1)
  expect_rc(1)
  expect_in("does-not-exist.txt: No such file or directory" err)

elseif(CASE STREQUAL "usage")
  foreach(args "query;${WORK}/four.txt;--find;1;2;3" "query;--bogus"
          "query" "query;${WORK}/four.txt;--find;5;0;4;1"
          "query;${WORK}/four.txt;--pick;0;70000" "frobnicate"
          "stats;${WORK}/four.txt;--groups;20,40" "demo;--seed;x")
    gen2d(${args})
    expect_rc(2)
    expect_in("gen2d: " err)
    expect_in("--help" err)
  endforeach()
  gen2d()
  expect_rc(2)
  foreach(cmd "--help" "demo;--help" "query;--help" "stats;--help")
    gen2d(${cmd})
    expect_rc(0)
    expect_in("usage:" out)
    expect_in("gen2d " out)
    expect_in("exit status" out)
  endforeach()

elseif(CASE STREQUAL "stats")
  gen2d(stats ${WORK}/four.txt)
  expect_rc(0)
  expect_in("4 boxes" out)
  expect_in("extent: -50 -50 110 110" out)
  expect_in("index entries    4 per axis" out)
  expect_in("size groups      9" out)
  # Every box is 10 wide and high: all in the first group on both axes.
  expect_in("0..20         4         4" out)
  gen2d(stats ${WORK}/four.txt --groups 5,65535)
  expect_rc(0)
  expect_in("size groups      2" out)
  expect_in("6..65535         4         4" out)

elseif(CASE STREQUAL "demo")
  gen2d(demo --svg ${WORK}/demo.svg)
  expect_rc(0)
  foreach(t "pick on a pad" "selection window" "viewport"
          "locate in empty space" "whole board" "index statistics"
          "size groups" "gen__2d_get_alloc_info" "picture: ")
    expect_in("${t}" out)
  endforeach()
  file(READ ${WORK}/demo.svg svg)
  string(LENGTH "${svg}" n)
  if(n LESS 100000)
    fail("the picture is too small to hold the sample (${n} bytes)")
  endif()
  expect_in("<svg " svg)
  expect_in("</svg>" svg)
  # The same seed gives the same answers; another seed another sample.
  gen2d(demo --json --no-svg)
  expect_rc(0)
  set(first "${out}")
  gen2d(demo --json --no-svg)
  if(NOT out STREQUAL first)
    fail("two runs of the demo differ")
  endif()
  string(JSON boxes GET "${first}" boxes)
  if(boxes LESS 20000)
    fail("the sample has only ${boxes} shapes")
  endif()
  string(JSON all LENGTH "${first}" queries 4 hits)
  if(NOT all EQUAL boxes)
    fail("the whole-board query finds ${all} of ${boxes} shapes")
  endif()
  string(JSON nearest GET "${first}" queries 3 nearest)
  json_list(located "${first}" queries 3 hits)
  if(nearest STREQUAL "null" OR NOT nearest IN_LIST located)
    fail("the locate names no nearest object among its hits")
  endif()
  string(JSON picked LENGTH "${first}" queries 0 hits)
  if(picked LESS 1)
    fail("the pick on a pad found nothing")
  endif()
  gen2d(demo --json --no-svg --seed 7)
  if(out STREQUAL first)
    fail("another seed gives the same sample")
  endif()
  gen2d(demo --no-svg --svg /nonexistent-dir/x.svg)
  expect_rc(4)

elseif(CASE STREQUAL "progress")
  # A few hundred thousand boxes; progress is asked for at once.
  set(lines "")
  foreach(i RANGE 999)
    string(APPEND lines "${i} 0 ${i} 5\n")
  endforeach()
  file(WRITE ${WORK}/many.txt "")
  foreach(i RANGE 199)
    file(APPEND ${WORK}/many.txt "${lines}")
  endforeach()
  set(ENV{GEN2D_PROGRESS_AFTER_MS} 0)
  gen2d(stats ${WORK}/many.txt)
  expect_rc(0)
  expect_in("200,000 boxes" out)
  if(NOT err STREQUAL "")
    fail("no progress is shown when stderr is not a terminal")
  endif()
  # On a terminal (not for a cross-built gen2d: whether Wine shows the
  # program a pseudo-terminal as a console is Wine's matter).
  find_program(SCRIPT script)
  if(SCRIPT AND NOT RUNNER)
    execute_process(COMMAND ${SCRIPT} -qec "${GEN2D} stats ${WORK}/many.txt"
                            /dev/null
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect_rc(0)
    expect_in("gen2d: reading" out)
    expect_in("gen2d: storing boxes" out)
    expect_in("gen2d: building the index (200,000 boxes)" out)
  endif()

elseif(CASE STREQUAL "hostile_input")
  # A line past the limit stops reading at once: endless input ends.
  string(REPEAT "1 " 35000 long)
  file(WRITE ${WORK}/long.txt "0 0 1 1\n${long}\n2 2 3 3\n")
  gen2d(query ${WORK}/long.txt --find 0 0 1 1)
  expect_rc(1)
  expect_in("long.txt:2: line longer than 65536 bytes" err)
  expect_in("1 line refused, reading stopped at line 2; nothing was queried"
            err)
  # A line of exactly 65536 bytes is still read.
  string(REPEAT " " 65529 pad)
  file(WRITE ${WORK}/full-line.txt "0 0 1 1${pad}\n")
  gen2d(query ${WORK}/full-line.txt --find 0 0 1 1)
  expect_rc(0)
  expect_in("1 hit: 0" out)
  # Many refused lines: the first 20, then only their count.
  string(REPEAT "1 2 3\n" 1000 bad)
  file(WRITE ${WORK}/many-bad.txt "0 0 1 1\n${bad}")
  gen2d(stats ${WORK}/many-bad.txt)
  expect_rc(1)
  expect_in("many-bad.txt:21: expected 4 numbers" err)
  expect_not_in("many-bad.txt:22:" err)
  expect_in("many-bad.txt: 980 more lines refused" err)
  expect_in("1000 lines refused; nothing was queried" err)
  # Numbers beyond 64 bits are out of range, shown as typed.
  file(WRITE ${WORK}/huge.txt "0 0 1 99999999999999999999999999\n"
                              "123456789012345678901234567 0 0 1 1\n")
  gen2d(query ${WORK}/huge.txt --find 0 0 1 1)
  expect_rc(1)
  expect_in("huge.txt:1: y2 = 99999999999999999999999999 is outside -32768..32767" err)
  expect_in("huge.txt:2: object number 123456789012345678901234567 is outside 0..9999999" err)
  if(NOT RUNNER)
    # What the emulator does not have: /dev/zero, and directories opened as
    # files.
    sh("exec \"$G\" query /dev/zero --find 0 0 1 1")
    expect_rc(1)
    expect_in("/dev/zero:1: line longer than 65536 bytes" err)
    gen2d(query ${WORK} --find 0 0 1 1)
    expect_rc(1)
    expect_in("read error: Is a directory" err)
  endif()

elseif(CASE STREQUAL "memory_limit")
  # Under a limit of 128 MiB of address space: endless input and millions
  # of refused lines take a bounded amount of memory, and running out of
  # memory is a message and status 3 (not an abort).
  if(RUNNER OR SANITIZED)
    message(STATUS "skipped: the emulator and the sanitizers do not run "
                   "under ulimit -v")
    return()
  endif()
  set(limit "ulimit -v 131072")
  sh("${limit}; exec \"$G\" query /dev/zero --find 0 0 1 1")
  expect_rc(1)
  expect_in("line longer than 65536 bytes" err)
  sh("${limit}; yes '1 2 3' | head -n 3000000 | \"$G\" query - --find 0 0 1 1")
  expect_rc(1)
  expect_in("<stdin>: 3000000 lines refused" err)
  sh("${limit}; yes '0 0 1 1' | head -n 40000000 | \"$G\" stats -")
  expect_rc(3)
  expect_in("gen2d: out of memory" err)

elseif(CASE STREQUAL "output_failures")
  # Every command checks its standard output at the end.
  if(RUNNER)
    message(STATUS "skipped: the emulator has no /dev/full")
    return()
  endif()
  foreach(cmd "query \"$W/four.txt\" --find 0 0 1 1"
              "query \"$W/four.txt\" --json --find 0 0 1 1"
              "stats \"$W/four.txt\"" "demo --no-svg" "demo --json --no-svg"
              "--help" "query --help" "--version")
    sh("exec \"$G\" ${cmd} >/dev/full")
    expect_rc(4)
    expect_in("gen2d: standard output: No space left on device" err)
    sh("exec \"$G\" ${cmd} >&-")
    expect_rc(4)
    expect_in("gen2d: standard output: Bad file descriptor" err)
  endforeach()
  # With standard output closed, the picture does not take its place.
  sh("cd \"$W\" && exec \"$G\" query four.txt --find 0 0 1 1 --svg p.svg >&-")
  expect_rc(4)
  file(READ ${WORK}/p.svg svg)
  expect_not_in("find   0 0 1 1" svg)
  expect_in("</svg>" svg)
  # Closed standard input reads as empty.
  sh("exec \"$G\" query - --find 0 0 1 1 <&-")
  expect_rc(0)
  expect_in("<stdin>: 0 boxes" out)

elseif(CASE STREQUAL "numbers_and_names")
  # Blanks around a number count alike on either side.
  gen2d(query ${WORK}/four.txt --sorted --find " 5" "5 " " 25 " 6)
  expect_rc(0)
  expect_in("2 hits: 0 1" out)
  gen2d(stats ${WORK}/four.txt --groups "20, 65535")
  expect_rc(0)
  expect_in("size groups      2" out)
  # Beyond 64 bits: out of range, as typed.
  gen2d(query ${WORK}/four.txt --pick 99999999999999999999999999 0)
  expect_rc(2)
  expect_in("--pick X: 99999999999999999999999999 is outside -32768..32767"
            err)
  # (A CMake list cannot end in an empty item: the empty name is spelled out.)
  foreach(cmd query demo)
    set(file "")
    if(cmd STREQUAL "query")
      set(file ${WORK}/four.txt)
    endif()
    execute_process(COMMAND ${RUNNER} ${GEN2D} ${cmd} ${file} --svg ""
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect_rc(2)
    expect_in("--svg: the file name is empty" err)
  endforeach()
  # One box, one query.
  file(WRITE ${WORK}/one.txt "0 0 1 1\n")
  gen2d(query ${WORK}/one.txt --find 0 0 1 1 --svg ${WORK}/one.svg)
  expect_rc(0)
  expect_in("one.txt: 1 box," out)
  file(READ ${WORK}/one.svg svg)
  expect_in("1 box, 1 query" svg)
  gen2d(--version)
  expect_rc(0)
  # (A Windows console ends the line with CR LF.)
  string(REPLACE "." "\\." version_re "${VERSION}")
  if(NOT out MATCHES "^gen2d \\(VidEzuRariv\\) ${version_re}\r?\n$")
    fail("--version does not print the project version ${VERSION}")
  endif()
  if(NOT RUNNER)
    # A file name with a control byte and a byte that is not UTF-8: valid
    # JSON and XML all the same.
    sh("n=$(printf 'odd\\001\\377name.txt'); cp \"$W/one.txt\" \"$W/$n\"; cd \"$W\" && \"$G\" query \"$n\" --json --find 0 0 1 1 --svg odd.svg")
    expect_rc(0)
    string(ASCII 239 191 189 replacement)
    expect_in("\"file\": \"odd\\u0001${replacement}name.txt\"" out)
    string(JSON hits LENGTH "${out}" queries 0 hits)
    if(NOT hits EQUAL 1)
      fail("the JSON of an odd file name does not parse")
    endif()
    file(READ ${WORK}/odd.svg svg)
    expect_in("<title>odd${replacement}${replacement}name.txt</title>" svg)
  endif()

else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

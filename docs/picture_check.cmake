# SPDX-License-Identifier: MIT
# Draws the guide's picture again and compares it with the committed one:
# cmake -DPROGRAM=query_walk -DOUT=new.svg -DEXPECTED=committed.svg -P ...
execute_process(COMMAND ${PROGRAM} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (status ${status})")
endif()
file(READ ${OUT} drawn)
file(READ ${EXPECTED} committed)
if(NOT drawn STREQUAL committed)
  message(FATAL_ERROR "${EXPECTED} is not what the code draws now; "
                      "run ./run docs to draw it again and commit it")
endif()

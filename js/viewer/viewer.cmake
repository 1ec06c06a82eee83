# SPDX-License-Identifier: MIT
# The board viewer (viewer/): its page staged beside the package in
# viewer/ of the build folder, its tests and benchmark in viewer/test and
# viewer/bench there. The browser test drives the page with puppeteer-core,
# which a fixture installs from the npm registry into viewer/test (the
# build tree only); it starts Debian's chromium, never a browser download.

set(viewer_out ${CMAKE_BINARY_DIR}/viewer)
set(viewer_files
  index.html viewer.css main.js boxfile.js view.js select.js nearest.js
  raster.js serve.mjs sample-board.txt.gz
  test/boxfile.test.mjs test/boxfile-cases.mjs test/geometry.test.mjs
  test/browser.mjs
  test/chromium.mjs test/png.mjs test/screenshot.mjs test/package.json
  bench/bench.mjs)
set(viewer_staged)
foreach(f ${viewer_files})
  add_custom_command(OUTPUT ${viewer_out}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/viewer/${f}
            ${viewer_out}/${f}
    DEPENDS viewer/${f})
  list(APPEND viewer_staged ${viewer_out}/${f})
endforeach()
# The drawing (raster.cpp): a module of its own, with no loader; its one
# import (told of memory growth) is raster.js's.
add_executable(videzurariv_viewer_raster viewer/raster.cpp)
target_compile_options(videzurariv_viewer_raster PRIVATE -O3 -msimd128
                       -fno-exceptions)
target_link_options(videzurariv_viewer_raster PRIVATE -O3 -msimd128
                    -sSTANDALONE_WASM --no-entry -sALLOW_MEMORY_GROWTH=1
                    -sMAXIMUM_MEMORY=1gb)
set_target_properties(videzurariv_viewer_raster PROPERTIES
  OUTPUT_NAME raster SUFFIX .wasm RUNTIME_OUTPUT_DIRECTORY ${viewer_out})

add_custom_target(videzurariv_viewer ALL DEPENDS ${viewer_staged})
add_dependencies(videzurariv_viewer videzurariv_viewer_raster videzurariv_js)

# Under Node: the box-file reader, the drawing's geometry, selection.
add_test(NAME js_viewer_node
  COMMAND ${NODE} --test ${viewer_out}/test/boxfile.test.mjs
          ${viewer_out}/test/geometry.test.mjs)
add_test(NAME js_viewer_deps
  COMMAND ${NPM} install --no-package-lock --no-audit --no-fund --silent
  WORKING_DIRECTORY ${viewer_out}/test)
set_tests_properties(js_viewer_deps PROPERTIES FIXTURES_SETUP viewer_deps
                     TIMEOUT 300)
add_test(NAME js_viewer_browser
  COMMAND ${NODE} --test ${viewer_out}/test/browser.mjs)
set_tests_properties(js_viewer_browser PROPERTIES FIXTURES_REQUIRED viewer_deps
                     TIMEOUT 240)

# SPDX-License-Identifier: MIT
# The tarball as a user gets it: npm install into an empty folder without
# the network, the README's first example run from there, and, where tsc is
# installed, a TypeScript program checked against the declarations.
# Arguments: NPM, NODE, TARBALL, SOURCE (js/), WORK (scratch folder).

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/app)
file(WRITE ${WORK}/app/package.json
  "{ \"name\": \"app\", \"private\": true, \"type\": \"module\" }\n")

function(run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK}/app
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run("npm install" ${NPM} install --offline --no-audit --no-fund
    --cache ${WORK}/npm-cache ${TARBALL})
if(NOT EXISTS ${WORK}/app/node_modules/videzurariv/core.wasm)
  message(FATAL_ERROR "the installed package lacks core.wasm")
endif()

configure_file(${SOURCE}/test/example.mjs ${WORK}/app/example.mjs COPYONLY)
run("the first example" ${NODE} example.mjs)
set(expected [=[Int32Array(1) [ 7 ]
Int32Array(1) [ 8 ]
{
  ids: Int32Array(2) [ 7, 8 ],
  distances: Float64Array(2) [ 5, 17.72004514666935 ]
}
Int32Array(0) []
]=])
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the first example printed\n${out}\nnot\n${expected}")
endif()

# require() from CommonJS fails with a message that says to use import; the
# inline entry (the module's bytes inside) loads in Node as well.
file(WRITE ${WORK}/app/required.cjs
  "try { require('videzurariv'); console.log('loaded'); } catch (e) { console.log(e.message); }\n")
run("require()" ${NODE} required.cjs)
if(NOT out MATCHES "use import")
  message(FATAL_ERROR "require('videzurariv') printed\n${out}\nnot a message saying to use import")
endif()
file(WRITE ${WORK}/app/inline.mjs
  "import { Index } from 'videzurariv/inline';\nconst ix = new Index();\nix.update(3, [0, 0, 2, 2]);\nconsole.log(Array.from(ix.find([1, 1, 1, 1])).join());\n")
run("the inline entry" ${NODE} inline.mjs)
if(NOT out STREQUAL "3\n")
  message(FATAL_ERROR "the inline entry printed\n${out}")
endif()

# The drop-ins from the installed package.
file(WRITE ${WORK}/app/dropins.mjs
  "import RBush from 'videzurariv/rbush';\nimport Flatbush from 'videzurariv/flatbush';\nconst t = new RBush().insert({ minX: 0.5, minY: 0.5, maxX: 2, maxY: 2 });\nconst f = new Flatbush(1);\nf.add(0.5, 0.5, 2, 2);\nf.finish();\nconsole.log(t.search({ minX: 1, minY: 1, maxX: 1, maxY: 1 }).length, Flatbush.from(f.data).search(1, 1, 1, 1).join());\n")
run("the drop-ins" ${NODE} dropins.mjs)
if(NOT out STREQUAL "1 0\n")
  message(FATAL_ERROR "the drop-ins printed\n${out}")
endif()

find_program(TSC tsc)
if(TSC)
  configure_file(${SOURCE}/test/types.ts ${WORK}/app/types.ts COPYONLY)
  configure_file(${SOURCE}/test/tsconfig.json ${WORK}/app/tsconfig.json COPYONLY)
  run("tsc" ${TSC} -p tsconfig.json)
else()
  message(STATUS "tsc not found: the declarations were not checked")
endif()
file(REMOVE_RECURSE ${WORK})

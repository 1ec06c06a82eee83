# SPDX-License-Identifier: MIT
# Installs the build tree under WORK/prefix, builds the project in
# tests/outside against it, with CMake and with pkg-config, and runs the
# results and the installed commands.
#   cmake -DBUILD=<build tree> -DWORK=<scratch dir> -DSOURCE=<tests/outside>
#         -DGENERATOR=<generator> -DCFLAGS=<extra compile and link flags>
#         -P install_test.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

foreach(f include/videzurariv/gen_2d.h include/videzurariv/gen_semnv.h
          include/videzurariv/gen_export.h include/videzurariv/videzurariv.hpp
          include/dudizevidor/gen_services.h bin/gen2d bin/swmr)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The installed commands find their libraries on their own.
run("installed gen2d --help" ${prefix}/bin/gen2d --help)
run("installed swmr --help" ${prefix}/bin/swmr --help)

# With CMake.
run("configure the outside project" ${CMAKE_COMMAND} -S ${SOURCE}
    -B ${WORK}/outside -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS=${CFLAGS}"
    "-DCMAKE_CXX_FLAGS=${CFLAGS}")
run("build the outside project" ${CMAKE_COMMAND} --build ${WORK}/outside)
run("run the C program" ${WORK}/outside/outside_c)
message("${last_output}")
run("run the C++ program" ${WORK}/outside/outside_cxx)
message("${last_output}")

# With pkg-config and the compilers directly.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "")
  file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig
       ${prefix}/lib/*/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} "${pcdir}")
  # videzurariv alone: it requires dudizevidor.
  run("pkg-config" ${PKG_CONFIG} --cflags --libs videzurariv)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config libdir" ${PKG_CONFIG} --variable=libdir videzurariv)
  string(STRIP "${last_output}" libdir)
  separate_arguments(extra UNIX_COMMAND "${CFLAGS}")
  run("compile the C program with pkg-config" cc ${extra}
      ${SOURCE}/outside.c -o ${WORK}/pc_c ${flags} -Wl,-rpath,${libdir})
  run("run it" ${WORK}/pc_c)
  run("compile the C++ program with pkg-config" c++ -std=c++17 ${extra}
      ${SOURCE}/outside.cpp -o ${WORK}/pc_cxx ${flags} -Wl,-rpath,${libdir})
  run("run it" ${WORK}/pc_cxx)
endif()

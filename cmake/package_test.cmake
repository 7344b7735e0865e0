# package_test.cmake -- installs the built library into a fresh prefix and
# builds a small host project against it with find_package(vantor32), then
# (on Linux) once more with pkg-config; each host program must run cleanly.
#   -DBUILD=<build tree> -DWORK=<scratch folder> -DSRC=<cmake/consumer>
#   -DCC=<C compiler> -DCFLAGS=<flags> -DTOOLCHAIN=<file or empty>
#   -DEMULATOR=<wine or empty> -DGENERATOR=<generator>
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
foreach(f include/vantor32.h)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(args -S "${SRC}" -B "${WORK}/build" -G "${GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
         "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_C_FLAGS=${CFLAGS}")
if(TOOLCHAIN)
  list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
run(${CMAKE_COMMAND} ${args})
run(${CMAKE_COMMAND} --build "${WORK}/build")

if(EMULATOR)
  # A Windows host finds the DLL beside its program.
  file(GLOB dll "${prefix}/bin/*.dll")
  file(COPY ${dll} DESTINATION "${WORK}/build")
  run(${EMULATOR} "${WORK}/build/consumer.exe" "${WORK}/consumer.dat")
  if(NOT EXISTS "${prefix}/lib/vantor32.lib")
    message(FATAL_ERROR "no import library installed")
  endif()
else()
  run("${WORK}/build/consumer" "${WORK}/consumer.dat")
  # The same host built with what pkg-config tells.
  file(GLOB_RECURSE pc "${prefix}/*/vantor32.pc")
  get_filename_component(pcdir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  execute_process(COMMAND pkg-config --cflags --libs vantor32 OUTPUT_VARIABLE pkg RESULT_VARIABLE rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know vantor32")
  endif()
  separate_arguments(pkg UNIX_COMMAND "${pkg}")
  separate_arguments(flags UNIX_COMMAND "${CFLAGS}")
  run("${CC}" ${flags} "${SRC}/consumer.c" ${pkg} -o "${WORK}/consumer_pc")
  get_filename_component(libdir "${pc}" DIRECTORY)
  get_filename_component(libdir "${libdir}" DIRECTORY)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  run("${WORK}/consumer_pc" "${WORK}/consumer_pc.dat")
endif()

# Installs the build into a fresh prefix and builds and runs a small C host against it, once
# through find_package(KVExtractor) and once through pkg-config.
#   -DBUILD_DIR -DWORK_DIR -DCONSUMER_DIR -DLIBDIR -DC_COMPILER -DGENERATOR -DSANITIZE
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component KVExtractor)
foreach(file include/KVExtractor.h include/KVTemplate.h ${LIBDIR}/libKVExtractor.so
             ${LIBDIR}/cmake/KVExtractor/KVExtractorConfig.cmake
             ${LIBDIR}/pkgconfig/KVExtractor.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# find_package
run("configure with find_package" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G
    ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=-std=c99 -pedantic -Wall -Wextra -Werror ${flags}"
    -DCMAKE_EXE_LINKER_FLAGS=${flags})
run("build with find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("run the find_package host" ${WORK_DIR}/cmake/consumer)
message(STATUS "find_package: ${run_output}")

# pkg-config
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
    pkg-config --cflags --libs KVExtractor)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run("build with pkg-config" ${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${extra}
    ${CONSUMER_DIR}/../header_c_test.c ${pc_flags} -o ${WORK_DIR}/pkgconfig-consumer)
run("run the pkg-config host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
    ${WORK_DIR}/pkgconfig-consumer)
message(STATUS "pkg-config: ${run_output}")

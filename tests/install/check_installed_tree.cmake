# Installs the build tree into a fresh prefix and builds two outside hosts
# against it, the way a user of the installed tree would: one CMake project
# with find_package(xmlsift), one plain compiler call with pkg-config. Both
# are examples/minimal_host.c; each must print the expected text.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DHOST_SOURCE=... -DCONSUMER_DIR=...
#         -DINPUT=... -DEXPECTED=... -DGENERATOR=... -DC_COMPILER=...
#         -DTEXT_HOST_SOURCE=... -DTEXT_INPUT=... -DTEXT_EXPECTED=...
#         [-DSANITIZE=address,undefined] [-DC_FLAGS=...] -P check_installed_tree.cmake
foreach(var BUILD_DIR WORK_DIR HOST_SOURCE CONSUMER_DIR INPUT EXPECTED GENERATOR C_COMPILER
    TEXT_HOST_SOURCE TEXT_INPUT TEXT_EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_installed_tree: ${var} not given")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_text program)
  set(input ${INPUT})
  set(expected_file ${EXPECTED})
  if(ARGC GREATER 1)
    set(input ${ARGV1})
    set(expected_file ${ARGV2})
  endif()
  execute_process(COMMAND ${program} ${input} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(READ ${expected_file} expected)
  if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program} ${input}: status ${status}\n--- expected\n${expected}\n--- got\n${out}\n${err}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What must be there: the libraries under their SONAMEs, the headers, the
# package files. The library folder is whichever holds the filter.
file(GLOB_RECURSE filter_libraries LIST_DIRECTORIES false ${prefix}/*/libxmlsift.so.1)
list(LENGTH filter_libraries found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "expected one libxmlsift.so.1 under ${prefix}, found: ${filter_libraries}")
endif()
get_filename_component(libdir ${filter_libraries} DIRECTORY)
foreach(file
    ${libdir}/libxmlsift.so ${libdir}/libqorut.so.1 ${libdir}/libqorut.so
    ${libdir}/libqorfut.so.1 ${libdir}/libqorfut.so
    ${prefix}/include/xmlsift.h ${prefix}/include/qorut.h ${prefix}/include/qorfut.h
    ${libdir}/libxmlsift-text.so.1 ${libdir}/libxmlsift-text.so ${prefix}/include/xmlsift_text.h
    ${libdir}/pkgconfig/xmlsift.pc ${libdir}/pkgconfig/xmlsift-text.pc ${libdir}/cmake/xmlsift/xmlsiftConfig.cmake
    ${libdir}/cmake/xmlsift/xmlsiftConfigVersion.cmake
    ${prefix}/share/man/man1/xmlsift.1 ${prefix}/share/bash-completion/completions/xmlsift)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Nothing of the build's internals comes along.
file(GLOB_RECURSE archives ${prefix}/*.a)
if(archives)
  message(FATAL_ERROR "static helper libraries installed: ${archives}")
endif()

# C_FLAGS: the build's own C flags (-m32 in a 32-bit build), given to the outside hosts too.
set(sanitize_flags "${C_FLAGS}")
if(SANITIZE)
  string(APPEND sanitize_flags " -fsanitize=${SANITIZE}")
endif()
string(STRIP "${sanitize_flags}" sanitize_flags)

# 1. find_package(xmlsift) from an outside CMake project.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
  -DMINIMAL_HOST_SOURCE=${HOST_SOURCE} -DTEXT_HOST_SOURCE=${TEXT_HOST_SOURCE} "-DCMAKE_C_FLAGS=${sanitize_flags}"
  "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
expect_text(${WORK_DIR}/with-cmake/outside_host)
# The golden text is the lines layout's.
expect_text(${WORK_DIR}/with-cmake/outside_text_host "--lines;${TEXT_INPUT}" ${TEXT_EXPECTED})

# 2. pkg-config and a plain compiler call.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --cflags xmlsift)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs xmlsift)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --variable=libdir xmlsift)
string(STRIP "${run_output}" pc_libdir)
get_filename_component(pc_libdir ${pc_libdir} REALPATH)
get_filename_component(real_libdir ${libdir} REALPATH)
if(NOT pc_libdir STREQUAL real_libdir)
  message(FATAL_ERROR "xmlsift.pc names libdir ${pc_libdir}, the libraries are in ${real_libdir}")
endif()
separate_arguments(sanitize_list UNIX_COMMAND "${sanitize_flags}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${sanitize_list} ${cflags} ${HOST_SOURCE}
  -o ${WORK_DIR}/outside_host_pc ${libs} -Wl,-rpath,${pc_libdir})
expect_text(${WORK_DIR}/outside_host_pc)
run(${PKG_CONFIG} --cflags xmlsift-text)
separate_arguments(text_cflags UNIX_COMMAND "${run_output}")
run(${PKG_CONFIG} --libs xmlsift-text)
separate_arguments(text_libs UNIX_COMMAND "${run_output}")
run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${sanitize_list} ${text_cflags} ${TEXT_HOST_SOURCE}
  -o ${WORK_DIR}/outside_text_host_pc ${text_libs} -Wl,-rpath,${pc_libdir})
expect_text(${WORK_DIR}/outside_text_host_pc "--lines;${TEXT_INPUT}" ${TEXT_EXPECTED})

# 3. The installed command-line host, when the build has one, finds the filter by itself.
file(GLOB installed_cli ${prefix}/bin/xmlsift)
if(installed_cli)
  expect_text(${installed_cli} "--layout=lines;${INPUT}" ${EXPECTED})
endif()

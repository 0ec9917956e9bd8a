# Shared build rules: warnings, sanitizers, one static library per folder
# and one GoogleTest program per folder's tests/.

set(KEMA_WARNINGS -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wpointer-arith
    -Wvla -Wundef -Wcast-align)
set(KEMA_CXX_WARNINGS -Wnon-virtual-dtor -Woverloaded-virtual)
set(KEMA_C_WARNINGS -Wstrict-prototypes -Wmissing-prototypes)

add_compile_options(
  ${KEMA_WARNINGS}
  "$<$<COMPILE_LANGUAGE:CXX>:${KEMA_CXX_WARNINGS}>"
  "$<$<COMPILE_LANGUAGE:C>:${KEMA_C_WARNINGS}>")

if(KEMA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KEMA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KEMA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KEMA_SANITIZE must be empty, address or thread")
endif()

# kema_library(<name> [DIR <dir>] [LIBS <libs...>] [INCLUDES <dirs...>]
#              [EXCLUDE <files...>])
# Builds every .c/.cpp directly in DIR (default: the current folder).
function(kema_library name)
  cmake_parse_arguments(A "" "DIR" "LIBS;INCLUDES;EXCLUDE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.c)
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${A_DIR}/${x})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${A_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_LIBS} Threads::Threads)
  endif()
endfunction()

# kema_tests(<name> LABEL <subsystem> LIBS <libs...> [DIR <dir>])
# One GoogleTest program from DIR/*.cpp (default: ./tests). Files whose name
# holds "netns" build a second program labelled "<subsystem>-netns": those
# tests need root for network namespaces and skip themselves without it.
# (One label per program: gtest_discover_tests cannot pass a label list.)
function(kema_tests name)
  cmake_parse_arguments(A "" "DIR;LABEL" "LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  set(plain)
  set(netns)
  foreach(f ${all})
    get_filename_component(base ${f} NAME)
    if(base MATCHES "netns")
      list(APPEND netns ${f})
    else()
      list(APPEND plain ${f})
    endif()
  endforeach()
  if(plain)
    _kema_test_program(${name} "${plain}" "${A_LIBS}" ${A_LABEL})
  endif()
  if(netns)
    _kema_test_program(${name}_netns "${netns}" "${A_LIBS}" ${A_LABEL}-netns)
  endif()
endfunction()

function(_kema_test_program name srcs libs label)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${libs} kema_testing kema_test_main)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${label} TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
  # tests/run-whole runs each program once whole as well (gtest-programs.txt).
  set_property(GLOBAL APPEND PROPERTY KEMA_GTEST_PROGRAMS "$<TARGET_FILE:${name}>")
endfunction()

# kema_bench(<name> SOURCES <files...> LIBS <libs...>)
# A Google Benchmark program; CTest runs it once at a tiny repetition count
# (label "bench") so it keeps building and running. `./kema bench` runs the
# full length.
function(kema_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# kema_pytest(<name> DIR <dir> LABEL <label>)
# Runs the Python unittest files (test_*.py) of a tool's folder, one CTest
# entry per test (<name>.<module>.<class>.<test>), so a skipped test shows as
# skipped (tests/pyunit.py exits 77 for it).
function(kema_pytest name)
  cmake_parse_arguments(A "" "DIR;LABEL" "" ${ARGN})
  set(runner ${PROJECT_SOURCE_DIR}/tests/pyunit.py)
  file(GLOB pyfiles CONFIGURE_DEPENDS ${A_DIR}/test_*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pyfiles} ${runner})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1 python3 ${runner} list ${A_DIR}
                  OUTPUT_VARIABLE ids RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR ids STREQUAL "")
    message(FATAL_ERROR "kema_pytest: cannot list the tests of ${A_DIR}")
  endif()
  string(REPLACE "\n" ";" ids "${ids}")
  foreach(id ${ids})
    add_test(NAME ${name}.${id} COMMAND python3 ${runner} run ${A_DIR} ${id} WORKING_DIRECTORY ${A_DIR})
    set_tests_properties(${name}.${id} PROPERTIES LABELS ${A_LABEL} TIMEOUT 600 SKIP_RETURN_CODE 77
                         ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;KEMA_BUILD=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()

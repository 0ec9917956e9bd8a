# The libFuzzer targets of cmake/fuzz, built with clang in <build>/fuzz:
# `ninja fuzz_targets`, then for example
#   fuzz/link-rx-fuzz -max_total_time=600
# or `./kema fuzz link-rx 600`. They are not part of the default build; in
# CI the test fuzz_targets_build builds them and each target gets a short
# run (label <subsystem>-fuzz). The targets carry their own sanitizers, so
# only the build without sanitizers registers them.
find_program(KEMA_FUZZ_CC NAMES clang clang-14)
find_program(KEMA_FUZZ_CXX NAMES clang++ clang++-14)
if(KEMA_FUZZ_CC AND KEMA_FUZZ_CXX AND KEMA_SANITIZE STREQUAL "")
  set(KEMA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  set(fuzz_configure ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/fuzz -B ${KEMA_FUZZ_DIR}
      -G Ninja -DCMAKE_C_COMPILER=${KEMA_FUZZ_CC} -DCMAKE_CXX_COMPILER=${KEMA_FUZZ_CXX})
  add_custom_target(fuzz_targets
    COMMAND ${fuzz_configure}
    COMMAND ${CMAKE_COMMAND} --build ${KEMA_FUZZ_DIR}
    USES_TERMINAL)
  string(REPLACE ";" " " fuzz_cmd "${fuzz_configure}")
  add_test(NAME fuzz_targets_build
    COMMAND sh -c "${fuzz_cmd} >/dev/null && ${CMAKE_COMMAND} --build ${KEMA_FUZZ_DIR}")
  set_tests_properties(fuzz_targets_build PROPERTIES
    FIXTURES_SETUP fuzz_targets LABELS fuzz-build TIMEOUT 1800)
  # kema_fuzz_short(<name> <label> <args...>): a 20 s run of <name>-fuzz
  # from the seeds in <source folder>/fuzz/<name>-seeds when there are any.
  function(kema_fuzz_short name label)
    set(corpus ${KEMA_FUZZ_DIR}/${name}-ci-corpus)
    set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}-seeds)
    string(REPLACE ";" " " extra "${ARGN}")
    add_test(NAME ${name}_fuzz_short
      COMMAND sh -c "rm -rf ${corpus} && mkdir -p ${corpus} && if [ -d ${seeds} ]; then cp -r ${seeds}/. ${corpus}/; fi && ASAN_OPTIONS=detect_leaks=1 ${KEMA_FUZZ_DIR}/${name}-fuzz -max_total_time=20 -seed=1 ${extra} ${corpus}"
      WORKING_DIRECTORY ${KEMA_FUZZ_DIR})
    set_tests_properties(${name}_fuzz_short PROPERTIES
      FIXTURES_REQUIRED fuzz_targets LABELS ${label} TIMEOUT 120)
  endfunction()
endif()

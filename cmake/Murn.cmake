# Helpers shared by every subsystem folder. Sources are picked up by glob, so
# adding a file to a folder needs no CMake edit.

set(MURN_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O2/-O3 reports its own inlined std::string and std::vector
  # copies (operator+ on a literal, vector::insert from a string) as
  # overlapping or out-of-bounds writes; these checks are false alarms there.
  list(APPEND MURN_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()
set(MURN_ROOT "${CMAKE_SOURCE_DIR}")

if(MURN_SANITIZE)
  # Line tables are all a sanitizer report needs, and much cheaper than full
  # debug information under instrumentation; -O1 is the usual optimisation
  # for instrumented code and compiles in about two thirds of -O2's time.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g1 -O1)
  add_link_options(-fsanitize=address,undefined)
  # Test sources are large macro expansions that run briefly: unoptimised,
  # their instrumented compile takes half the time of -O1 and a quarter of
  # -O2, while the libraries they drive keep -O2. Benchmarks are only built
  # here, never run, so they take the same flags.
  set(MURN_TEST_OPT -O0)
endif()
if(MURN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MURN_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Libraries get coverage instrumentation; targets add the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -O1 -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()

# murn_add_library(<folder> [DEPS targets...]): static library murn_<folder>
# from every .cpp in the current folder.
function(murn_add_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(murn_${name} STATIC ${srcs})
  target_include_directories(murn_${name} PUBLIC "${MURN_ROOT}")
  target_compile_options(murn_${name} PRIVATE ${MURN_WARNINGS})
  target_link_libraries(murn_${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# murn_add_test(<folder> LIBS targets... [COST n]): one GoogleTest executable
# test_<folder> from tests/<folder>/*.cpp (plus tests/kit when present).
# CTest starts tests of a higher COST first, so long ones do not end a
# parallel run alone.
function(murn_add_test name)
  cmake_parse_arguments(A "" "COST" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_compile_options(test_${name} PRIVATE ${MURN_WARNINGS} ${MURN_TEST_OPT})
  target_include_directories(test_${name} PRIVATE "${MURN_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(test_${name} PRIVATE ${A_LIBS} murn_build_paths GTest::gtest GTest::gtest_main)
  set(cost)
  if(A_COST)
    set(cost COST ${A_COST})
  endif()
  # A hang fails the run instead of stalling it.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 LABELS ${name} ${cost})
endfunction()

# murn_add_bench(<name> LIBS targets...): Google Benchmark executable from
# bench/<name>.cpp. Built in every configuration, run by hand.
function(murn_add_bench name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  target_compile_options(${name} PRIVATE ${MURN_WARNINGS} ${MURN_TEST_OPT})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# murn_add_fuzz(<name> LIBS targets...): libFuzzer target from fuzz/<name>.cpp
# with a seed corpus in fuzz/corpus/<name>/ and a bounded smoke run in CTest.
set(MURN_FUZZ_SECONDS 5 CACHE STRING "Seconds of each fuzz smoke run")
function(murn_add_fuzz name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_executable(${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
  target_compile_options(${name} PRIVATE ${MURN_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/work/${name}")
  # The committed corpus is only read; new inputs go to a scratch folder.
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=${MURN_FUZZ_SECONDS}
                   -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10
                   ${work} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz
                       TIMEOUT 120
                       FIXTURES_REQUIRED fuzzwork_${name})
  add_test(NAME ${name}_workdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(${name}_workdir PROPERTIES LABELS fuzz FIXTURES_SETUP fuzzwork_${name})
endfunction()

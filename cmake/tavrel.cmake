# Helpers that make every component and test program the same way.
#
# Sources are compiled in batches (TAVREL_UNITY_BATCH files a unit): most of a unit's time goes to
# headers and to inline and template code that every unit compiles again, so a batch pays for
# them once. The batch files include their sources by paths relative to the project root, so two
# clones of one commit produce the same compiler input and share the compiler cache.
# TAVREL_UNITY=OFF compiles every file on its own (for tools that want one unit per file).

# tavrel_unity_sources(TARGET OUT_VAR [BATCH n] SOURCES...): the batch files that stand for
# SOURCES, TAVREL_UNITY_BATCH of them a unit unless BATCH says otherwise.
function(tavrel_unity_sources target out_var)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  set(batch_size ${TAVREL_UNITY_BATCH})
  if(ARG_BATCH)
    set(batch_size ${ARG_BATCH})
  endif()
  list(LENGTH sources count)
  if(NOT TAVREL_UNITY OR count LESS 2)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(batches)
  set(batch "")
  set(in_batch 0)
  set(index 0)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL batch_size)
      set(file ${dir}/${target}_${index}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: sources of ${target} compiled as one unit.\n${batch}" @ONLY)
      list(APPEND batches ${file})
      set(batch "")
      set(in_batch 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    set(file ${dir}/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: sources of ${target} compiled as one unit.\n${batch}" @ONLY)
    list(APPEND batches ${file})
  endif()
  set(${out_var} ${batches} PARENT_SCOPE)
endfunction()

# The batch files include "src/..." and "tests/..." from the project root.
function(tavrel_unity_includes target)
  if(TAVREL_UNITY)
    target_compile_options(${target} PRIVATE -iquote ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# tavrel_library(NAME [DEPS ...] [PRIVATE_DEPS ...] [SEPARATE file.cpp ...]): a component library
# built from every source in its folder. SEPARATE files keep a unit of their own (they carry
# properties of their own, such as embedded data).
function(tavrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SEPARATE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A program's main.cpp is the executable's own, not the library's.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # EXCLUDE: sources of another target in the same folder.
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set(separate)
  foreach(file IN LISTS ARG_SEPARATE)
    list(APPEND separate ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(separate)
    list(REMOVE_ITEM sources ${separate})
  endif()
  if(sources OR separate)
    tavrel_unity_sources(tavrel_${name} units ${sources})
    add_library(tavrel_${name} STATIC ${units} ${separate})
    target_include_directories(tavrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tavrel_${name} PUBLIC ${ARG_DEPS})
    if(ARG_PRIVATE_DEPS)
      target_link_libraries(tavrel_${name} PRIVATE ${ARG_PRIVATE_DEPS})
    endif()
    tavrel_unity_includes(tavrel_${name})
  else()
    # A component that is headers only so far.
    add_library(tavrel_${name} INTERFACE)
    target_include_directories(tavrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tavrel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The scheduling weight of a slow test (ctest's default is 0); a measured run's timings replace it.
set(TAVREL_SLOW_TEST_COST 20)

# tavrel_test_program(TARGET SOURCES... [DEPS ...]): a GoogleTest program. Tests are compiled with
# less optimisation than the program they test: they run once, and are a large part of the build.
function(tavrel_test_program target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  tavrel_unity_sources(${target} units BATCH ${TAVREL_TEST_UNITY_BATCH} ${ARG_UNPARSED_ARGUMENTS})
  add_executable(${target} ${units})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} tavrel_test_paths GTest::gmock GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${TAVREL_TEST_OPTIMIZE})
  tavrel_test_link(${target})
  tavrel_unity_includes(${target})
endfunction()

# A program that only the tests run is linked at a fixed address: the loader rewrites every
# pointer in a position-independent program's data at each start, and a sanitized test program
# holds a million of them (the sanitizers' records of each global and each check), two fifths of
# each test's start there. The program people run stays position-independent.
function(tavrel_test_link target)
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# tavrel_test(COMPONENT [SLOW] [DEPS ...] [SUITES_RUN_WHOLE suite ...]): one GoogleTest program
# per component, every case its own test. SLOW marks a program whose cases start other programs
# and peers: ctest starts such cases first, so that a fresh build, which has no timings of earlier
# runs, does not end waiting on one of them. SUITES_RUN_WHOLE names suites whose cases share one
# run of a script, made once a process: each is one test (its cases in one process), so the script
# runs once for the suite rather than once for each case.
function(tavrel_test component)
  cmake_parse_arguments(ARG "SLOW" "" "DEPS;SUITES_RUN_WHOLE" ${ARGN})
  set(cost "")
  if(ARG_SLOW)
    set(cost COST ${TAVREL_SLOW_TEST_COST})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(program tavrel_${component}_tests)
  tavrel_test_program(${program} ${sources} DEPS ${ARG_DEPS})
  set(filter "")
  if(ARG_SUITES_RUN_WHOLE)
    set(whole "")
    foreach(suite IN LISTS ARG_SUITES_RUN_WHOLE)
      list(APPEND whole "${suite}.*")
      add_test(NAME ${suite} COMMAND ${program} --gtest_filter=${suite}.*
               WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
      # Skipped as a whole, as its cases are (without node, say).
      set_tests_properties(${suite} PROPERTIES TIMEOUT 300 ${cost}
                           SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    endforeach()
    list(JOIN whole ":" whole)
    set(filter TEST_FILTER "-${whole}")
  endif()
  gtest_discover_tests(${program}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES TIMEOUT 300 ${cost})
endfunction()

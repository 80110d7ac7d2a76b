# tavrel_library(NAME [DEPS ...]): a component library built from every source in its folder.
function(tavrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A program's main.cpp is the executable's own, not the library's.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(tavrel_${name} STATIC ${sources})
    target_include_directories(tavrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tavrel_${name} PUBLIC ${ARG_DEPS})
  else()
    # A component that is headers only so far.
    add_library(tavrel_${name} INTERFACE)
    target_include_directories(tavrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tavrel_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tavrel_test(COMPONENT [DEPS ...]): one GoogleTest program per component, every case its own test.
function(tavrel_test component)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tavrel_${component}_tests ${sources})
  target_include_directories(tavrel_${component}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(tavrel_${component}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(tavrel_${component}_tests PRIVATE
    TAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVREL_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(tavrel_${component}_tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# tvx_warnings(<target> [BASIC])
# The warnings of one target, all of them errors: -Wall -Wextra, and with them
# -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor -Wpedantic unless BASIC
# is given (for folders not yet clean under the extra set).
function(tvx_warnings target)
  cmake_parse_arguments(W "BASIC" "" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(NOT W_BASIC)
    target_compile_options(${target} PRIVATE
      -Wshadow -Wconversion -Wold-style-cast -Wnon-virtual-dtor -Wpedantic)
  endif()
endfunction()

# tvx_subsystem(<name> [BASIC_WARNINGS] [DEPS <libs>...] [PRIVATE_DEPS <libs>...]
#               [TEST_DEPS <libs>...])
# Builds every *.cpp of the calling folder (but *_test.cpp, *_main.cpp and *_fuzz.cpp) into the
# static library tvx_<name>, and every *_test.cpp into the test program <name>_tests.
# The folder may be a sub-folder (common/base builds tvx_base); only the calling
# folder's own files are taken, never those of its sub-folders. DEPS are libraries
# whose headers this library's headers include; PRIVATE_DEPS those only its sources use.
# Every test program also links the test helpers (tvx_testing). The library and its
# tests get tvx_warnings (BASIC with BASIC_WARNINGS).
function(tvx_subsystem name)
  cmake_parse_arguments(S "BASIC_WARNINGS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(level)
  if(S_BASIC_WARNINGS)
    set(level BASIC)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_main|_fuzz)\\.cpp$")
  if(srcs)
    add_library(tvx_${name} STATIC ${srcs})
    target_include_directories(tvx_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(tvx_${name} PUBLIC ${S_DEPS} PRIVATE ${S_PRIVATE_DEPS})
    tvx_warnings(tvx_${name} ${level})
  else()
    add_library(tvx_${name} INTERFACE)
    target_include_directories(tvx_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tvx_${name} INTERFACE ${S_DEPS} ${S_PRIVATE_DEPS})
  endif()
  # With TVX_FUZZ every *_fuzz.cpp is a libFuzzer harness of its own, named by its file.
  if(TVX_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(stem ${f} NAME_WE)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE tvx_${name} ${S_PRIVATE_DEPS})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      tvx_warnings(${stem} ${level})
    endforeach()
  endif()
  if(TVX_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE tvx_${name} ${S_PRIVATE_DEPS} ${S_TEST_DEPS}
                            tvx_testing GTest::gtest_main)
      tvx_warnings(${name}_tests ${level})
      gtest_discover_tests(${name}_tests
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "TVX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
      # Where the tests find the sources and the built programs.
      target_compile_definitions(${name}_tests PRIVATE
        TVX_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TVX_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    endif()
  endif()
endfunction()

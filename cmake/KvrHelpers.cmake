# kvr_add_library(<name> SOURCES ... [LIBS ...])
# A static library of one source folder; its folder is its public include root.
function(kvr_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(compiled ${A_SOURCES})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c|qrc)$")
  if(NOT compiled)
    # A folder whose code has not come in yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  set_property(GLOBAL APPEND PROPERTY KVR_APP_LIBS ${name})
endfunction()

# kvr_add_gtest(<name> SOURCES ... [LIBS ...] [LABEL unit|xvfb|e2e] [APP core|gui|widgets] [TIMEOUT s]
#               [PROCESSORS n])
# One GoogleTest program; every test case runs in its own process with a fresh HOME.
function(kvr_add_gtest name)
  cmake_parse_arguments(A "" "LABEL;APP;TIMEOUT;PROCESSORS" "SOURCES;LIBS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_APP)
    set(A_APP core)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} kvr_test_support_${A_APP} GTest::gmock)
  # Paths reach the test main through compile definitions (tests/support); only the platform
  # is set here, as one value.
  set(props LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
  # Tests that run media engines say how many cores they keep busy, so a parallel run does not
  # start more of them than the machine can pace in real time.
  if(A_PROCESSORS)
    list(APPEND props PROCESSORS ${A_PROCESSORS})
  endif()
  if(A_LABEL STREQUAL "unit")
    list(APPEND props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    # Every display test process starts an X display of its own (the test main), so windows it
    # stacks, grabs or clicks are its own and display tests run side by side.
    list(APPEND props ENVIRONMENT "KVR_TEST_OWN_DISPLAY=1")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

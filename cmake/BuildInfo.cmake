# The build identifier: the commit the tree was configured from, or a fixed value outside git.
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE KVR_BUILD_ID OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT KVR_BUILD_ID MATCHES "^[0-9a-f]+$")
  set(KVR_BUILD_ID "0000000000000000000000000000000000000000")
endif()

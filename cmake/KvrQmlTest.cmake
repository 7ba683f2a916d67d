# kvr_add_qml_test(<name> DIR <folder of tst_*.qml> [FAKES <folder>...] [LIBS ...])
# A Qt Quick Test program over the compiled-in QML resources. Every *.qml file of the shared
# fakes folder (tests/qml/fakes) and of the FAKES folders becomes a context property named after
# the file, recording its calls; a QML warning (TypeError, ReferenceError, unable to assign ...)
# fails the program. Runs off-screen with the software scene graph, label "qml".
set(KVR_QML_TEST_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/qml/support/QuickTestMain.cpp)

function(kvr_add_qml_test name)
  cmake_parse_arguments(A "" "DIR;TIMEOUT" "FAKES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  get_filename_component(dir ${A_DIR} ABSOLUTE)
  set(fakes ${CMAKE_SOURCE_DIR}/tests/qml/fakes)
  foreach(f ${A_FAKES})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND fakes ${abs})
  endforeach()
  string(REPLACE ";" "|" fakes_joined "${fakes}")
  add_executable(${name} ${KVR_QML_TEST_MAIN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    KVR_QML_TEST_NAME="${name}" KVR_QML_TEST_DIR="${dir}" KVR_QML_FAKES_DIRS="${fakes_joined}")
  target_link_libraries(${name} PRIVATE kvr_qml kvr_media Qt5::QuickTest Qt5::Quick Qt5::Qml ${A_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS qml TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
endfunction()

# kvr_add_qmllint_test(<name> <folder>): qmllint over every QML file of the folder tree.
function(kvr_add_qmllint_test name folder)
  # Qt's own tools folder first: /usr/bin/qmllint is a chooser wrapper.
  get_target_property(qmake_path Qt5::qmake IMPORTED_LOCATION)
  get_filename_component(qt_bin ${qmake_path} DIRECTORY)
  find_program(KVR_QMLLINT qmllint HINTS ${qt_bin})
  file(GLOB_RECURSE qml_files CONFIGURE_DEPENDS ${folder}/*.qml)
  if(NOT KVR_QMLLINT OR NOT qml_files)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${KVR_QMLLINT} ${qml_files})
  set_tests_properties(${name} PROPERTIES LABELS qml)
endfunction()

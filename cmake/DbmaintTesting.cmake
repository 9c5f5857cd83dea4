# dbmaint_add_test(NAME SOURCES ... [LIBS ...] [GUI] [SANITIZE] [TIMEOUT seconds])
#
# One GoogleTest executable per component. GUI tests get a QApplication (offscreen
# unless QT_QPA_PLATFORM says otherwise), the others a QCoreApplication. Every test
# has a CTest timeout, so a dialog left open fails the run instead of hanging it.
# SANITIZE marks the executable for the AddressSanitizer/UBSan pass of ./test; in a
# sanitized build only those executables are defined.
function(dbmaint_add_test name)
  cmake_parse_arguments(T "GUI;SANITIZE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(DBMAINT_SANITIZE AND NOT T_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE dbmaint_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE dbmaint_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  set(label unit)
  if(T_SANITIZE)
    set(label sanitize)
    set_property(GLOBAL APPEND PROPERTY DBMAINT_SANITIZED_TESTS ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${label})
endfunction()

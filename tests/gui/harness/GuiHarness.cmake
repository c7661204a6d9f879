# GUI tests: real wx windows under Xvfb. Include this file from a tests/gui/<name>/CMakeLists.txt and
# register each test executable with
#   scrivo_add_gui_test(NAME SOURCES src... LIBS lib... [TIMEOUT s])
# The executable gets the harness (tests/gui/harness/gui_harness.h, with main) and runs as one CTest
# test under xvfb-run; screenshots land in <build>/tests/gui/shots/<NAME>/.
include_guard(GLOBAL)

find_package(wxWidgets REQUIRED COMPONENTS core base)
find_program(XVFB_RUN xvfb-run REQUIRED)
find_package(X11 REQUIRED)

add_library(scrivo_gui_harness INTERFACE)
target_include_directories(scrivo_gui_harness INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(scrivo_gui_harness SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(scrivo_gui_harness INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(scrivo_gui_harness INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(scrivo_gui_harness INTERFACE ${wxWidgets_LIBRARIES} X11::X11 GTest::gtest
                                                   GTest::gmock)

function(scrivo_add_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  # The harness is compiled into each test so that its screenshot folder is the test's own.
  add_executable(${name} ${T_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gui_harness.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} scrivo_gui_harness)
  target_precompile_headers(${name} PRIVATE <wx/wx.h> <gtest/gtest.h>)
  target_compile_definitions(${name} PRIVATE
    SCRIVO_GUI_SHOT_DIR="${CMAKE_BINARY_DIR}/tests/gui/shots/${name}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}>)
  # The toolkit keeps some allocations until exit; only those are suppressed.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS gui
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${SCRIVO_ROOT}/tests/lsan.supp")
endfunction()

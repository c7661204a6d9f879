# GUI tests: real wx windows under Xvfb. Include this file from a tests/gui/<name>/CMakeLists.txt and
# register each test executable with
#   scrivo_add_gui_test(NAME SOURCES src... LIBS lib... [TIMEOUT s])
# The executable gets the harness (tests/gui/harness/gui_harness.h, with main) and runs as one CTest
# test under xvfb-run; screenshots land in <build>/tests/gui/shots/<NAME>/.
include_guard(GLOBAL)

find_package(wxWidgets REQUIRED COMPONENTS core base)
find_program(XVFB_RUN xvfb-run REQUIRED)
find_package(X11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HARNESS_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

add_library(scrivo_gui_harness INTERFACE)
target_include_directories(scrivo_gui_harness INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(scrivo_gui_harness SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(scrivo_gui_harness INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(scrivo_gui_harness INTERFACE ${wxWidgets_CXX_FLAGS})
# The toolkit's frame clock tells when a window was painted; the dialog workers' count when their
# results have all been posted.
target_link_libraries(scrivo_gui_harness INTERFACE ${wxWidgets_LIBRARIES} X11::X11 GTest::gtest
                                                   GTest::gmock PkgConfig::HARNESS_GTK3 scrivo_ui)

# The harness (with main) and the toolkit's and GoogleTest's headers, precompiled once for every GUI
# test program.
add_library(scrivo_gui_harness_main STATIC ${CMAKE_CURRENT_LIST_DIR}/gui_harness.cpp)
target_link_libraries(scrivo_gui_harness_main PUBLIC scrivo_gui_harness scrivo_thread_keeper)
target_precompile_headers(scrivo_gui_harness_main PRIVATE <wx/wx.h> <gtest/gtest.h>)
# On the source alone: a macro of the header image's own would have to be defined for every user.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gui_harness.cpp PROPERTIES
  COMPILE_DEFINITIONS SCRIVO_GUI_SHOT_ROOT="${CMAKE_BINARY_DIR}/tests/gui/shots")

function(scrivo_add_gui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  # Screenshots land in the shot folder named after the executable.
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} scrivo_gui_harness_main)
  target_precompile_headers(${name} REUSE_FROM scrivo_gui_harness_main)
  # The shared header image was made for a library (-fPIC); the executable's -fPIE would not match.
  target_compile_options(${name} PRIVATE -fPIC)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" $<TARGET_FILE:${name}> ${T_ARGS})
  # The toolkit keeps some allocations until exit; only those are suppressed.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS gui
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${SCRIVO_ROOT}/tests/lsan.supp")
endfunction()

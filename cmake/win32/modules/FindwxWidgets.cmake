# wxWidgets (MSW, static) from the cross prefix, through its wx-config: sets the variables that the
# project's folders read after find_package(wxWidgets COMPONENTS ...).
find_program(wxWidgets_CONFIG_EXECUTABLE wx-config PATHS ${SCRIVO_WIN32_DEPS}/bin NO_DEFAULT_PATH
             REQUIRED)
set(components ${wxWidgets_FIND_COMPONENTS})
if(NOT components)
  set(components core base)
endif()
string(REPLACE ";" "," components "${components}")

execute_process(COMMAND ${wxWidgets_CONFIG_EXECUTABLE} --static --cxxflags
                OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${wxWidgets_CONFIG_EXECUTABLE} --static --libs ${components}
                OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
set(wxWidgets_INCLUDE_DIRS "")
set(wxWidgets_DEFINITIONS "")
set(wxWidgets_CXX_FLAGS "")
foreach(flag ${cxxflags})
  if(flag MATCHES "^-I(.*)")
    list(APPEND wxWidgets_INCLUDE_DIRS ${CMAKE_MATCH_1})
  elseif(flag MATCHES "^-D(.*)")
    list(APPEND wxWidgets_DEFINITIONS ${CMAKE_MATCH_1})
  else()
    # Compiler options only: the resource compiler sees the same target options.
    list(APPEND wxWidgets_CXX_FLAGS $<$<COMPILE_LANGUAGE:CXX>:${flag}>)
  endif()
endforeach()
separate_arguments(libs UNIX_COMMAND "${libs}")
# The GUI subsystem is for the program alone (set there): tests that link the toolkit keep their
# console, or their output would be lost. The libraries stay in wx-config's order.
set(wxWidgets_LIBRARIES "")
foreach(item ${libs})
  if(NOT item STREQUAL "-mwindows" AND NOT item MATCHES "^-Wl,--subsystem")
    list(APPEND wxWidgets_LIBRARIES ${item})
  endif()
endforeach()
set(wxWidgets_FOUND TRUE)

# cmake -DPROGRAM=scrivo -DMODULE=libscrivo-webview.so -DPAGES_MODULE=libscrivo-pages.so
#       -P no_web_engine.cmake
# The agreement's viewers are loaded on demand: the web engine and poppler (the pages' renderer).
set(engine "webkit2gtk|javascriptcoregtk|wx_gtk3u_webview|poppler")

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The program's own dynamic section.
run(dynamic readelf -d ${PROGRAM})
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "readelf found no needed library in ${PROGRAM}:\n${dynamic}")
endif()
foreach(line ${needed})
  if(line MATCHES "${engine}")
    message(FATAL_ERROR "${PROGRAM} needs the web engine: ${line}")
  endif()
endforeach()

# Everything the loader maps for it at start, through every library's own needs.
run(closure ldd ${PROGRAM})
if(closure MATCHES "[^\n]*(${engine})[^\n]*")
  message(FATAL_ERROR "${PROGRAM} maps the web engine at start: ${CMAKE_MATCH_0}")
endif()

# The module is where the engine went.
run(module ldd ${MODULE})
foreach(library webkit2gtk javascriptcoregtk)
  if(NOT module MATCHES "lib${library}")
    message(FATAL_ERROR "${MODULE} does not map lib${library}:\n${module}")
  endif()
endforeach()
run(pages ldd ${PAGES_MODULE})
if(NOT pages MATCHES "libpoppler")
  message(FATAL_ERROR "${PAGES_MODULE} does not map libpoppler:\n${pages}")
endif()
message(STATUS "${PROGRAM}: neither web engine nor poppler among ${closure}")

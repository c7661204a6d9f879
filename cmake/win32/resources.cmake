# The images as Windows module resources: scrivo.rc (PNG and SVG by number, the icon "sample") made
# from resources/manifest.txt, and the resource table that finds them in the running module.
set(manifest ${SCRIVO_ROOT}/resources/manifest.txt)
file(STRINGS ${manifest} manifest_lines REGEX "^[A-Z]")
set(inputs "")
foreach(line IN LISTS manifest_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 2 file)
  list(APPEND inputs ${SCRIVO_ROOT}/resources/${file})
endforeach()

set(out ${CMAKE_BINARY_DIR}/resources)
# scrivo.rc adds the toolkit's resources to the images of scrivo_images.rc (tests take the latter).
set(SCRIVO_RC ${out}/scrivo.rc)
set(SCRIVO_IMAGES_RC ${out}/scrivo_images.rc)
add_custom_command(OUTPUT ${SCRIVO_RC} ${SCRIVO_IMAGES_RC} ${out}/resource_index.inc
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/resources.sh ${manifest} ${SCRIVO_ROOT}/resources ${out}
  DEPENDS ${manifest} ${CMAKE_CURRENT_LIST_DIR}/resources.sh ${inputs}
  COMMENT "Making the module resources" VERBATIM)

add_custom_target(scrivo_resource_scripts DEPENDS ${SCRIVO_RC} ${SCRIVO_IMAGES_RC})
add_library(scrivo_resources STATIC ${SCRIVO_ROOT}/resources/resource_table.cpp
                                    ${SCRIVO_ROOT}/resources/resource_table_win32.cpp
                                    ${out}/resource_index.inc)
# The generated resource scripts include each other from their folder.
target_include_directories(scrivo_resources PUBLIC ${SCRIVO_ROOT} ${out})
add_dependencies(scrivo_resources scrivo_resource_scripts)
set(SCRIVO_RUN_DIR ${CMAKE_BINARY_DIR}/run CACHE INTERNAL "Working directory of a development run")

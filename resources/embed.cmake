# Writes OUT, a C++ unit defining allResources() with the bytes of every file listed in MANIFEST
# (relative to SRC). Run with cmake -P at build time.
file(STRINGS ${MANIFEST} lines)
set(arrays "")
set(entries "")
set(n 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${MANIFEST}: malformed line: ${line}")
  endif()
  list(GET fields 0 type)
  list(GET fields 1 id)
  list(GET fields 2 file)
  list(GET fields 3 name)
  if(name STREQUAL "-")
    set(name "")
  endif()
  file(READ ${SRC}/${file} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  if(size EQUAL 0)
    message(FATAL_ERROR "${SRC}/${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const std::uint8_t r${n}[] = {\n${bytes}};\n")
  string(APPEND entries "    {\"${type}\", ${id}, \"${name}\", r${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from resources/manifest.txt; do not edit.
#include \"resources/resource_table.h\"

namespace ovik::pcsign::resources {
namespace {
${arrays}
const EmbeddedResource table[] = {
${entries}};
}  // namespace

std::span<const EmbeddedResource> allResources() {
    return table;
}

}  // namespace ovik::pcsign::resources
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

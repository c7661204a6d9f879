# The third-party libraries of the Windows build, under the target names the main tree's folders
# use: the static prefix of scripts/win32-deps, mingw's zlib and Windows' own libraries.
if(NOT EXISTS "${SCRIVO_WIN32_DEPS}/.complete")
  message(FATAL_ERROR "SCRIVO_WIN32_DEPS must name a finished prefix of scripts/win32-deps")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${SCRIVO_WIN32_DEPS})
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/modules)

find_library(SCRIVO_ZLIB NAMES libz.a REQUIRED)

set(OPENSSL_ROOT_DIR ${SCRIVO_WIN32_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)

# The library from the prefix; the host's protoc (the same version) generates the code.
find_program(Protobuf_PROTOC_EXECUTABLE protoc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_package(Protobuf 3.21 REQUIRED)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${SCRIVO_WIN32_DEPS}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${SCRIVO_WIN32_DEPS}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${SCRIVO_ZLIB};ws2_32;crypt32;bcrypt")

# Boost.JSON header-only: its headers through a folder that links to nothing else of the host, and
# its implementation compiled once here.
add_library(scrivo_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp)
target_include_directories(scrivo_boost_json SYSTEM PUBLIC ${SCRIVO_WIN32_DEPS}/boost-include)
add_library(Boost::json ALIAS scrivo_boost_json)

# PC/SC is Windows' own winscard.
add_library(PkgConfig::PCSC INTERFACE IMPORTED)
set_target_properties(PkgConfig::PCSC PROPERTIES INTERFACE_LINK_LIBRARIES winscard)

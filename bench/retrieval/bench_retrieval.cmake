# The retrieval benchmark's program, defined once for the benchmarks and for the short run the test
# suite makes of it; it lands in <build>/bench/retrieval either way.
include_guard(GLOBAL)
find_package(X11 REQUIRED)
add_executable(bench_retrieval ${CMAKE_CURRENT_LIST_DIR}/bench_retrieval.cpp)
target_link_libraries(bench_retrieval PRIVATE scrivo_backend scrivo_client scrivo_config
  scrivo_vcard scrivo_test_support scrivo_test_service_fixture scrivo_vreader_fixture
  scrivo_test_cards X11::X11)
target_compile_definitions(bench_retrieval PRIVATE SCRIVO_BINARY="$<TARGET_FILE:scrivo>"
  SCRIVO_RUN_DIR="${CMAKE_BINARY_DIR}/run"
  SCRIVO_SIM_PKCS11_PATH="$<TARGET_FILE:ovik_sa_pkcs11_sim>"
  SCRIVO_SHOT_DIR="${CMAKE_BINARY_DIR}/tests/gui/shots/bench_retrieval")
set_target_properties(bench_retrieval PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/retrieval)
add_dependencies(bench_retrieval scrivo scrivo-vreader-sim scrivo-test-service scrivo-card-sim
  ovik_sa_pkcs11_sim scrivo_resource_files scrivo_translations)

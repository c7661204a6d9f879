// A library for the DynLib tests: loaded by path, one export.
extern "C" __attribute__((visibility("default"))) int scrivo_dynlib_test_answer() {
    return 42;
}

#include "backend_test.h"

namespace {
// Registered before main runs the tests.
[[maybe_unused]] auto& environment = ovik::pcsign::testing::ServiceEnvironment::get();
}  // namespace

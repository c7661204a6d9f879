#include "flow_env.h"

namespace {
// Registered before main runs the tests.
[[maybe_unused]] auto& environment = ovik::pcsign::testing::FlowEnvironment::get();
}  // namespace

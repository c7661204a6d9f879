#pragma once
// The HTTPS test service as the program's backend, process-wide as in the program: private folders
// (configuration, log, runtime, certificate store), no proxy from the environment, the service
// with its CA trusted, the file logger at debug level and the HTTP client. One environment per test
// process, registered with GoogleTest on first use; tests that also need the virtual reader
// service extend it (flow_env.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "backend/http_client.h"
#include "config/file_logger.h"
#include "sim/service/test_service.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testing {

class ServiceEnvironment : public ::testing::Environment {
  public:
    static ServiceEnvironment& get() { return registered<ServiceEnvironment>(); }

    void SetUp() override {
        folders_ = std::make_unique<TempDir>("service");
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(v);
        }
        setenv("SCRIVO_CONFIG_DIR", (root() / "config").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (root() / "machine").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (root() / "log").c_str(), 1);
        setenv("SCRIVO_RUNTIME_DIR", (root() / "run").c_str(), 1);
        setenv("SCRIVO_CERTSTORE_DIR", store().c_str(), 1);
        service_.start();
        setenv("SCRIVO_BACKEND_HOST", service_.host().c_str(), 1);
        setenv("SCRIVO_EXTRA_CA", service_.caPath().c_str(), 1);
        setenv("SCRIVO_VERSIONS_HOST", service_.host().c_str(), 1);
        FileLogger::initialize();
        FileLogger::setLogLevel(Debug);
        ASSERT_TRUE(initHttpClient());
        setHttpTimeout(std::chrono::seconds(20));
    }

    void TearDown() override {
        shutdownHttpClient();
        service_.stop();
        FileLogger::shutdown();
        folders_.reset();
    }

    ::ovik::sim::TestService& service() { return service_; }
    const std::filesystem::path& root() const { return folders_->path(); }
    std::filesystem::path store() const { return root() / "store"; }

  protected:
    // The one environment of type E, registered on first use (GoogleTest owns it).
    template <class E>
    static E& registered() {
        static E* env = [] {
            auto* e = new E;
            ::testing::AddGlobalTestEnvironment(e);
            return e;
        }();
        return *env;
    }

  private:
    std::unique_ptr<TempDir> folders_;
    ::ovik::sim::TestService service_;
};

}  // namespace ovik::pcsign::testing

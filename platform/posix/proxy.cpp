#include "platform/proxy.h"

#include <proxy.h>

#include <memory>

namespace ovik::pcsign::platform {
namespace {

struct FactoryDeleter {
    void operator()(pxProxyFactory* f) const { px_proxy_factory_free(f); }
};
struct ProxiesDeleter {
    void operator()(char** p) const { px_proxy_factory_free_proxies(p); }
};

}  // namespace

std::string systemProxyFor(const std::string& url) {
    std::unique_ptr<pxProxyFactory, FactoryDeleter> factory(px_proxy_factory_new());
    if (!factory) {
        return {};
    }
    std::unique_ptr<char*, ProxiesDeleter> proxies(
        px_proxy_factory_get_proxies(factory.get(), url.c_str()));
    if (!proxies) {
        return {};
    }
    // libproxy lists candidates in order of preference; the first one decides, and "direct://"
    // means no proxy.
    const char* first = proxies.get()[0];
    if (first == nullptr) {
        return {};
    }
    std::string proxy(first);
    if (proxy.rfind("direct://", 0) == 0) {
        return {};
    }
    return proxy;
}

}  // namespace ovik::pcsign::platform

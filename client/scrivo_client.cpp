#include "client/scrivo_client.h"

#include <boost/json.hpp>

#include "cert.pb.h"
#include "ipc/base64.h"
#include "ipc/envelope.h"
#include "platform/pipe.h"
#include "sign.pb.h"

namespace ovik::pcsign::client {
namespace {

template <class Reply>
Result exchange(const google::protobuf::Message& request, const Options& options) {
    Result result;
    auto connection = platform::openPipe(options.pipeName);
    if (!connection) {
        return result;
    }
    std::string bytes = ipc::pack(request);
    if (bytes.empty() || connection->write(bytes) != static_cast<long>(bytes.size())) {
        return result;
    }
    platform::PipeReadResult read = connection->read();
    if (read.status != platform::PipeReadStatus::Ok) {
        return result;
    }
    auto reply = ipc::unpack<Reply>(read.message);
    if (!reply) {
        return result;
    }
    const Reply& r = std::get<Reply>(reply.message);
    result.reached = true;
    result.code = static_cast<Code>(r.status().code());
    result.message = r.status().message();
    if constexpr (std::is_same_v<Reply, RetrieveSignCertificateReply>) {
        result.json = r.cert_json();
    } else {
        result.json = r.json_resp();
    }
    return result;
}

}  // namespace

Result retrieveSignCertificate(std::uint64_t windowHandle, const Options& options) {
    RetrieveSignCertificateRequest request;
    request.set_hwnd(windowHandle);
    return exchange<RetrieveSignCertificateReply>(request, options);
}

Result bulkSignJson(const std::string& jsonRequest, const Options& options) {
    BulkSignRequest request;
    request.set_json_req(jsonRequest);
    return exchange<BulkSignReply>(request, options);
}

Result bulkSign(const std::string& certificateDer, const std::vector<Document>& documents,
                const Options& options) {
    boost::json::array signData;
    for (const auto& d : documents) {
        signData.push_back(
            boost::json::object{{"hash_base64", base64Encode(d.hash)}, {"docName", d.name}});
    }
    boost::json::object doc{{"version", "1.0"},
                            {"certificate_base64", base64Encode(certificateDer)},
                            {"signData", std::move(signData)}};
    return bulkSignJson(boost::json::serialize(doc), options);
}

}  // namespace ovik::pcsign::client

extern "C" int ovik_retrieve_sign_cert(std::uint64_t hwnd) {
    auto result = ovik::pcsign::client::retrieveSignCertificate(hwnd);
    return result.reached ? static_cast<int>(result.code) : 3;
}

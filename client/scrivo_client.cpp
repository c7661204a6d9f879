/*
 * Sends one protobuf request to scrivo's pipe and turns whatever happens into a Result. exchange
 * connects, packs, writes, reads and unpacks, and it stops at the first failure. Result.delivery
 * records how far it got: Unreachable before the write succeeds, NoReply after it, and Replied
 * once a reply of the expected type is decoded. bulkSign builds the JSON request document and
 * hands it to bulkSignJson. returnValue turns a Result into the integer that the C entry point
 * returns.
 */
#include "client/scrivo_client.h"

#include "client/return_values.h"

#include <boost/json.hpp>

#include "cert.pb.h"
#include "ipc/base64.h"
#include "ipc/envelope.h"
#include "platform/pipe.h"
#include "sign.pb.h"

namespace ovik::pcsign::client {
namespace {

// scrivo's pipe under the session's own name, else the plain one. A name nobody serves, or that a
// process of another user or session serves, is passed over without a word written to it; a busy
// one is waited for and, still busy, ends the search.
std::unique_ptr<platform::PipeConnection> connect(const Options& options, bool& busy) {
    // Cleared first, so only a Busy failure on the last name tried leaves it set.
    busy = false;
    platform::PipeOpenOptions open;
    open.busyWait = options.busyWait;
    // Names are tried in order, and the first one that opens is used. A failure other than Busy
    // moves on to the next name.
    for (const std::string& name : platform::sessionPipeNames(options.pipeName)) {
        platform::PipeError error;
        if (auto connection = platform::openPipe(name, &error, open)) {
            return connection;
        }
        if (error.failure == platform::PipeFailure::Busy) {
            busy = true;
            return nullptr;
        }
    }
    return nullptr;
}

template <class Reply>
Result exchange(const google::protobuf::Message& request, const Options& options) {
    Result result;
    bool busy = false;
    auto connection = connect(options, busy);
    if (!connection) {
        // With no connection and no Busy, the default Result already says Unreachable.
        if (busy) {
            result.delivery = Delivery::Busy;
            result.reached = true;
            result.code = BUSY;
        }
        return result;
    }
    std::string bytes = ipc::pack(request);
    // A failed pack or a short write still reports Unreachable, because delivery only becomes
    // NoReply after the write succeeds.
    if (bytes.empty() || connection->write(bytes) != static_cast<long>(bytes.size())) {
        return result;
    }
    // From here on, every failure reports that the request went out but no usable reply came.
    result.delivery = Delivery::NoReply;
    platform::PipeReadResult read = connection->read();
    if (read.status != platform::PipeReadStatus::Ok) {
        return result;
    }
    // A message that does not decode as the expected Reply type counts as no reply.
    auto reply = ipc::unpack<Reply>(read.message);
    if (!reply) {
        return result;
    }
    const Reply& r = std::get<Reply>(reply.message);
    result.delivery = Delivery::Replied;
    result.reached = true;
    result.code = static_cast<Code>(r.status().code());
    result.message = r.status().message();
    // The two reply types carry their JSON in different fields, so the field is chosen at compile
    // time.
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
    // Each document becomes one signData entry holding its base64 hash and its name, in input
    // order.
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

namespace ovik::pcsign::client {

// The first three delivery states return at once. Only a real reply falls through to its status
// code.
int returnValue(const Result& result) {
    switch (result.delivery) {
        case Delivery::Unreachable:
            return kReturnUnreachable;
        case Delivery::Busy:
            return BUSY;
        case Delivery::NoReply:
            return kReturnNoReply;
        case Delivery::Replied:
            break;
    }
    const int code = static_cast<int>(result.code);
    // Checked before the validity test, so that a reply's INTERNAL_ERROR never comes out as the
    // "unreachable" value. For example, code 5 returns 5, code 3 returns 13, and an invalid code
    // returns 14.
    if (code == INTERNAL_ERROR) {
        return kReturnInternalError;
    }
    if (!Code_IsValid(code)) {
        return kReturnUnknownCode;
    }
    return code;
}

}  // namespace ovik::pcsign::client

// Uses the default Options: the default pipe name and busy wait.
extern "C" int ovik_retrieve_sign_cert(std::uint64_t hwnd) {
    using namespace ovik::pcsign::client;
    return returnValue(retrieveSignCertificate(hwnd));
}

// The service's answers as the program reads them: status and body rules, error bodies, and the
// readers of the means, poll, expiration and account answers. Only ServerException (and the
// refusal) may come out; nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "backend/backend_response.h"

using namespace ovik::pcsign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static constexpr int statuses[] = {200, 204, 300, 301, 199, 400, 404, 418, 500, 503};
    HttpResponse response;
    response.status = statuses[data[0] % std::size(statuses)];
    response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* language = (data[0] / 16) % 2 ? "nl" : "en";
    try {
        auto answer = interpretBackendResponse(response, 2, language);
        try {
            readMeansAnswer(answer);
        } catch (const ServerException&) {
        }
        try {
            readPollAnswer(answer);
        } catch (const ServerException&) {
        }
        try {
            parseExpirationTime(answer, 4);
        } catch (const ServerException&) {
        }
        try {
            readAccountStatusAnswer(answer, language);
        } catch (const ServerException&) {  // the refusal is one too
        }
        try {
            extract_json<std::vector<std::string>>(answer, "signatures");
            extractBase64(answer, "bytes");
        } catch (const ServerException&) {
        }
    } catch (const ServerException&) {
    }
    return 0;
}

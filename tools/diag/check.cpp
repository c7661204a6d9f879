// scrivo-diag check: what a help desk asks first, one line per part of the machine, each "ok" or
// "problem" with the reason, found through the program's own code (PC/SC context and card
// families, PKCS#11 manager, certificate model, HTTP transport with the settings' proxy, update
// check, pipes, certificate store, settings and logger, the signing tools' PKCS#11 module through
// p11-kit). Exit status 0 only when every line is ok.
// The only personal data shown is the holder name and validity of a card in the user's own reader.
//
// The program's own diagnostic lines go to standard output ("[Penhold] ..."); while the checks run
// they are sent to standard error, so that standard output holds the report alone.
#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/http_client.h"
#include "backend/update_check.h"
#include "card/card_mgr_impl.h"
#include "card/ovik_certificate.h"
#include "card/pkcs11_mgr_impl.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "platform/cert_store.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/pcsc.h"
#include "platform/pipe.h"
#include "platform/proxy.h"

namespace ovik::pcsign::diag {
namespace {

namespace fs = std::filesystem;
namespace pcsc = platform::pcsc;

// How long the network checks may take each; the program's own limit (60 s) is too long for a
// check that a person waits for.
constexpr std::chrono::seconds kNetworkLimit{20};

// Writes one line per check to the saved report stream and counts the problems, which decide the
// exit status.
class Report {
  public:
    explicit Report(std::FILE* out) : out_(out) {}
    void ok(const std::string& subject, const std::string& detail) {
        std::fprintf(out_, "ok       %s: %s\n", subject.c_str(), detail.c_str());
        // Flushed after every line, so each result shows as soon as its check ends, even when the
        // report goes to a pipe.
        std::fflush(out_);
    }
    void problem(const std::string& subject, const std::string& reason) {
        ++problems_;
        std::fprintf(out_, "problem  %s: %s\n", subject.c_str(), reason.c_str());
        std::fflush(out_);
    }
    int problems() const { return problems_; }

  private:
    std::FILE* out_;
    int problems_ = 0;
};

// Quotes every item and separates them with commas: {"a", "b"} gives "'a', 'b'", and an empty list
// gives "".
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "'" : ", '") + item + "'";
    }
    return text;
}

std::string exceptionText(const std::exception& e) {
    std::string text = e.what();
    // A non-zero detail code of the program's own exceptions is appended, as in "text (42)"; other
    // exceptions give only what().
    if (const auto* ovik = dynamic_cast<const OvikException*>(&e); ovik && ovik->detailCode()) {
        text += " (" + std::to_string(ovik->detailCode()) + ")";
    }
    return text;
}

// Seconds since the epoch shown in UTC to the minute; for example, 0 gives "1970-01-01 00:00 UTC".
std::string utcDate(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// ---- cards -------------------------------------------------------------------------------------

struct CardSide {
    // Tells "PC/SC down" apart from "no card", so the card check does not report the same cause
    // twice.
    bool pcscUp = false;
    std::vector<std::string> readers;            // attached, without our own virtual readers
    std::vector<std::string> recognisedReaders;  // holding a card of the eID families
};

// Establishes a PC/SC context, lists the readers while dropping the program's own virtual ones,
// then asks PC/SC which readers hold a card with an eID family's ATR. Each failure reports a
// problem and returns whatever has been found so far.
CardSide checkPcsc(Report& report) {
    CardSide side;
    pcsc::Context context;
    pcsc::Result r = context.establish();
    if (r != pcsc::kSuccess) {
        report.problem("PC/SC service",
                       r == pcsc::kNoService
                           ? "the smart-card service is not running (" + pcsc::formatResult(r) + ")"
                           : "cannot be reached (" + pcsc::formatResult(r) + ")");
        return side;
    }
    side.pcscUp = true;
    report.ok("PC/SC service", "running");

    std::vector<std::string> names;
    r = context.listReaders(names);
    // No readers is not an error here: names stays empty and the check falls through to "no card
    // reader is attached".
    if (r != pcsc::kSuccess && r != pcsc::kNoReaders) {
        report.problem("card readers", "cannot be listed (" + pcsc::formatResult(r) + ")");
        return side;
    }
    std::vector<pcsc::ReaderState> states;
    for (const auto& name : names) {
        if (CardMgrImpl::isOwnVirtualReader(name)) {
            continue;  // the virtual reader service's own readers are never eID readers
        }
        side.readers.push_back(name);
        pcsc::ReaderState state;
        state.reader = name;
        states.push_back(state);
    }
    if (side.readers.empty()) {
        report.problem("card readers", "no card reader is attached");
        return side;
    }
    report.ok("card readers", join(side.readers));

    // The states carry only reader names going in; the call fills in each one's event state.
    r = context.locateCardsByAtr(CardMgrImpl::eidAtrs(), states);
    if (r != pcsc::kSuccess) {
        report.problem("eID cards",
                       "the cards cannot be told apart (" + pcsc::formatResult(r) + ")");
        return side;
    }
    std::vector<std::string> others;
    // An ATR match makes a reader recognised; a card that is present but does not match is listed
    // as ignored; empty readers are not mentioned.
    for (const auto& s : states) {
        if (s.eventState & pcsc::kStateAtrMatch) {
            side.recognisedReaders.push_back(s.reader);
        } else if (s.eventState & pcsc::kStatePresent) {
            others.push_back(s.reader);
        }
    }
    if (!others.empty()) {
        report.ok("other cards", "not eID cards, ignored, in " + join(others));
    }
    return side;
}

// The module, its slots and PIN pads, and the certificate of every recognised card.
void checkPkcs11AndCards(Report& report, const CardSide& side) {
    const fs::path path = platform::paths::pkcs11Module();
    Pkcs11MgrImpl manager(path);
    // On failure the library is opened a second time only to find out why: a loader reason means
    // it cannot be loaded at all, while a successful open means it loads but does not initialise.
    if (!manager.initialize()) {
        std::string reason;
        platform::DynLib probe = platform::DynLib::open(path, reason);
        report.problem(
            "PKCS#11 module",
            path.string() + " cannot be used: " +
                (probe ? "it does not initialise (see the lines on standard error)" : reason));
        if (!side.recognisedReaders.empty()) {
            report.problem("eID cards", "cannot be read without the PKCS#11 module");
        }
        return;
    }
    report.ok("PKCS#11 module", "loaded " + path.string());

    SlotMap slots;
    try {
        slots = manager.getSlots(side.readers);
    } catch (const std::exception& e) {
        report.problem("PKCS#11 slots", "the module lists no slot: " + exceptionText(e));
        return;
    }
    std::vector<std::string> described, pinpads, unmatched;
    // Like join, but without adding quotes, since each described item already carries its own.
    auto list = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items) {
            text += (text.empty() ? "" : ", ") + item;
        }
        return text;
    };
    for (const auto& reader : side.readers) {
        auto it = slots.find(reader);
        if (it == slots.end()) {
            unmatched.push_back(reader);
            continue;
        }
        described.push_back("'" + reader + "' slot " + std::to_string(it->second));
        // When this throws, the reader is left out of pinpads, so "none" below may also mean "not
        // known".
        try {
            if (manager.isPinpadSlot(it->second)) {
                pinpads.push_back(reader);
            }
        } catch (const std::exception&) {
            // No token in the slot (no card): whether its reader has a PIN pad is not known.
        }
    }
    // An empty reader list means checkPcsc stopped early or found no reader attached, and it has
    // already reported that.
    if (side.readers.empty()) {
        report.ok("PKCS#11 slots", "the module answers (no reader to map)");
    } else if (described.empty()) {
        report.problem("PKCS#11 slots", "no slot of the module belongs to " + join(side.readers));
    } else {
        report.ok(
            "PKCS#11 slots",
            list(described) + (unmatched.empty() ? "" : "; without a slot: " + join(unmatched)));
    }
    report.ok("PIN-pad readers", pinpads.empty() ? "none" : join(pinpads));

    // Reported only when PC/SC works and readers exist, so a missing service or reader is not
    // counted again.
    if (side.pcscUp && !side.readers.empty() && side.recognisedReaders.empty()) {
        report.problem("eID cards", "no eID card in any reader");
    }
    // Seconds since the epoch, the same scale as the certificate's notBefore and notAfter.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (const auto& reader : side.recognisedReaders) {
        const std::string subject = "eID card in '" + reader + "'";
        auto it = slots.find(reader);
        if (it == slots.end()) {
            report.problem(subject, "the PKCS#11 module has no slot for this reader");
            continue;
        }
        CertPtr cert;
        try {
            cert = manager.getCertificate(it->second);
        } catch (const std::exception& e) {
            report.problem(subject, "its certificate cannot be read: " + exceptionText(e));
            continue;
        }
        const std::string holder = "holder " + cert->displayName;
        if (cert->notBefore > now) {
            report.problem(subject,
                           holder + ", certificate not valid before " + utcDate(cert->notBefore));
        } else if (cert->notAfter != 0 && cert->notAfter < now) {
            report.problem(subject, holder + ", certificate expired on " + utcDate(cert->notAfter));
        } else {
            report.ok(subject, holder + ", certificate valid until " + cert->expiryText());
        }
    }
}

// ---- network -----------------------------------------------------------------------------------

// Whether a TCP connection to the proxy can be made; the reason when not.
std::optional<std::string> proxyUnreachable(const std::string& proxy) {
    // Makes only a TCP connection to the proxy's own address, with a connect time limit of
    // kNetworkLimit.
    CURL* curl = curl_easy_init();
    if (!curl) {
        return "the HTTP library cannot be set up";
    }
    std::string url = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty proxy string makes curl go direct, ignoring any proxy environment variables, so it
    // is the proxy itself that gets tested.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kNetworkLimit.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
        return std::nullopt;
    }
    // curl's detailed error buffer is preferred; when it is empty, the generic text for the result
    // code is used.
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
}

// Works out the route from the settings and probes a proxy only when one is named. It then makes
// one HTTPS request to the backend and reads the versions file, both with the shorter time limit.
void checkNetwork(Report& report) {
    Settings& settings = Settings::get();
    const std::string host = settings.getBackendHost();
    std::string proxy;
    std::string route;
    switch (settings.getProxyConfig()) {
        case ProxyConfig::SystemProxy:
            // An empty answer means the system settings send this URL direct.
            proxy = platform::systemProxyFor("https://" + host + "/");
            route = proxy.empty() ? "system settings: direct" : "system proxy " + proxy;
            break;
        case ProxyConfig::ManualProxy:
            proxy = settings.getProxy();
            route = proxy.empty() ? "manual proxy (empty): direct" : "manual proxy " + proxy;
            break;
        case ProxyConfig::NoProxy:
            route = "no proxy";
            break;
    }
    if (proxy.empty()) {
        report.ok("proxy", route);
    } else if (auto reason = proxyUnreachable(proxy)) {
        report.problem("proxy", route + " cannot be reached: " + *reason);
    } else {
        report.ok("proxy", route + " reachable");
    }

    // The HTTP client must be set up before any request; it is shut down only after both requests
    // below.
    if (!initHttpClient()) {
        report.problem("remote service", "the HTTP library cannot be set up");
        return;
    }
    setHttpTimeout(kNetworkLimit);
    // Any answer will do: the transport has verified the server's certificate and name by then.
    try {
        // An empty body sent to "/srvremotesign/"; any HTTP status counts as success.
        HttpResponse answer = httpRequest(host, "/srvremotesign/", buildRequestHeaders(), "");
        report.ok("remote service", "https://" + host + " answers over " + route +
                                        ", TLS verified (HTTP " + std::to_string(answer.status) +
                                        ")");
    } catch (const PeerException& e) {
        report.problem("remote service",
                       "https://" + host +
                           ": TLS verification failed, the server's certificate or "
                           "name is not trusted (" +
                           exceptionText(e) + ")");
    } catch (const TimeoutException& e) {
        report.problem("remote service", "https://" + host + ": no answer within " +
                                             std::to_string(kNetworkLimit.count()) + " s");
    } catch (const std::exception& e) {
        report.problem("remote service",
                       "https://" + host + " over " + route + ": " + exceptionText(e));
    }

    try {
        UpdateStatus status = refreshUpdateStatus();
        // Indexed by the UpdateState value, so the order of these texts must follow that enum's
        // order.
        static constexpr const char* kStates[] = {"up to date", "an update is available",
                                                  "an important update is available",
                                                  "this system is no longer supported"};
        std::string text = std::string("read from ") + platform::paths::versionsHost() + ": " +
                           kStates[static_cast<int>(status.status)];
        // The version is shown only when it names an update or a retirement.
        if (status.status != UpdateState::UpToDate && !status.version.empty()) {
            text += " (" + status.version + ")";
        }
        report.ok("versions file", text);
    } catch (const std::exception& e) {
        report.problem("versions file", std::string("cannot be read from ") +
                                            platform::paths::versionsHost() + ": " +
                                            exceptionText(e));
    }
    shutdownHttpClient();
}

// ---- pipes and folders -------------------------------------------------------------------------

void checkVirtualReader(Report& report) {
    platform::PipeError error;
    // An empty folder name means failure, with the error filled in.
    const std::string folder = platform::pipeFolder(&error);
    if (folder.empty()) {
        report.problem("pipe folder", error.where + " (" + std::to_string(error.code) + ")");
        return;
    }
    report.ok("pipe folder", folder + ", private");
    // The control pipe serves any number of clients: connecting proves the service answers.
    const char* control = "ovik_vreader_pipe";
    // Only the result of the connection attempt is used, to report whether the control pipe is
    // served.
    if (platform::openPipe(control, &error, {platform::PipePeer::ReaderService})) {
        report.ok("virtual reader control pipe", std::string(control) + " served");
    } else {
        report.problem("virtual reader control pipe",
                       std::string(control) +
                           " is not served (the virtual reader service is not "
                           "running?): " +
                           error.where + " " + std::to_string(error.code));
    }
    // The signing pipe belongs to the running program: looked at, never opened.
    const char* signing = "ovik_vreader_pipe2";
    if (platform::pipeExists(signing)) {
        report.ok("virtual reader signing pipe", std::string(signing) + " served");
    } else {
        report.problem("virtual reader signing pipe", std::string(signing) + " is not served");
    }
}

// A folder the program writes into: ours, usable by us, and not writable by anyone else. A folder
// not made yet is fine when it can be made.
std::optional<std::string> folderProblem(const fs::path& dir, std::string& detail) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        fs::path parent = dir.parent_path();
        // A missing folder is judged by its nearest existing ancestor. For /a/b/c with only /a
        // present, /a must be writable and searchable for the folder to be made.
        while (!parent.empty() && ::access(parent.c_str(), F_OK) != 0) {
            parent = parent.parent_path();
        }
        // A relative path with no existing ancestor ends with an empty parent and counts as
        // impossible to make.
        if (parent.empty() || ::access(parent.c_str(), W_OK | X_OK) != 0) {
            return "does not exist and cannot be made (" + parent.string() + " is not writable)";
        }
        detail = "not made yet (made on first use)";
        return std::nullopt;
    }
    char mode[8];
    // The permission bits as four octal digits, for example "0700".
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    // Checked in order: a folder at all, owned by us, usable by us, and not writable by group or
    // others (the 022 bits).
    if (!S_ISDIR(st.st_mode)) {
        return "is not a folder";
    }
    if (st.st_uid != ::getuid()) {
        return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        return std::string("cannot be written by us (mode ") + mode + ")";
    }
    if (st.st_mode & 022) {
        return std::string("can be written by other users (mode ") + mode + ")";
    }
    detail = std::string("mode ") + mode;
    return std::nullopt;
}

void checkFolder(Report& report, const std::string& subject, const fs::path& dir,
                 const std::string& extra) {
    std::string detail;
    if (auto problem = folderProblem(dir, detail)) {
        report.problem(subject, dir.string() + " " + *problem);
    } else {
        report.ok(subject, dir.string() + ", " + detail + extra);
    }
}

void checkFolders(Report& report) {
    std::uint32_t error = 0;
    std::string storeExtra;
    // The entry count is added only when the store opens; otherwise the error code is reported
    // instead of the folder check.
    if (auto store = platform::CertificateStore::openUserStore(&error)) {
        int count = 0;
        store->enumerate([&](const platform::StoredCertificate&) {
            ++count;
            return platform::StoreVisit::Continue;
        });
        storeExtra = ", " + std::to_string(count) + " certificate(s)";
        checkFolder(report, "certificate store", platform::paths::certStoreDir(), storeExtra);
    } else {
        report.problem("certificate store", platform::paths::certStoreDir().string() +
                                                " cannot be opened (" + formatErrorCode(error) +
                                                ")");
    }

    const fs::path settingsFile = Settings::get().filePath();
    std::string settingsExtra = ", " + settingsFile.filename().string();
    if (fs::exists(settingsFile)) {
        settingsExtra += ::access(settingsFile.c_str(), R_OK | W_OK) == 0 ? " readable and writable"
                                                                          : " NOT writable";
    } else {
        settingsExtra += " not written yet";
    }
    // An existing settings file that cannot be read and written is a problem of its own; otherwise
    // the folder is checked with the file's state appended.
    if (fs::exists(settingsFile) && ::access(settingsFile.c_str(), R_OK | W_OK) != 0) {
        report.problem("settings folder", settingsFile.string() + " cannot be read and written");
    } else {
        checkFolder(report, "settings folder", settingsFile.parent_path(), settingsExtra);
    }

    std::string failure;
    // An empty path means the log folder could not be worked out, with failure saying why.
    const fs::path logs = platform::paths::logDir(&failure);
    if (logs.empty()) {
        report.problem("log folder", "cannot be named: " + failure);
    } else {
        checkFolder(report, "log folder", logs,
                    std::string(", level ") + logLevelText(FileLogger::loadLogLevel()));
    }
}

// ---- signing tools' PKCS#11 module ------------------------------------------------------------

struct RegisteredModule {
    std::string name, file;
    std::vector<std::string> tokens;
};

// The modules p11-kit gives the desktop's programs, as its own tool lists them. The module is
// never loaded here: this program carries the pipe protocol itself, and the module's copy of it
// cannot share a process with it.
std::optional<std::vector<RegisteredModule>> registeredModules() {
    // Runs p11-kit's own lister with standard error discarded and reads all of its output; a
    // failed start or a non-zero exit gives no list.
    std::FILE* pipe = ::popen("p11-kit list-modules 2>/dev/null", "r");
    if (!pipe) {
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    std::vector<RegisteredModule> modules;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // An unindented "name: file" line starts a module; other unindented lines are skipped.
        if (!line.empty() && line[0] != ' ') {
            const auto colon = line.find(": ");
            if (colon != std::string::npos) {
                modules.push_back({line.substr(0, colon), line.substr(colon + 2), {}});
            }
        } else if (!modules.empty() && line.rfind("    token: ", 0) == 0) {
            // A line starting with "    token: " (11 characters) adds the rest of the line as a
            // token of the last module; other indented lines are ignored.
            modules.back().tokens.push_back(line.substr(11));
        }
    }
    return modules;
}

// Counts the entries that parse as X.509 and carry a service policy; entries that fail to parse
// are skipped, and a store that does not open counts 0.
int remoteCertificatesInStore() {
    int count = 0;
    if (auto store = platform::CertificateStore::openUserStore()) {
        store->enumerate([&](const platform::StoredCertificate& entry) {
            try {
                if (entry.x509 && OvikCertificate::create(entry.encoded)->hasServicePolicy) {
                    ++count;
                }
            } catch (const std::exception&) {
                // not a certificate of the program's
            }
            return platform::StoreVisit::Continue;
        });
    }
    return count;
}

// Combines three facts: whether scrivo-pkcs11.so is registered with p11-kit, whether its token is
// listed, and how many remote signing certificates the store holds. It reports a problem only when
// certificates exist that the tools cannot see.
void checkSigningToolsModule(Report& report) {
    const char* subject = "signing tools' module";
    const int certificates = remoteCertificatesInStore();
    const std::string held = std::to_string(certificates) + " remote signing certificate(s)";
    auto modules = registeredModules();
    if (!modules) {
        report.problem(subject, "p11-kit's tool (p11-kit list-modules) cannot be run");
        return;
    }
    const RegisteredModule* ours = nullptr;
    for (const auto& m : *modules) {
        // Matched by file name only, so a registration from any folder counts; when several match,
        // the last one listed is used.
        if (fs::path(m.file).filename() == "scrivo-pkcs11.so") {
            ours = &m;
        }
    }
    if (!ours) {
        // Before the first retrieval there is nothing for the tools to see either way.
        if (certificates == 0) {
            report.ok(subject,
                      "not registered with p11-kit; no remote signing certificate in the "
                      "store yet");
        } else {
            report.problem(subject,
                           "scrivo-pkcs11.so is not registered with p11-kit: the "
                           "desktop's signing tools cannot use the store's " +
                               held);
        }
        return;
    }
    report.ok(subject, "registered with p11-kit as '" + ours->name + "' (" + ours->file + ")");
    bool present = false;
    for (const auto& token : ours->tokens) {
        // The token counts as present when any token label starts with "scrivo remote signing".
        present = present || token.rfind("scrivo remote signing", 0) == 0;
    }
    if (present) {
        report.ok("signing tools' token", "present, it shows the store's " + held);
    } else if (certificates == 0) {
        report.ok("signing tools' token",
                  "absent until scrivo has put a remote signing certificate in the store");
    } else if (!platform::pipeExists("scrivoapp")) {
        report.problem("signing tools' token",
                       "absent: scrivo is not running (the store holds " + held + ")");
    } else {
        report.problem("signing tools' token",
                       "absent although scrivo runs and the store holds " + held);
    }
}

}  // namespace

int checkVerb(int argc, char**) {
    // This verb takes no arguments; exit 2 for usage, 1 when any check reports a problem, 0 when
    // none does.
    if (argc != 0) {
        std::fprintf(stderr, "usage: scrivo-diag check\n");
        return 2;
    }
    // Flushed first, so output still buffered for stdout reaches the real standard output before
    // descriptor 1 is moved.
    std::fflush(stdout);
    // The report keeps a duplicate of the original standard output; descriptor 1 is then pointed
    // at standard error, so whatever else writes to stdout ends up there.
    const int reportFd = ::dup(1);
    std::FILE* out = reportFd >= 0 ? ::fdopen(reportFd, "w") : nullptr;
    if (!out) {
        std::perror("scrivo-diag check");
        return 1;
    }
    ::dup2(2, 1);  // the program's own "[Penhold]" lines
    Report report(out);
    // The checks run in this fixed order; what checkPcsc finds decides what the PKCS#11 check
    // reports about cards.
    CardSide cards = checkPcsc(report);
    checkPkcs11AndCards(report, cards);
    checkNetwork(report);
    checkVirtualReader(report);
    checkFolders(report);
    checkSigningToolsModule(report);
    if (report.problems() == 0) {
        std::fprintf(out, "all checks ok\n");
    } else {
        std::fprintf(out, "%d problem(s)\n", report.problems());
    }
    // Closing the report stream flushes the summary line and closes the duplicated descriptor.
    std::fclose(out);
    return report.problems() == 0 ? 0 : 1;
}

}  // namespace ovik::pcsign::diag

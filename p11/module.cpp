// scrivo-pkcs11: the user's remote signing certificates as a PKCS#11 token, so that the desktop's
// signing tools (NSS and GnuTLS programs through p11-kit, OpenSC's tools, OpenSSL's engine) can
// sign with them. Listing reads the user's certificate store only; each signature is one bulk-sign
// request to scrivo over the application pipe, where the user consents as for any signing tool.
//
// The module's state lives on the heap behind one plain pointer and one mutex, both without
// destructors: programs call C_Finalize from their own exit handlers (NSS does, at shutdown),
// after this library's static objects would already be gone.
#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "client/scrivo_client.h"
#include "ipc/base64.h"
#include "p11/der.h"
#include "p11/error_map.h"
#include "p11/mechanisms.h"
#include "p11/token.h"
#include "platform/paths.h"
#include "platform/pipe.h"

namespace ovik::pcsign::p11 {
namespace {

constexpr CK_SLOT_ID kSlot = 1;
constexpr const char* kAppPipe = "scrivoapp";
constexpr const char* kTokenName = "scrivo remote signing";
// Data a hash-and-sign mechanism collects before hashing it; signing tools hand over documents'
// digests or small attributes, never more than this.
constexpr std::size_t kMaxMessage = 64 << 20;

// Where a file system object stands, to tell whether it changed since it was last looked at.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.modified = st.st_mtim;
    }
    return stamp;
}

std::string appPipePath() {
    return (platform::paths::runtimeDir() / kAppPipe).string();
}

struct SignOperation {
    const Mechanism* mechanism = nullptr;
    CK_OBJECT_HANDLE key = 0;
    std::string message;   // what C_SignUpdate collected
    bool updated = false;  // C_SignUpdate was called: only C_SignFinal may follow
    bool inFlight = false;
};

struct Session {
    CK_FLAGS flags = 0;
    bool finding = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t next = 0;
    std::optional<SignOperation> sign;
};

struct State {
    std::uint64_t generation = 0;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;

    // The store as last read; reread when the folder changed, or when it changed so shortly before
    // the last reading that a change in the same clock tick could have been missed.
    std::vector<TokenCertificatePtr> certificates;
    FileStamp storeStamp;
    bool storeTrusted = false;
    // Object handles are never reused while the module is initialised: a certificate keeps its
    // handles while it stays, a new one gets new ones. Each certificate has three, from its base:
    // certificate, private key, public key.
    std::map<std::string, CK_OBJECT_HANDLE> baseOf;  // by thumbprint
    CK_OBJECT_HANDLE nextBase = 1;
    // Certificates the service renewed: their keys no longer sign, even while the store still
    // holds them.
    std::set<std::string> retired;
    // The application pipe as it was when scrivo could not be reached on it: the token stays
    // absent until scrivo serves a pipe again (a new one), so that tools stop offering its keys.
    std::optional<FileStamp> unreachablePipe;
};

// Lock order: g_mutex is the module's one lock. It is held while the store folder is read (local
// files), never while scrivo is asked over the pipe.
std::mutex g_mutex;
State* g_state = nullptr;
std::uint64_t g_generations = 0;
bool g_forkHandlersInstalled = false;
static_assert(std::is_trivially_destructible_v<std::mutex>,
              "the lock must outlive static destruction: C_Finalize may come from an exit handler");

// The child of a fork inherits none of the parent's PKCS#11 state: it initialises anew.
void beforeFork() {
    g_mutex.lock();
}
void afterForkInParent() {
    g_mutex.unlock();
}
void afterForkInChild() {
    delete g_state;
    g_state = nullptr;
    g_mutex.unlock();
}

// The fork handler ends a parent's state in the child before the child's first call, so a state
// that is there is this process's (asking the system for the process id on each call instead
// costs more than a call: tools read attributes by the thousand).
State* live() {
    return g_state;
}

std::time_t now() {
    return std::time(nullptr);
}

void refreshStore(State& s) {
    const std::string dir = platform::paths::certStoreDir().string();
    const FileStamp stamp = stampOf(dir);
    if (s.storeTrusted && stamp == s.storeStamp) {
        return;
    }
    const std::time_t readAt = now();
    std::vector<TokenCertificatePtr> all = readStore();
    s.certificates.clear();
    for (auto& cert : all) {
        if (s.retired.count(cert->thumbprint)) {
            continue;
        }
        if (!s.baseOf.count(cert->thumbprint)) {
            s.baseOf[cert->thumbprint] = s.nextBase;
            s.nextBase += 3;
        }
        s.certificates.push_back(std::move(cert));
    }
    s.storeStamp = stamp;
    // The folder's time moves in clock ticks: a change within the tick of this reading would leave
    // the same time behind.
    s.storeTrusted = stamp.exists && stamp.modified.tv_sec + 1 < readAt;
}

bool tokenPresent(State& s) {
    refreshStore(s);
    if (s.certificates.empty()) {
        return false;
    }
    const FileStamp pipe = stampOf(appPipePath());
    if (!pipe.exists) {
        return false;  // scrivo is not running
    }
    if (s.unreachablePipe) {
        if (*s.unreachablePipe == pipe) {
            return false;
        }
        s.unreachablePipe.reset();
    }
    return true;
}

struct ObjectRef {
    TokenCertificatePtr cert;
    ObjectKind kind = ObjectKind::Certificate;
};

std::optional<ObjectRef> findObject(const State& s, CK_OBJECT_HANDLE handle) {
    for (const auto& cert : s.certificates) {
        const CK_OBJECT_HANDLE base = s.baseOf.at(cert->thumbprint);
        if (handle >= base && handle < base + 3) {
            return ObjectRef{cert, static_cast<ObjectKind>(handle - base)};
        }
    }
    return std::nullopt;
}

void padded(CK_UTF8CHAR* field, std::size_t size, const std::string& text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Copies a list of n items into the caller's buffer the PKCS#11 way: a null buffer asks for the
// count, a short one is refused with the count.
template <class T>
CK_RV handOut(const std::vector<T>& items, T* out, CK_ULONG_PTR count) {
    if (!count) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!out) {
        *count = items.size();
        return CKR_OK;
    }
    if (*count < items.size()) {
        *count = items.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(items.begin(), items.end(), out);
    *count = items.size();
    return CKR_OK;
}

// ---- general ---------------------------------------------------------------------------------

CK_RV Initialize(CK_VOID_PTR initArgs) {
    if (initArgs) {
        const auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args->pReserved) {
            return CKR_ARGUMENTS_BAD;
        }
        const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                          (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
        if (given != 0 && given != 4) {
            return CKR_ARGUMENTS_BAD;
        }
        // The module locks with the system's primitives only.
        if (given == 4 && !(args->flags & CKF_OS_LOCKING_OK)) {
            return CKR_CANT_LOCK;
        }
    }
    std::lock_guard lock(g_mutex);
    if (live()) {
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    }
    if (!g_forkHandlersInstalled) {
        if (::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild) != 0) {
            return CKR_GENERAL_ERROR;
        }
        g_forkHandlersInstalled = true;
    }
    g_state = new State;
    g_state->generation = ++g_generations;
    return CKR_OK;
}

CK_RV Finalize(CK_VOID_PTR reserved) {
    if (reserved) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    if (!live()) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    delete g_state;
    g_state = nullptr;
    return CKR_OK;
}

CK_RV GetInfo(CK_INFO_PTR info) {
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    if (!live()) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    *info = CK_INFO{};
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo");
    padded(info->libraryDescription, sizeof(info->libraryDescription), kTokenName);
    info->libraryVersion = {SCRIVO_VERSION_MAJOR, SCRIVO_VERSION_MINOR};
    return CKR_OK;
}

// ---- slot and token --------------------------------------------------------------------------

CK_RV GetSlotList(CK_BBOOL tokenOnly, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    std::vector<CK_SLOT_ID> slots;
    if (!tokenOnly || tokenPresent(*s)) {
        slots.push_back(kSlot);
    }
    return handOut(slots, list, count);
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    *info = CK_SLOT_INFO{};
    padded(info->slotDescription, sizeof(info->slotDescription), kTokenName);
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo");
    info->flags = CKF_REMOVABLE_DEVICE | (tokenPresent(*s) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {SCRIVO_VERSION_MAJOR, SCRIVO_VERSION_MINOR};
    info->firmwareVersion = {SCRIVO_VERSION_MAJOR, SCRIVO_VERSION_MINOR};
    return CKR_OK;
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    if (!tokenPresent(*s)) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    *info = CK_TOKEN_INFO{};
    padded(info->label, sizeof(info->label), kTokenName);
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo");
    padded(info->model, sizeof(info->model), "remote signing");
    padded(info->serialNumber, sizeof(info->serialNumber), "1");
    // No PIN: the user consents to each signature in scrivo's own dialogs.
    info->flags = CKF_TOKEN_INITIALIZED | CKF_WRITE_PROTECTED;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = s->sessions.size();
    info->ulMaxRwSessionCount = 0;
    info->ulRwSessionCount = 0;
    info->ulMaxPinLen = 0;
    info->ulMinPinLen = 0;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {SCRIVO_VERSION_MAJOR, SCRIVO_VERSION_MINOR};
    info->firmwareVersion = {SCRIVO_VERSION_MAJOR, SCRIVO_VERSION_MINOR};
    std::memset(info->utcTime, ' ', sizeof(info->utcTime));
    return CKR_OK;
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    std::lock_guard lock(g_mutex);
    if (!live()) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    std::vector<CK_MECHANISM_TYPE> types;
    for (const Mechanism& m : mechanisms()) {
        types.push_back(m.type);
    }
    return handOut(types, list, count);
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    if (!live()) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    const Mechanism* m = findMechanism(type);
    if (!m) {
        return CKR_MECHANISM_INVALID;
    }
    *info = mechanismInfo(*m);
    return CKR_OK;
}

// ---- sessions --------------------------------------------------------------------------------

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR session) {
    if (!session) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    if (!(flags & CKF_SERIAL_SESSION)) {
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    }
    if (!tokenPresent(*s)) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    if (flags & CKF_RW_SESSION) {
        return CKR_TOKEN_WRITE_PROTECTED;
    }
    const CK_SESSION_HANDLE handle = s->nextSession++;
    s->sessions[handle].flags = flags;
    *session = handle;
    return CKR_OK;
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    return s->sessions.erase(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (slot != kSlot) {
        return CKR_SLOT_ID_INVALID;
    }
    s->sessions.clear();
    return CKR_OK;
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    *info = CK_SESSION_INFO{};
    info->slotID = kSlot;
    info->state = CKS_RO_PUBLIC_SESSION;
    info->flags = it->second.flags;
    return CKR_OK;
}

// ---- objects ---------------------------------------------------------------------------------

bool matches(const Attributes& attributes, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        auto it = attributes.find(tmpl[i].type);
        if (it == attributes.end() || it->second.size() != tmpl[i].ulValueLen ||
            (tmpl[i].ulValueLen &&
             (!tmpl[i].pValue ||
              std::memcmp(it->second.data(), tmpl[i].pValue, tmpl[i].ulValueLen) != 0))) {
            return false;
        }
    }
    return true;
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
    if (count && !tmpl) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    Session& ses = it->second;
    if (ses.finding) {
        return CKR_OPERATION_ACTIVE;
    }
    // A search is where a renewed certificate shows up.
    refreshStore(*s);
    ses.found.clear();
    ses.next = 0;
    for (const auto& cert : s->certificates) {
        const CK_OBJECT_HANDLE base = s->baseOf.at(cert->thumbprint);
        for (ObjectKind kind :
             {ObjectKind::Certificate, ObjectKind::PrivateKey, ObjectKind::PublicKey}) {
            if (matches(cert->attributes(kind), tmpl, count)) {
                ses.found.push_back(base + static_cast<CK_OBJECT_HANDLE>(kind));
            }
        }
    }
    ses.finding = true;
    return CKR_OK;
}

CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                  CK_ULONG_PTR count) {
    if (!objects || !count) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    Session& ses = it->second;
    if (!ses.finding) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    CK_ULONG n = 0;
    while (n < max && ses.next < ses.found.size()) {
        objects[n++] = ses.found[ses.next++];
    }
    *count = n;
    return CKR_OK;
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) {
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    if (!it->second.finding) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    it->second.finding = false;
    it->second.found.clear();
    return CKR_OK;
}

bool sensitive(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_VALUE:
        case CKA_PRIVATE_EXPONENT:
        case CKA_PRIME_1:
        case CKA_PRIME_2:
        case CKA_EXPONENT_1:
        case CKA_EXPONENT_2:
        case CKA_COEFFICIENT:
            return true;
        default:
            return false;
    }
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                        CK_ULONG count) {
    if (count && !tmpl) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (!s->sessions.count(session)) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    auto ref = findObject(*s, object);
    if (!ref) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    const Attributes& attributes = ref->cert->attributes(ref->kind);
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = tmpl[i];
        if (ref->kind == ObjectKind::PrivateKey && sensitive(a.type)) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
            continue;
        }
        auto it = attributes.find(a.type);
        if (it == attributes.end()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv != CKR_ATTRIBUTE_SENSITIVE) {
                rv = CKR_ATTRIBUTE_TYPE_INVALID;
            }
            continue;
        }
        if (!a.pValue) {
            a.ulValueLen = it->second.size();
        } else if (a.ulValueLen < it->second.size()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            if (rv == CKR_OK) {
                rv = CKR_BUFFER_TOO_SMALL;
            }
        } else {
            std::memcpy(a.pValue, it->second.data(), it->second.size());
            a.ulValueLen = it->second.size();
        }
    }
    return rv;
}

// ---- signing ---------------------------------------------------------------------------------

CK_RV SignInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    if (!mechanism) {
        return CKR_ARGUMENTS_BAD;
    }
    std::lock_guard lock(g_mutex);
    State* s = live();
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    if (it->second.sign) {
        return CKR_OPERATION_ACTIVE;
    }
    const Mechanism* m = findMechanism(mechanism->mechanism);
    if (!m) {
        return CKR_MECHANISM_INVALID;
    }
    if (mechanism->pParameter || mechanism->ulParameterLen) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    auto ref = findObject(*s, key);
    if (!ref || ref->kind != ObjectKind::PrivateKey) {
        return CKR_KEY_HANDLE_INVALID;
    }
    if (ref->cert->key != m->key) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    SignOperation op;
    op.mechanism = m;
    op.key = key;
    it->second.sign = std::move(op);
    return CKR_OK;
}

std::optional<std::string> hashOf(HashAlgorithm algorithm, const std::string& message) {
    const EVP_MD* md = algorithm == HashAlgorithm::Sha256   ? EVP_sha256()
                       : algorithm == HashAlgorithm::Sha384 ? EVP_sha384()
                                                            : EVP_sha512();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(message.data(), message.size(), out, &n, md, nullptr) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out), n);
}

// The digest scrivo is asked to sign for this operation's input, or the reason there is none.
CK_RV digestToSign(const Mechanism& m, const TokenCertificate& cert, const std::string& input,
                   std::string& digest) {
    switch (m.input) {
        case Input::DigestInfo: {
            auto info = parseDigestInfo(input);
            if (!info) {
                return CKR_DATA_INVALID;
            }
            digest = std::move(info->digest);
            return CKR_OK;
        }
        case Input::Message: {
            auto hash = hashOf(*m.hash, input);
            if (!hash) {
                return CKR_FUNCTION_FAILED;
            }
            digest = std::move(*hash);
            break;
        }
        case Input::Digest:
            digest = input;
            break;
    }
    // ECDSA uses as much of the digest as the curve's order holds: the leftmost bytes for the
    // byte-sized curves, all of any SHA-2 digest for P-521.
    if (cert.key == KeyKind::Ec && digest.size() > cert.fieldBytes && cert.keyBits % 8 == 0) {
        digest.resize(cert.fieldBytes);
    }
    return hashForDigestLength(digest.size()) ? CKR_OK : CKR_DATA_LEN_RANGE;
}

// The signature in the form PKCS#11 returns, from the one in scrivo's answer.
std::optional<std::string> signatureFromAnswer(const TokenCertificate& cert,
                                               const std::string& json) {
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(json, ec);
    const boost::json::object* object = ec ? nullptr : doc.if_object();
    const boost::json::value* list = object ? object->if_contains("signatures") : nullptr;
    if (!list || !list->is_array() || list->as_array().size() != 1 ||
        !list->as_array()[0].is_string()) {
        return std::nullopt;
    }
    std::string signature;
    try {
        signature = base64DecodeStrict(list->as_array()[0].as_string());
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // not Base64: no signature at all
    }
    if (cert.key == KeyKind::Ec) {
        return ecdsaDerToRaw(signature, cert.fieldBytes);
    }
    if (signature.size() != cert.signatureBytes) {
        return std::nullopt;
    }
    return signature;
}

// Ends the operation of a session that still exists in the state the request started from.
Session* sameSession(State* s, std::uint64_t generation, CK_SESSION_HANDLE session) {
    if (!s || s->generation != generation) {
        return nullptr;
    }
    auto it = s->sessions.find(session);
    return it == s->sessions.end() ? nullptr : &it->second;
}

// The one-part and the multi-part signature end here: asks scrivo and hands the result out.
// Called with the lock held through `lock`, which it releases while scrivo is asked.
CK_RV finishSign(std::unique_lock<std::mutex>& lock, State* s, CK_SESSION_HANDLE session,
                 Session& ses, const std::string& input, CK_BYTE_PTR signature,
                 CK_ULONG_PTR signatureLen) {
    SignOperation& op = *ses.sign;
    auto ref = findObject(*s, op.key);
    if (!ref) {
        ses.sign.reset();
        return CKR_KEY_HANDLE_INVALID;
    }
    const TokenCertificatePtr cert = ref->cert;
    if (!signature) {
        *signatureLen = cert->signatureBytes;
        return CKR_OK;
    }
    if (*signatureLen < cert->signatureBytes) {
        *signatureLen = cert->signatureBytes;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::string digest;
    if (CK_RV rv = digestToSign(*op.mechanism, *cert, input, digest); rv != CKR_OK) {
        ses.sign.reset();
        return rv;
    }
    op.inFlight = true;
    const std::uint64_t generation = s->generation;
    lock.unlock();
    // A document without a name, as a signing request of the virtual reader has.
    const client::Result answer = client::bulkSign(cert->der, {{digest, ""}});
    CK_RV rv = signOutcome(answer.reached, answer.code);
    std::optional<std::string> made;
    if (rv == CKR_OK) {
        made = signatureFromAnswer(*cert, answer.json);
        if (!made) {
            rv = CKR_FUNCTION_FAILED;
        }
    }
    lock.lock();
    s = live();
    Session* still = sameSession(s, generation, session);
    if (rv == CKR_DEVICE_REMOVED && s && s->generation == generation) {
        s->unreachablePipe = stampOf(appPipePath());
        s->sessions.clear();  // the token is gone, and its sessions with it
        return rv;
    }
    if (!still) {
        return s ? CKR_SESSION_CLOSED : CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    still->sign.reset();
    if (rv == CKR_KEY_HANDLE_INVALID) {
        s->retired.insert(cert->thumbprint);
        s->storeTrusted = false;
        return rv;
    }
    if (rv != CKR_OK) {
        return rv;
    }
    std::memcpy(signature, made->data(), made->size());
    *signatureLen = made->size();
    return CKR_OK;
}

// The session with a signing operation that may take input now, or why there is none.
CK_RV signingSession(State* s, CK_SESSION_HANDLE session, Session*& out) {
    if (!s) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    auto it = s->sessions.find(session);
    if (it == s->sessions.end()) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    if (!it->second.sign) {
        return CKR_OPERATION_NOT_INITIALIZED;
    }
    if (it->second.sign->inFlight) {
        return CKR_OPERATION_ACTIVE;  // another thread is signing on this session
    }
    out = &it->second;
    return CKR_OK;
}

CK_RV Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG dataLen, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLen) {
    std::unique_lock lock(g_mutex);
    Session* ses = nullptr;
    if (CK_RV rv = signingSession(live(), session, ses); rv != CKR_OK) {
        return rv;
    }
    if (!signatureLen || (!data && dataLen)) {
        ses->sign.reset();
        return CKR_ARGUMENTS_BAD;
    }
    if (ses->sign->updated) {
        ses->sign.reset();
        return CKR_FUNCTION_FAILED;  // a multi-part operation ends with C_SignFinal only
    }
    if (dataLen > kMaxMessage) {
        ses->sign.reset();
        return CKR_DATA_LEN_RANGE;
    }
    const std::string input(reinterpret_cast<const char*>(data), dataLen);
    return finishSign(lock, live(), session, *ses, input, signature, signatureLen);
}

CK_RV SignUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG partLen) {
    std::lock_guard lock(g_mutex);
    Session* ses = nullptr;
    if (CK_RV rv = signingSession(live(), session, ses); rv != CKR_OK) {
        return rv;
    }
    if (!part && partLen) {
        ses->sign.reset();
        return CKR_ARGUMENTS_BAD;
    }
    if (!multiPart(*ses->sign->mechanism)) {
        ses->sign.reset();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (partLen > kMaxMessage - ses->sign->message.size()) {
        ses->sign.reset();
        return CKR_DATA_LEN_RANGE;
    }
    ses->sign->message.append(reinterpret_cast<const char*>(part), partLen);
    ses->sign->updated = true;
    return CKR_OK;
}

CK_RV SignFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLen) {
    std::unique_lock lock(g_mutex);
    Session* ses = nullptr;
    if (CK_RV rv = signingSession(live(), session, ses); rv != CKR_OK) {
        return rv;
    }
    if (!signatureLen) {
        ses->sign.reset();
        return CKR_ARGUMENTS_BAD;
    }
    if (!multiPart(*ses->sign->mechanism)) {
        ses->sign.reset();
        return CKR_FUNCTION_NOT_SUPPORTED;
    }
    const std::string input = ses->sign->message;
    return finishSign(lock, live(), session, *ses, input, signature, signatureLen);
}

// ---- the function list -----------------------------------------------------------------------

// Every other entry answers "not supported" with its own signature.
template <typename F>
struct NotSupported;
template <typename... A>
struct NotSupported<CK_RV (*)(A...)> {
    static CK_RV fn(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

constexpr CK_FUNCTION_LIST makeFunctionList() {
    CK_FUNCTION_LIST f{};
    f.version = {2, 40};
#define P11_UNSUPPORTED(name) f.name = &NotSupported<decltype(f.name)>::fn
    P11_UNSUPPORTED(C_InitToken);
    P11_UNSUPPORTED(C_InitPIN);
    P11_UNSUPPORTED(C_SetPIN);
    // No login: the user's consent is scrivo's dialog, asked for every signature.
    P11_UNSUPPORTED(C_Login);
    P11_UNSUPPORTED(C_Logout);
    P11_UNSUPPORTED(C_GetOperationState);
    P11_UNSUPPORTED(C_SetOperationState);
    P11_UNSUPPORTED(C_CreateObject);
    P11_UNSUPPORTED(C_CopyObject);
    P11_UNSUPPORTED(C_DestroyObject);
    P11_UNSUPPORTED(C_GetObjectSize);
    P11_UNSUPPORTED(C_SetAttributeValue);
    P11_UNSUPPORTED(C_EncryptInit);
    P11_UNSUPPORTED(C_Encrypt);
    P11_UNSUPPORTED(C_EncryptUpdate);
    P11_UNSUPPORTED(C_EncryptFinal);
    P11_UNSUPPORTED(C_DecryptInit);
    P11_UNSUPPORTED(C_Decrypt);
    P11_UNSUPPORTED(C_DecryptUpdate);
    P11_UNSUPPORTED(C_DecryptFinal);
    P11_UNSUPPORTED(C_DigestInit);
    P11_UNSUPPORTED(C_Digest);
    P11_UNSUPPORTED(C_DigestUpdate);
    P11_UNSUPPORTED(C_DigestKey);
    P11_UNSUPPORTED(C_DigestFinal);
    P11_UNSUPPORTED(C_SignRecoverInit);
    P11_UNSUPPORTED(C_SignRecover);
    P11_UNSUPPORTED(C_VerifyInit);
    P11_UNSUPPORTED(C_Verify);
    P11_UNSUPPORTED(C_VerifyUpdate);
    P11_UNSUPPORTED(C_VerifyFinal);
    P11_UNSUPPORTED(C_VerifyRecoverInit);
    P11_UNSUPPORTED(C_VerifyRecover);
    P11_UNSUPPORTED(C_DigestEncryptUpdate);
    P11_UNSUPPORTED(C_DecryptDigestUpdate);
    P11_UNSUPPORTED(C_SignEncryptUpdate);
    P11_UNSUPPORTED(C_DecryptVerifyUpdate);
    P11_UNSUPPORTED(C_GenerateKey);
    P11_UNSUPPORTED(C_GenerateKeyPair);
    P11_UNSUPPORTED(C_WrapKey);
    P11_UNSUPPORTED(C_UnwrapKey);
    P11_UNSUPPORTED(C_DeriveKey);
    P11_UNSUPPORTED(C_SeedRandom);
    P11_UNSUPPORTED(C_GenerateRandom);
    P11_UNSUPPORTED(C_GetFunctionStatus);
    P11_UNSUPPORTED(C_CancelFunction);
    // Tools that wait for tokens poll C_GetSlotList instead.
    P11_UNSUPPORTED(C_WaitForSlotEvent);
#undef P11_UNSUPPORTED
    f.C_Initialize = Initialize;
    f.C_Finalize = Finalize;
    f.C_GetInfo = GetInfo;
    f.C_GetFunctionList = GetFunctionList;
    f.C_GetSlotList = GetSlotList;
    f.C_GetSlotInfo = GetSlotInfo;
    f.C_GetTokenInfo = GetTokenInfo;
    f.C_GetMechanismList = GetMechanismList;
    f.C_GetMechanismInfo = GetMechanismInfo;
    f.C_OpenSession = OpenSession;
    f.C_CloseSession = CloseSession;
    f.C_CloseAllSessions = CloseAllSessions;
    f.C_GetSessionInfo = GetSessionInfo;
    f.C_FindObjectsInit = FindObjectsInit;
    f.C_FindObjects = FindObjects;
    f.C_FindObjectsFinal = FindObjectsFinal;
    f.C_GetAttributeValue = GetAttributeValue;
    f.C_SignInit = SignInit;
    f.C_Sign = Sign;
    f.C_SignUpdate = SignUpdate;
    f.C_SignFinal = SignFinal;
    return f;
}

constinit CK_FUNCTION_LIST g_functions = makeFunctionList();

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &g_functions;
    return CKR_OK;
}

}  // namespace
}  // namespace ovik::pcsign::p11

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
    return ovik::pcsign::p11::GetFunctionList(list);
}

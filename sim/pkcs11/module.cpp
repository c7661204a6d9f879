// A stand-in for the national eID middleware: PKCS#11 slots named after PC/SC readers, each with
// an "Authentication" certificate and key, PIN attempts and lock reported as ISO 7816 status
// words, PIN-pad logins with scripted outcomes, and injected faults. Built without sanitizers so
// that any process (pkcs11-tool, our test binaries) can load it.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <p11-kit/pkcs11.h>
#include <winscard.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/pkcs11/config.h"

namespace ovik::sim::pkcs11 {
namespace {

// Each slot has at most one certificate handle and a run of key handles starting at kKeyObject.
// Handle 0 is never an object.
constexpr CK_OBJECT_HANDLE kCertObject = 1;
constexpr CK_OBJECT_HANDLE kKeyObject = 2;  // kKeyObject + i for the i-th key
// ISO 7816 status word for a blocked PIN, reported in ulDeviceError when status_words is on.
constexpr unsigned long kSwBlocked = 0x6983;

// Per-slot card state, kept in parallel with config.slots by index. The login is per slot, not per
// session, so every session on a slot sees the same loggedIn.
struct SlotState {
    int remaining = 3;
    // Index of the next PIN-pad script step. It keeps counting past the script's end, and
    // pinpadLogin clamps it to the last step.
    std::size_t scriptPos = 0;
    bool loggedIn = false;
};

// Per-handle state: the last device error reported, the snapshot of an object search and the read
// position in it, and the sign operation in progress.
struct Session {
    std::size_t slot = 0;  // index into config.slots
    unsigned long deviceError = 0;
    bool findActive = false;
    std::vector<CK_OBJECT_HANDLE> found;
    std::size_t foundPos = 0;
    bool signActive = false;
    CK_MECHANISM_TYPE mechanism = 0;
    CK_OBJECT_HANDLE signKey = 0;
};

struct Module {
    Module() = default;
    // The smart-card service's context goes with the module's state, also when that state is
    // destroyed at exit before a late C_Finalize (a host that keeps the library loaded until then).
    ~Module() {
        // Releases the PC/SC context only if tokenPresent established one, whether the Module dies
        // through C_Finalize, a failed C_Initialize or static destruction.
        if (pcscValid) {
            SCardReleaseContext(pcsc);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    ModuleConfig config;
    std::vector<SlotState> slots;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Starts at 1 and only grows, so handles are not reused within one initialisation and 0 never
    // names a session.
    CK_SESSION_HANDLE nextSession = 1;
    SCARDCONTEXT pcsc = 0;
    bool pcscValid = false;
};

// Lock order: g_mutex only; PIN-pad waits release it while they sleep.
std::mutex g_mutex;
// Null whenever the library is not initialised. Every entry point checks it under g_mutex before
// touching any state.
std::unique_ptr<Module> g_module;
unsigned long g_generation = 0;  // bumped by C_Finalize so that a sleeping wait can notice

// Opens the trace file in append mode for each line, so the file can be read while calls are still
// running. Slot -1 marks a module-wide call, and a line looks like "C_Sign 10 0x00000000". Nothing
// is written while g_module is null.
void trace(const char* fn, long slot, CK_RV rv) {
    if (!g_module || g_module->config.trace.empty()) {
        return;
    }
    if (FILE* f = std::fopen(g_module->config.trace.c_str(), "a")) {
        std::fprintf(f, "%s %ld 0x%08lX\n", fn, slot, rv);
        std::fclose(f);
    }
}

// A slot's own fail entry takes precedence over a module-wide entry for the same function, even
// when the slot's value is 0. A nonzero result makes the caller return that value instead of doing
// the work.
CK_RV injected(const char* fn, const SlotConfig* slot) {
    if (!g_module) {
        return CKR_OK;
    }
    if (slot) {
        if (auto it = slot->fail.find(fn); it != slot->fail.end()) {
            return it->second;
        }
    }
    if (auto it = g_module->config.fail.find(fn); it != g_module->config.fail.end()) {
        return it->second;
    }
    return CKR_OK;
}

// Ends a call: writes the trace line and passes the value through.
CK_RV done(const char* fn, long slot, CK_RV rv) {
    trace(fn, slot, rv);
    return rv;
}

// The index must be valid. It always comes from findSlot or a stored Session.
long slotIdOf(std::size_t index) {
    return static_cast<long>(g_module->config.slots[index].id);
}

// Linear search. When two slots share an id, the first one wins.
bool findSlot(CK_SLOT_ID id, std::size_t& index) {
    for (std::size_t i = 0; i < g_module->config.slots.size(); ++i) {
        if (g_module->config.slots[i].id == id) {
            index = i;
            return true;
        }
    }
    return false;
}

// Asks pcscd whether a card sits in the slot's reader.
bool tokenPresent(std::size_t index) {
    if (g_module->config.alwaysPresent) {
        return true;
    }
    if (!g_module->pcscValid) {
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &g_module->pcsc) !=
            SCARD_S_SUCCESS) {
            return false;
        }
        g_module->pcscValid = true;
    }
    SCARD_READERSTATE state{};
    state.szReader = g_module->config.slots[index].reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    LONG rc = SCardGetStatusChange(g_module->pcsc, 0, &state, 1);
    if (rc == SCARD_E_NO_SERVICE || rc == SCARD_E_INVALID_HANDLE) {
        SCardReleaseContext(g_module->pcsc);
        g_module->pcscValid = false;
        return false;
    }
    if (rc != SCARD_S_SUCCESS && rc != SCARD_E_TIMEOUT) {
        return false;
    }
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0;
}

// Fills a fixed PKCS#11 text field with blanks and copies text in, cut to the field size and
// without a terminating NUL. For example, a 70-character reader name keeps its first 64 bytes in
// slotDescription.
void padded(CK_UTF8CHAR* dst, std::size_t size, const std::string& text) {
    std::memset(dst, ' ', size);
    std::memcpy(dst, text.data(), std::min(size, text.size()));
}

// The returned pointer stays valid until that session is erased from the map, but it must be
// looked up again after g_mutex has been released.
Session* sessionOf(CK_SESSION_HANDLE h) {
    if (!g_module) {
        return nullptr;
    }
    auto it = g_module->sessions.find(h);
    return it == g_module->sessions.end() ? nullptr : &it->second;
}

// Logs out every session on the slot at once, since the login state lives in the slot.
void logoutSlot(std::size_t index) {
    g_module->slots[index].loggedIn = false;
}

std::size_t openSessionsOn(std::size_t index) {
    std::size_t n = 0;
    for (const auto& [h, s] : g_module->sessions) {
        n += s.slot == index ? 1 : 0;
    }
    return n;
}

// --- objects -------------------------------------------------------------------------------

bool objectExists(const SlotConfig& slot, CK_OBJECT_HANDLE h, bool loggedIn) {
    // The certificate is visible without login whenever its DER bytes are nonempty. Keys exist
    // only while logged in, and there are max(auth_keys, 1) of them. For example, auth_keys = 2
    // gives handles 2 and 3, and auth_keys = 0 still gives handle 2.
    if (h == kCertObject) {
        return !slot.certDer.empty();
    }
    return loggedIn && h >= kKeyObject &&
           h < kKeyObject + static_cast<CK_OBJECT_HANDLE>(std::max(slot.authKeys, 1)) &&
           slot.key != nullptr;
}

template <typename T>
std::string raw(T v) {
    // Copies the value's bytes in host layout, which is how PKCS#11 passes CK_ULONG and CK_BBOOL
    // attribute values.
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

// The value of an attribute; false when the object has no such attribute, sensitive set when
// it exists but may not leave the card.
bool attribute(const SlotConfig& slot, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, std::string& out,
               bool& sensitive) {
    sensitive = false;
    const bool isCert = h == kCertObject;
    switch (type) {
        case CKA_CLASS:
            out = raw<CK_OBJECT_CLASS>(isCert ? CKO_CERTIFICATE : CKO_PRIVATE_KEY);
            return true;
        case CKA_TOKEN:
            out = raw<CK_BBOOL>(CK_TRUE);
            return true;
        case CKA_PRIVATE:
            out = raw<CK_BBOOL>(isCert ? CK_FALSE : CK_TRUE);
            return true;
        case CKA_LABEL:
            // Extra keys count as "Authentication" keys; with auth_keys = 0 the key is renamed.
            if (isCert) {
                out = slot.authCert ? "Authentication" : "Signature";
            } else {
                out = slot.authKeys > 0 ? "Authentication" : "Signature";
            }
            return true;
        case CKA_ID:
            // The certificate and the first key both get ID 1, which pairs them. The second key
            // (handle 3) gets ID 2, and so on.
            out = std::string(1, static_cast<char>(isCert ? 1 : h - kKeyObject + 1));
            return true;
        case CKA_CERTIFICATE_TYPE:
            if (!isCert) {
                return false;
            }
            out = raw<CK_CERTIFICATE_TYPE>(CKC_X_509);
            return true;
        case CKA_VALUE:
            if (!isCert) {
                sensitive = true;
                return true;
            }
            out = slot.certDer;
            return true;
        case CKA_KEY_TYPE:
            if (isCert) {
                return false;
            }
            // key_type changes only this reported value. Mechanisms, CKA_MODULUS_BITS and signing
            // still follow the real key.
            out = raw<CK_KEY_TYPE>(slot.keyTypeOverridden ? slot.keyTypeOverride : slot.keyType);
            return true;
        case CKA_SIGN:
        case CKA_SENSITIVE:
            if (isCert) {
                return false;
            }
            out = raw<CK_BBOOL>(CK_TRUE);
            return true;
        case CKA_DECRYPT:
        case CKA_UNWRAP:
        case CKA_DERIVE:
        case CKA_ALWAYS_AUTHENTICATE:
        case CKA_EXTRACTABLE:
        case CKA_LOCAL:
            if (isCert) {
                return false;
            }
            out = raw<CK_BBOOL>(CK_FALSE);
            return true;
        case CKA_ALWAYS_SENSITIVE:
        case CKA_NEVER_EXTRACTABLE:
            if (isCert) {
                return false;
            }
            out = raw<CK_BBOOL>(CK_TRUE);
            return true;
        case CKA_MODULUS_BITS:
            // Follows the real key type, so an EC key has no modulus bits even when key_type
            // reports RSA.
            if (isCert || slot.keyType != CKK_RSA) {
                return false;
            }
            out = raw<CK_ULONG>(static_cast<CK_ULONG>(EVP_PKEY_get_bits(slot.key.get())));
            return true;
        default:
            return false;
    }
}

// --- signing -------------------------------------------------------------------------------

bool realSign(const SlotConfig& slot, const std::string& data, std::string& out) {
    // Signs the input exactly as given, without hashing it, as CKM_RSA_PKCS and CKM_ECDSA expect.
    // The first EVP_PKEY_sign call only sizes the output; the second writes it and may shrink len,
    // hence the resize.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(slot.key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        return false;
    }
    if (slot.keyType == CKK_RSA &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t len = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, in, data.size()) != 1) {
        return false;
    }
    std::string sig(len, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                      data.size()) != 1) {
        return false;
    }
    sig.resize(len);
    if (slot.keyType == CKK_RSA) {
        out = sig;
        return true;
    }
    // PKCS#11 gives ECDSA as r||s, each as wide as the curve's order.
    const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
    ECDSA_SIG* ec = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    if (!ec) {
        return false;
    }
    // For P-256, (256 + 7) / 8 = 32, so the output is 64 bytes. For P-521, the width is 66 and the
    // output 132 bytes. BN_bn2binpad left-pads short values with zeros.
    const int width = (EVP_PKEY_get_bits(slot.key.get()) + 7) / 8;
    out.assign(static_cast<std::size_t>(2 * width), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    BN_bn2binpad(ECDSA_SIG_get0_r(ec), o, width);
    BN_bn2binpad(ECDSA_SIG_get0_s(ec), o + width, width);
    ECDSA_SIG_free(ec);
    return true;
}

// The length C_Sign reports before signing. It must equal what realSign produces: the modulus size
// for RSA (256 bytes for 2048 bits), or twice the curve width for EC.
std::size_t expectedSignatureLength(const SlotConfig& slot) {
    if (slot.keyType == CKK_RSA) {
        return static_cast<std::size_t>(EVP_PKEY_get_size(slot.key.get()));
    }
    return static_cast<std::size_t>(2 * ((EVP_PKEY_get_bits(slot.key.get()) + 7) / 8));
}

// --- PIN -----------------------------------------------------------------------------------

CK_RV wrongPin(std::size_t index, Session& s) {
    const SlotConfig& cfg = g_module->config.slots[index];
    SlotState& st = g_module->slots[index];
    if (st.remaining > 0) {
        --st.remaining;
    }
    unsigned long sw =
        st.remaining > 0 ? 0x63C0UL | static_cast<unsigned long>(st.remaining) : kSwBlocked;
    s.deviceError = cfg.statusWords ? sw : 0;
    return CKR_PIN_INCORRECT;
}

// A blocked PIN is refused before any comparison, so it costs no further attempt. The correct PIN
// restores the full attempt count and logs in the whole slot.
CK_RV checkPin(std::size_t index, Session& s, const std::string& pin) {
    const SlotConfig& cfg = g_module->config.slots[index];
    SlotState& st = g_module->slots[index];
    if (st.remaining <= 0) {
        s.deviceError = cfg.statusWords ? kSwBlocked : 0;
        return CKR_PIN_LOCKED;
    }
    if (pin != cfg.pin) {
        return wrongPin(index, s);
    }
    st.remaining = cfg.attempts;
    st.loggedIn = true;
    s.deviceError = cfg.statusWords ? 0x9000 : 0;
    return CKR_OK;
}

// Runs the next scripted PIN-pad step with the lock released while the "user" takes their time.
CK_RV pinpadLogin(std::unique_lock<std::mutex>& lock, CK_SESSION_HANDLE h, std::size_t index) {
    const SlotConfig& cfg = g_module->config.slots[index];
    SlotState& st = g_module->slots[index];
    if (st.remaining <= 0) {
        sessionOf(h)->deviceError = cfg.statusWords ? kSwBlocked : 0;
        return CKR_PIN_LOCKED;
    }
    PinpadStep step;
    if (!cfg.pinpadScript.empty()) {
        // For example, with the script "success, wrong", logins give Success, then Wrong, then
        // Wrong again. The position advances even when the wait is later cut short.
        step = cfg.pinpadScript[std::min(st.scriptPos, cfg.pinpadScript.size() - 1)];
        ++st.scriptPos;
    }
    const unsigned long generation = g_generation;
    // Tests that act while the reader waits for its keypad wait for this line.
    trace("PinpadWaiting", slotIdOf(index), CKR_OK);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(step.kind == PinpadStep::Hold ? 60000 : step.delayMs);
    while (std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
        if (!g_module || g_generation != generation || !sessionOf(h)) {
            return CKR_SESSION_CLOSED;
        }
        if (!tokenPresent(index)) {
            return CKR_DEVICE_REMOVED;
        }
    }
    // Looked up again, because other calls may have changed the session map while the lock was
    // released.
    Session& s = *sessionOf(h);
    switch (step.kind) {
        case PinpadStep::Success:
            st.remaining = cfg.attempts;
            st.loggedIn = true;
            s.deviceError = cfg.statusWords ? 0x9000 : 0;
            return CKR_OK;
        case PinpadStep::Cancel:
            // A cancel leaves the attempt count unchanged.
            return CKR_FUNCTION_CANCELED;
        case PinpadStep::Wrong:
            return wrongPin(index, s);
        case PinpadStep::Removed:
        case PinpadStep::Hold:
            return CKR_DEVICE_REMOVED;
    }
    return CKR_GENERAL_ERROR;
}

// Common entry for calls on a session: the session exists, its card is still there.
CK_RV sessionCall(const char* fn, CK_SESSION_HANDLE h, Session*& s, const SlotConfig*& cfg) {
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    s = sessionOf(h);
    if (!s) {
        return CKR_SESSION_HANDLE_INVALID;
    }
    cfg = &g_module->config.slots[s->slot];
    if (CK_RV rv = injected(fn, cfg)) {
        return rv;
    }
    if (!tokenPresent(s->slot)) {
        return CKR_DEVICE_REMOVED;
    }
    return CKR_OK;
}

// --- the functions -------------------------------------------------------------------------

CK_RV Initialize(void* args) {
    // The config file is read again on every successful initialisation, and the PIN counters and
    // logins start fresh.
    std::lock_guard lock(g_mutex);
    if (g_module) {
        return done("C_Initialize", -1, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    }
    if (args) {
        auto* a = static_cast<CK_C_INITIALIZE_ARGS*>(args);
        // Refused without a trace line, like every early return that happens while g_module is
        // null.
        if (a->pReserved) {
            return CKR_ARGUMENTS_BAD;
        }
    }
    const char* path = std::getenv("SCRIVO_SIM_PKCS11_CONFIG");
    auto m = std::make_unique<Module>();
    std::string error;
    // No trace is possible here, because g_module is not yet set when the config fails.
    if (!path || !loadConfig(path, m->config, error)) {
        std::fprintf(stderr, "ovik_sa_pkcs11_sim: %s\n",
                     path ? error.c_str() : "SCRIVO_SIM_PKCS11_CONFIG is not set");
        return CKR_GENERAL_ERROR;
    }
    for (const auto& s : m->config.slots) {
        SlotState st;
        st.remaining = s.attempts;
        m->slots.push_back(st);
    }
    g_module = std::move(m);
    // An injected C_Initialize fault replaces the configured initialize result.
    CK_RV rv = injected("C_Initialize", nullptr);
    if (rv == CKR_OK) {
        rv = g_module->config.initializeResult;
    }
    // A failing result discards the module so that a later C_Initialize can try again.
    // CKR_CRYPTOKI_ALREADY_INITIALIZED keeps the module installed while reporting that code. The
    // trace is written before the reset, because trace needs g_module.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        trace("C_Initialize", -1, rv);
        g_module.reset();
        return rv;
    }
    return done("C_Initialize", -1, rv);
}

CK_RV Finalize(void* reserved) {
    std::lock_guard lock(g_mutex);
    if (reserved) {
        return CKR_ARGUMENTS_BAD;
    }
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    // The module is torn down even when an injected fault is returned. Tracing must come before
    // the reset.
    CK_RV rv = injected("C_Finalize", nullptr);
    trace("C_Finalize", -1, rv);
    g_module.reset();
    // Lets a PIN-pad wait that is sleeping without the lock see that its module has gone.
    ++g_generation;
    return rv;
}

CK_RV GetInfo(CK_INFO* info) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (!info) {
        return CKR_ARGUMENTS_BAD;
    }
    *info = CK_INFO{};
    // The info is filled in even when an injected fault is then returned.
    info->cryptokiVersion = {2, 40};
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo test peers");
    padded(info->libraryDescription, sizeof(info->libraryDescription), "eID middleware sim");
    info->libraryVersion = {1, 0};
    return done("C_GetInfo", -1, injected("C_GetInfo", nullptr));
}

CK_RV GetSlotList(CK_BBOOL tokenPresentOnly, CK_SLOT_ID* list, CK_ULONG* count) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    if (!count) {
        return CKR_ARGUMENTS_BAD;
    }
    if (CK_RV rv = injected("C_GetSlotList", nullptr)) {
        return done("C_GetSlotList", -1, rv);
    }
    const auto& mode = g_module->config.slotCount;
    // "zero" reports no slots on every call. "huge" lies only on the size query, and a call that
    // passes a buffer still gets the real list.
    if (mode == "zero") {
        *count = 0;
        return done("C_GetSlotList", -1, CKR_OK);
    }
    if (mode == "huge" && !list) {
        *count = CK_UNAVAILABLE_INFORMATION;
        return done("C_GetSlotList", -1, CKR_OK);
    }
    std::vector<CK_SLOT_ID> ids;
    for (std::size_t i = 0; i < g_module->config.slots.size(); ++i) {
        // With tokenPresentOnly, pcscd is asked about each slot, so the result can differ between
        // the size query and the fill call.
        if (!tokenPresentOnly || tokenPresent(i)) {
            ids.push_back(g_module->config.slots[i].id);
        }
    }
    if (!list) {
        *count = ids.size();
        return done("C_GetSlotList", -1, CKR_OK);
    }
    // Per PKCS#11, a buffer that is too small gets the needed count and CKR_BUFFER_TOO_SMALL.
    if (*count < ids.size()) {
        *count = ids.size();
        return done("C_GetSlotList", -1, CKR_BUFFER_TOO_SMALL);
    }
    std::copy(ids.begin(), ids.end(), list);
    *count = ids.size();
    return done("C_GetSlotList", -1, CKR_OK);
}

CK_RV GetSlotInfo(CK_SLOT_ID id, CK_SLOT_INFO* info) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    std::size_t index = 0;
    if (!findSlot(id, index)) {
        return done("C_GetSlotInfo", static_cast<long>(id), CKR_SLOT_ID_INVALID);
    }
    const SlotConfig& cfg = g_module->config.slots[index];
    if (CK_RV rv = injected("C_GetSlotInfo", &cfg)) {
        return done("C_GetSlotInfo", static_cast<long>(id), rv);
    }
    *info = CK_SLOT_INFO{};
    padded(info->slotDescription, sizeof(info->slotDescription), cfg.reader);
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo test peers");
    // The slot itself always exists; only the presence flag depends on the card.
    info->flags =
        CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (tokenPresent(index) ? CKF_TOKEN_PRESENT : 0);
    return done("C_GetSlotInfo", static_cast<long>(id), CKR_OK);
}

CK_RV GetTokenInfo(CK_SLOT_ID id, CK_TOKEN_INFO* info) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    std::size_t index = 0;
    if (!findSlot(id, index)) {
        return done("C_GetTokenInfo", static_cast<long>(id), CKR_SLOT_ID_INVALID);
    }
    const SlotConfig& cfg = g_module->config.slots[index];
    if (CK_RV rv = injected("C_GetTokenInfo", &cfg)) {
        return done("C_GetTokenInfo", static_cast<long>(id), rv);
    }
    if (!tokenPresent(index)) {
        return done("C_GetTokenInfo", static_cast<long>(id), CKR_TOKEN_NOT_PRESENT);
    }
    const SlotState& st = g_module->slots[index];
    *info = CK_TOKEN_INFO{};
    padded(info->label, sizeof(info->label), "OVIK eID");
    padded(info->manufacturerID, sizeof(info->manufacturerID), "scrivo test peers");
    padded(info->model, sizeof(info->model), "eID sim");
    padded(info->serialNumber, sizeof(info->serialNumber), std::to_string(id));
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    if (cfg.pinpad) {
        info->flags |= CKF_PROTECTED_AUTHENTICATION_PATH;
    }
    // With 3 attempts: 3 left sets no flag, 2 sets COUNT_LOW, 1 sets FINAL_TRY and 0 sets LOCKED.
    // With a single attempt, a full count already shows FINAL_TRY.
    if (st.remaining <= 0) {
        info->flags |= CKF_USER_PIN_LOCKED;
    } else if (st.remaining == 1) {
        info->flags |= CKF_USER_PIN_FINAL_TRY;
    } else if (st.remaining < cfg.attempts) {
        info->flags |= CKF_USER_PIN_COUNT_LOW;
    }
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = openSessionsOn(index);
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    // Every session counts as read-write, so both counts are the same.
    info->ulRwSessionCount = openSessionsOn(index);
    info->ulMaxPinLen = 12;
    info->ulMinPinLen = 4;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    return done("C_GetTokenInfo", static_cast<long>(id), CKR_OK);
}

// Offers exactly one mechanism, chosen by the real key type. It is neither traced nor open to
// fault injection.
CK_RV GetMechanismList(CK_SLOT_ID id, CK_MECHANISM_TYPE* list, CK_ULONG* count) {
    std::lock_guard lock(g_mutex);
    std::size_t index = 0;
    if (!g_module || !findSlot(id, index)) {
        return g_module ? CKR_SLOT_ID_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    const CK_MECHANISM_TYPE m =
        g_module->config.slots[index].keyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS;
    if (list) {
        if (*count < 1) {
            *count = 1;
            return CKR_BUFFER_TOO_SMALL;
        }
        list[0] = m;
    }
    *count = 1;
    return CKR_OK;
}

CK_RV GetMechanismInfo(CK_SLOT_ID id, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info) {
    std::lock_guard lock(g_mutex);
    std::size_t index = 0;
    if (!g_module || !findSlot(id, index)) {
        return g_module ? CKR_SLOT_ID_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    const SlotConfig& cfg = g_module->config.slots[index];
    if ((cfg.keyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS) != type || !cfg.key) {
        return CKR_MECHANISM_INVALID;
    }
    // Minimum and maximum are both the key's own size, for example 2048 for an RSA 2048 key.
    info->ulMinKeySize = info->ulMaxKeySize =
        static_cast<CK_ULONG>(EVP_PKEY_get_bits(cfg.key.get()));
    info->flags = CKF_HW | CKF_SIGN;
    return CKR_OK;
}

CK_RV OpenSession(CK_SLOT_ID id, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE* out) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    std::size_t index = 0;
    if (!findSlot(id, index)) {
        return done("C_OpenSession", static_cast<long>(id), CKR_SLOT_ID_INVALID);
    }
    const SlotConfig& cfg = g_module->config.slots[index];
    if (CK_RV rv = injected("C_OpenSession", &cfg)) {
        return done("C_OpenSession", static_cast<long>(id), rv);
    }
    // The flag check comes after fault injection, so an injected value hides a missing
    // CKF_SERIAL_SESSION.
    if (!(flags & CKF_SERIAL_SESSION)) {
        return done("C_OpenSession", static_cast<long>(id), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    }
    if (!tokenPresent(index)) {
        return done("C_OpenSession", static_cast<long>(id), CKR_TOKEN_NOT_PRESENT);
    }
    CK_SESSION_HANDLE h = g_module->nextSession++;
    Session s;
    s.slot = index;
    g_module->sessions[h] = s;
    *out = cfg.sessionZero ? 0 : h;
    return done("C_OpenSession", static_cast<long>(id), CKR_OK);
}

CK_RV CloseSession(CK_SESSION_HANDLE h) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    Session* s = sessionOf(h);
    if (!s) {
        return done("C_CloseSession", -1, CKR_SESSION_HANDLE_INVALID);
    }
    // The slot index is saved before the erase, because s points into the erased entry.
    std::size_t index = s->slot;
    g_module->sessions.erase(h);
    // Closing the slot's last session logs the slot out, as PKCS#11 requires.
    if (openSessionsOn(index) == 0) {
        logoutSlot(index);
    }
    return done("C_CloseSession", slotIdOf(index), CKR_OK);
}

CK_RV CloseAllSessions(CK_SLOT_ID id) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    std::size_t index = 0;
    if (!findSlot(id, index)) {
        return done("C_CloseAllSessions", static_cast<long>(id), CKR_SLOT_ID_INVALID);
    }
    // Logs the slot out even when no session was open on it.
    std::erase_if(g_module->sessions, [&](const auto& kv) { return kv.second.slot == index; });
    logoutSlot(index);
    return done("C_CloseAllSessions", static_cast<long>(id), CKR_OK);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO* info) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    CK_RV rv = sessionCall("C_GetSessionInfo", h, s, cfg);
    if (rv == CKR_DEVICE_REMOVED) {
        rv = CKR_OK;  // what the session last saw stays readable
    }
    if (rv != CKR_OK) {
        return done("C_GetSessionInfo", -1, rv);
    }
    *info = CK_SESSION_INFO{};
    info->slotID = cfg->id;
    // Sessions are always read-write, so only the two RW states can appear.
    info->state = g_module->slots[s->slot].loggedIn ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
    info->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    // The status word from the last PIN check on this session, for example 0x63C2 or 0x9000, or 0
    // when status_words is off.
    info->ulDeviceError = s->deviceError;
    return done("C_GetSessionInfo", static_cast<long>(cfg->id), CKR_OK);
}

CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE user, CK_UTF8CHAR* pin, CK_ULONG pinLen) {
    // A unique_lock, because pinpadLogin releases and retakes it while it waits.
    std::unique_lock lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    if (CK_RV rv = sessionCall("C_Login", h, s, cfg)) {
        // Once s is set, cfg has been set too, so a known session is traced with its slot id.
        return done("C_Login", s ? static_cast<long>(cfg ? cfg->id : 0) : -1, rv);
    }
    const long id = static_cast<long>(cfg->id);
    const std::size_t index = s->slot;
    if (user != CKU_USER) {
        return done("C_Login", id, CKR_USER_TYPE_INVALID);
    }
    if (g_module->slots[index].loggedIn) {
        return done("C_Login", id, CKR_USER_ALREADY_LOGGED_IN);
    }
    // A null PIN is allowed only on a PIN-pad slot. Otherwise the PIN is compared byte for byte
    // over exactly pinLen bytes.
    if (!pin) {
        if (!cfg->pinpad) {
            return done("C_Login", id, CKR_ARGUMENTS_BAD);
        }
        CK_RV rv = pinpadLogin(lock, h, index);
        return done("C_Login", id, rv);
    }
    return done("C_Login", id,
                checkPin(index, *s, std::string(reinterpret_cast<const char*>(pin), pinLen)));
}

// Checks neither injected faults nor card presence, so logging out still works after the card is
// removed.
CK_RV Logout(CK_SESSION_HANDLE h) {
    std::lock_guard lock(g_mutex);
    if (!g_module) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    Session* s = sessionOf(h);
    if (!s) {
        return done("C_Logout", -1, CKR_SESSION_HANDLE_INVALID);
    }
    const long id = slotIdOf(s->slot);
    if (!g_module->slots[s->slot].loggedIn) {
        return done("C_Logout", id, CKR_USER_NOT_LOGGED_IN);
    }
    logoutSlot(s->slot);
    return done("C_Logout", id, CKR_OK);
}

CK_RV FindObjectsInit(CK_SESSION_HANDLE h, CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    if (CK_RV rv = sessionCall("C_FindObjectsInit", h, s, cfg)) {
        return done("C_FindObjectsInit", -1, rv);
    }
    if (s->findActive) {
        return done("C_FindObjectsInit", static_cast<long>(cfg->id), CKR_OPERATION_ACTIVE);
    }
    // Logged-in state is sampled once here. Keys found now stay in the result even after a logout.
    const bool loggedIn = g_module->slots[s->slot].loggedIn;
    s->found.clear();
    s->foundPos = 0;
    // Only these four handles are searched, so at most three keys can be found even when auth_keys
    // is higher.
    const CK_OBJECT_HANDLE candidates[] = {kCertObject, kKeyObject, kKeyObject + 1, kKeyObject + 2};
    for (CK_OBJECT_HANDLE obj : candidates) {
        if (!objectExists(*cfg, obj, loggedIn)) {
            continue;
        }
        bool match = true;
        for (CK_ULONG i = 0; i < count && match; ++i) {
            std::string value;
            bool sensitive = false;
            // Every template attribute must exist on the object, not be sensitive, and match byte
            // for byte. An empty template matches every visible object, and a search on a key's
            // CKA_VALUE never matches.
            match = attribute(*cfg, obj, tmpl[i].type, value, sensitive) && !sensitive &&
                    value.size() == tmpl[i].ulValueLen &&
                    std::memcmp(value.data(), tmpl[i].pValue, value.size()) == 0;
        }
        if (match) {
            s->found.push_back(obj);
        }
    }
    s->findActive = true;
    return done("C_FindObjectsInit", static_cast<long>(cfg->id), CKR_OK);
}

CK_RV FindObjects(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE* out, CK_ULONG max, CK_ULONG* count) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    if (CK_RV rv = sessionCall("C_FindObjects", h, s, cfg)) {
        return done("C_FindObjects", -1, rv);
    }
    if (!s->findActive) {
        return done("C_FindObjects", static_cast<long>(cfg->id), CKR_OPERATION_NOT_INITIALIZED);
    }
    CK_ULONG n = 0;
    // Hands out the snapshot from FindObjectsInit in order. Once it is used up, count is 0 and the
    // result is still CKR_OK.
    while (n < max && s->foundPos < s->found.size()) {
        out[n++] = s->found[s->foundPos++];
    }
    *count = n;
    return done("C_FindObjects", static_cast<long>(cfg->id), CKR_OK);
}

CK_RV FindObjectsFinal(CK_SESSION_HANDLE h) {
    std::lock_guard lock(g_mutex);
    // Looks the session up directly, without sessionCall, so ending a search works after card
    // removal and ignores injected faults.
    Session* s = sessionOf(h);
    if (!s) {
        return done("C_FindObjectsFinal", -1,
                    g_module ? CKR_SESSION_HANDLE_INVALID : CKR_CRYPTOKI_NOT_INITIALIZED);
    }
    const long id = slotIdOf(s->slot);
    if (!s->findActive) {
        return done("C_FindObjectsFinal", id, CKR_OPERATION_NOT_INITIALIZED);
    }
    s->findActive = false;
    return done("C_FindObjectsFinal", id, CKR_OK);
}

CK_RV GetAttributeValue(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE* tmpl,
                        CK_ULONG count) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    if (CK_RV rv = sessionCall("C_GetAttributeValue", h, s, cfg)) {
        return done("C_GetAttributeValue", -1, rv);
    }
    const long id = static_cast<long>(cfg->id);
    if (!objectExists(*cfg, obj, g_module->slots[s->slot].loggedIn)) {
        return done("C_GetAttributeValue", id, CKR_OBJECT_HANDLE_INVALID);
    }
    CK_RV result = CKR_OK;
    // Every attribute is processed even after one fails. The returned error is the last failure
    // seen.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = tmpl[i];
        std::string value;
        bool sensitive = false;
        if (!attribute(*cfg, obj, a.type, value, sensitive)) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (sensitive) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_ATTRIBUTE_SENSITIVE;
            continue;
        }
        const bool isCertValue = obj == kCertObject && a.type == CKA_VALUE;
        if (!a.pValue) {
            // With cert_length = huge, the size query for the certificate's value reports
            // CK_UNAVAILABLE_INFORMATION instead of its length.
            a.ulValueLen = isCertValue && cfg->certLength == "huge" ? CK_UNAVAILABLE_INFORMATION
                                                                    : value.size();
            continue;
        }
        if (a.ulValueLen < value.size()) {
            a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            result = CKR_BUFFER_TOO_SMALL;
            continue;
        }
        std::memcpy(a.pValue, value.data(), value.size());
        // "grow": claims more than it wrote (and more than the caller's buffer holds).
        a.ulValueLen = isCertValue && cfg->certLength == "grow" ? a.ulValueLen + 100 : value.size();
    }
    return done("C_GetAttributeValue", id, result);
}

CK_RV SignInit(CK_SESSION_HANDLE h, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    if (CK_RV rv = sessionCall("C_SignInit", h, s, cfg)) {
        return done("C_SignInit", -1, rv);
    }
    const long id = static_cast<long>(cfg->id);
    if (!g_module->slots[s->slot].loggedIn) {
        return done("C_SignInit", id, CKR_USER_NOT_LOGGED_IN);
    }
    // The certificate handle, handle 0 and keys that are not visible all give
    // CKR_KEY_HANDLE_INVALID.
    if (key < kKeyObject || !objectExists(*cfg, key, true)) {
        return done("C_SignInit", id, CKR_KEY_HANDLE_INVALID);
    }
    if (!mechanism || mechanism->mechanism != (cfg->keyType == CKK_EC ? CKM_ECDSA : CKM_RSA_PKCS) ||
        mechanism->ulParameterLen != 0) {
        return done("C_SignInit", id, CKR_MECHANISM_INVALID);
    }
    // This check runs last, so an invalid handle or mechanism is reported before an operation
    // already in progress.
    if (s->signActive) {
        return done("C_SignInit", id, CKR_OPERATION_ACTIVE);
    }
    s->signActive = true;
    s->mechanism = mechanism->mechanism;
    s->signKey = key;
    return done("C_SignInit", id, CKR_OK);
}

CK_RV Sign(CK_SESSION_HANDLE h, CK_BYTE* data, CK_ULONG dataLen, CK_BYTE* sig, CK_ULONG* sigLen) {
    std::lock_guard lock(g_mutex);
    Session* s = nullptr;
    const SlotConfig* cfg = nullptr;
    CK_RV rv = sessionCall("C_Sign", h, s, cfg);
    if (rv != CKR_OK) {
        // A failing session check, such as a removed card, also ends an active sign operation.
        if (s) {
            s->signActive = false;
        }
        return done("C_Sign", -1, rv);
    }
    const long id = static_cast<long>(cfg->id);
    if (!s->signActive) {
        return done("C_Sign", id, CKR_OPERATION_NOT_INITIALIZED);
    }
    const std::size_t natural = expectedSignatureLength(*cfg);
    const std::string& mode = cfg->signLength;
    // A length query leaves the operation active, as PKCS#11 allows. huge, zero and odd change
    // only the answer to this query.
    if (!sig) {
        if (mode == "huge") {
            *sigLen = CK_UNAVAILABLE_INFORMATION;
        } else if (mode == "zero") {
            *sigLen = 0;
        } else {
            *sigLen = natural + (mode == "odd" ? 1 : 0);
        }
        return done("C_Sign", id, CKR_OK);
    }
    // Once a buffer is given, huge and zero fall back to the real length. Only odd asks for one
    // extra byte, for example 257 bytes for RSA 2048.
    const std::size_t wanted = natural + (mode == "odd" ? 1 : 0);
    // A buffer that is too small keeps the operation active, so the caller can retry with the
    // length reported here.
    if (*sigLen < wanted) {
        *sigLen = wanted;
        return done("C_Sign", id, CKR_BUFFER_TOO_SMALL);
    }
    // Cleared before signing, so a failed signature also ends the operation.
    s->signActive = false;
    std::string out;
    if (!realSign(*cfg, std::string(reinterpret_cast<const char*>(data), dataLen), out)) {
        return done("C_Sign", id, CKR_FUNCTION_FAILED);
    }
    if (mode == "odd") {
        out.push_back('\0');
    }
    std::memcpy(sig, out.data(), out.size());
    *sigLen = mode == "grow" ? *sigLen + 1000 : out.size();
    return done("C_Sign", id, CKR_OK);
}

// Every other entry of the function list answers "not supported" with its proper signature.
template <typename F>
struct NotSupported;
// Deduces the parameter types from the function pointer type, so one template gives each list
// entry a stub with matching parameters.
template <typename... A>
struct NotSupported<CK_RV (*)(A...)> {
    static CK_RV fn(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// Fills the unused entries with stubs first, then sets the implemented ones. The list's own
// C_GetFunctionList entry is a stub; only the exported function below hands out the list.
CK_FUNCTION_LIST makeFunctionList() {
    CK_FUNCTION_LIST f{};
    f.version = {2, 40};
#define SIM_UNSUPPORTED(name) f.name = &NotSupported<decltype(f.name)>::fn
    SIM_UNSUPPORTED(C_GetFunctionList);
    SIM_UNSUPPORTED(C_InitToken);
    SIM_UNSUPPORTED(C_InitPIN);
    SIM_UNSUPPORTED(C_SetPIN);
    SIM_UNSUPPORTED(C_GetOperationState);
    SIM_UNSUPPORTED(C_SetOperationState);
    SIM_UNSUPPORTED(C_CreateObject);
    SIM_UNSUPPORTED(C_CopyObject);
    SIM_UNSUPPORTED(C_DestroyObject);
    SIM_UNSUPPORTED(C_GetObjectSize);
    SIM_UNSUPPORTED(C_SetAttributeValue);
    SIM_UNSUPPORTED(C_EncryptInit);
    SIM_UNSUPPORTED(C_Encrypt);
    SIM_UNSUPPORTED(C_EncryptUpdate);
    SIM_UNSUPPORTED(C_EncryptFinal);
    SIM_UNSUPPORTED(C_DecryptInit);
    SIM_UNSUPPORTED(C_Decrypt);
    SIM_UNSUPPORTED(C_DecryptUpdate);
    SIM_UNSUPPORTED(C_DecryptFinal);
    SIM_UNSUPPORTED(C_DigestInit);
    SIM_UNSUPPORTED(C_Digest);
    SIM_UNSUPPORTED(C_DigestUpdate);
    SIM_UNSUPPORTED(C_DigestKey);
    SIM_UNSUPPORTED(C_DigestFinal);
    SIM_UNSUPPORTED(C_SignUpdate);
    SIM_UNSUPPORTED(C_SignFinal);
    SIM_UNSUPPORTED(C_SignRecoverInit);
    SIM_UNSUPPORTED(C_SignRecover);
    SIM_UNSUPPORTED(C_VerifyInit);
    SIM_UNSUPPORTED(C_Verify);
    SIM_UNSUPPORTED(C_VerifyUpdate);
    SIM_UNSUPPORTED(C_VerifyFinal);
    SIM_UNSUPPORTED(C_VerifyRecoverInit);
    SIM_UNSUPPORTED(C_VerifyRecover);
    SIM_UNSUPPORTED(C_DigestEncryptUpdate);
    SIM_UNSUPPORTED(C_DecryptDigestUpdate);
    SIM_UNSUPPORTED(C_SignEncryptUpdate);
    SIM_UNSUPPORTED(C_DecryptVerifyUpdate);
    SIM_UNSUPPORTED(C_GenerateKey);
    SIM_UNSUPPORTED(C_GenerateKeyPair);
    SIM_UNSUPPORTED(C_WrapKey);
    SIM_UNSUPPORTED(C_UnwrapKey);
    SIM_UNSUPPORTED(C_DeriveKey);
    SIM_UNSUPPORTED(C_SeedRandom);
    SIM_UNSUPPORTED(C_GenerateRandom);
    SIM_UNSUPPORTED(C_GetFunctionStatus);
    SIM_UNSUPPORTED(C_CancelFunction);
    SIM_UNSUPPORTED(C_WaitForSlotEvent);
#undef SIM_UNSUPPORTED
    f.C_Initialize = Initialize;
    f.C_Finalize = Finalize;
    f.C_GetInfo = GetInfo;
    f.C_GetSlotList = GetSlotList;
    f.C_GetSlotInfo = GetSlotInfo;
    f.C_GetTokenInfo = GetTokenInfo;
    f.C_GetMechanismList = GetMechanismList;
    f.C_GetMechanismInfo = GetMechanismInfo;
    f.C_OpenSession = OpenSession;
    f.C_CloseSession = CloseSession;
    f.C_CloseAllSessions = CloseAllSessions;
    f.C_GetSessionInfo = GetSessionInfo;
    f.C_Login = Login;
    f.C_Logout = Logout;
    f.C_FindObjectsInit = FindObjectsInit;
    f.C_FindObjects = FindObjects;
    f.C_FindObjectsFinal = FindObjectsFinal;
    f.C_GetAttributeValue = GetAttributeValue;
    f.C_SignInit = SignInit;
    f.C_Sign = Sign;
    return f;
}

// Built once when the library loads, so the list is ready before any C_Initialize.
CK_FUNCTION_LIST g_functions = makeFunctionList();

}  // namespace
}  // namespace ovik::sim::pkcs11

// The one symbol exported for loaders. It works before C_Initialize and always hands out the same
// static list.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(
    CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) {
        return CKR_ARGUMENTS_BAD;
    }
    *list = &ovik::sim::pkcs11::g_functions;
    return CKR_OK;
}

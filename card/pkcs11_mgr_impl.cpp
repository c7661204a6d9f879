/*
 * Implements Pkcs11Mgr over a PKCS#11 module loaded at run time. initialize loads the library,
 * fetches its function list and calls C_Initialize; finalize undoes both, and getSlots does the
 * pair again on every call. Each per-slot call opens its own session, finds objects by the
 * "Authentication" label and closes every session of the slot on the way out through AtExit
 * guards, whose reverse destruction order sets the clean-up order. Failures are logged with the
 * module's code and turned into exceptions by expectOk or throw_pkcs11_error.
 */
#include "card/pkcs11_mgr_impl.h"

#include <openssl/crypto.h>

#include <exception>
#include <utility>
#include <vector>

#include "card/pkcs11_util.h"
#include "config/file_logger.h"
#include "core/errors.h"
#include "platform/paths.h"

namespace ovik::pcsign {

using pkcs11::hex;
using pkcs11::throw_pkcs11_error;

namespace {

constexpr const char* kCardError = "Card error";
constexpr const char kAuthLabel[] = "Authentication";  // 14 bytes, sent without the terminator

// Bounds on what a module may claim, so that a nonsense length (CK_UNAVAILABLE_INFORMATION, a
// garbage count) ends in a card error instead of a giant allocation.
constexpr CK_ULONG kMaxSlots = 4096;
// 1 << 20 allows 1,048,576 bytes of certificate; 1 << 16 below allows 65,536 bytes of signature.
constexpr CK_ULONG kMaxCertificateBytes = 1 << 20;
constexpr CK_ULONG kMaxSignatureBytes = 1 << 16;

// Runs a clean-up call when the operation ends, however it ends: closing the slot's sessions
// (which also logs out), ending an object search, wiping a PIN.
template <class F>
class AtExit {
  public:
    // F is stored and called once from the destructor; guards declared later in a scope run first.
    explicit AtExit(F f) : f_(std::move(f)) {}
    ~AtExit() { f_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

  private:
    F f_;
};

CK_ATTRIBUTE attr(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG len) {
    return CK_ATTRIBUTE{type, value, len};
}

std::string slotText(SlotId slot) {
    return std::to_string(slot);
}

// One PKCS#11 call's outcome (made before the call to this, so that `answerUsable` reads its
// answer). Anything but CKR_OK, or an OK whose answer the caller found unusable
// (`answerUsable` false), is logged as `failure` followed by the module's code and thrown as the
// exception that code stands for (a wrong PIN, a lock, a cancel) or the card error of `step`.
void expectOk(CK_RV rv, const std::string& failure, CardStep step, bool answerUsable = true) {
    // answerUsable lets a call that returned CKR_OK still fail, such as a slot list of 0 entries
    // or a search that found no object.
    if (rv == CKR_OK && answerUsable) {
        return;
    }
    logMessage(failure + hex(rv), Error);
    throw_pkcs11_error(rv, kCardError, step);
}

}  // namespace

Pkcs11Mgr& Pkcs11Mgr::instance() {
    // Built once on first call and destroyed at process exit, when its destructor finalizes the
    // module.
    static Pkcs11MgrImpl mgr(platform::paths::pkcs11Module());
    return mgr;
}

Pkcs11MgrImpl::Pkcs11MgrImpl(std::filesystem::path modulePath)
    : modulePath_(std::move(modulePath)) {}

Pkcs11MgrImpl::~Pkcs11MgrImpl() {
    finalize();
}

bool Pkcs11MgrImpl::initialize() {
    if (functionList_) {
        return true;  // already usable; a second C_Initialize would only be refused
    }
    finalize();  // a handle left by an earlier failed attempt

    std::string error;
    module_ = platform::DynLib::open(modulePath_, error);
    if (!module_) {
        logMessage("Failed to load " + modulePath_.string() + ", error: " + error, Error);
        return false;
    }
    auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(module_.symbol("C_GetFunctionList", error));
    if (!getFunctionList) {
        logMessage("Failed to get C_GetFunctionList function pointer, error: " + error, Error);
        return false;
    }
    CK_FUNCTION_LIST* list = nullptr;
    CK_RV rv = getFunctionList(&list);
    if (rv != CKR_OK) {
        logMessage("C_GetFunctionList failed with error: " + hex(rv), Error);
        return false;
    }
    if (!list) {
        logMessage("C_GetFunctionList returned NULL function list", Error);
        return false;
    }
    CK_C_INITIALIZE_ARGS args{};
    args.CreateMutex = nullptr;
    args.DestroyMutex = nullptr;
    args.LockMutex = nullptr;
    args.UnlockMutex = nullptr;
    // CKF_OS_LOCKING_OK with no mutex callbacks lets the module use the operating system's own
    // locking for calls from several threads.
    args.flags = CKF_OS_LOCKING_OK;
    args.pReserved = nullptr;
    rv = list->C_Initialize(&args);
    // CKR_CRYPTOKI_ALREADY_INITIALIZED means an earlier C_Initialize in this process is still in
    // effect, so the module counts as usable.
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        logMessage("C_Initialize failed with error: " + hex(rv), Error);
        return false;
    }
    // Stored only after success, so a set functionList_ is what marks the module usable to
    // functions() and to initialize().
    functionList_ = list;
    return true;
}

void Pkcs11MgrImpl::finalize() noexcept {
    if (functionList_) {
        try {
            CK_RV rv = functionList_->C_Finalize(nullptr);
            if (rv != CKR_OK) {
                logMessage("C_Finalize failed with error: " + hex(rv), Warning);
            }
        } catch (const std::exception& e) {
            logMessage(
                std::string("Exception during C_Finalize: ") + e.what() + " - continuing cleanup",
                Warning);
        } catch (...) {
            logMessage("Unknown exception during C_Finalize - continuing cleanup", Warning);
        }
        // Cleared even when C_Finalize failed, so the next initialize starts from scratch.
        functionList_ = nullptr;
    }
    if (module_) {
        try {
            std::string error;
            if (!module_.close(error)) {
                logMessage("Failed to unload " + modulePath_.string() + ", error: " + error,
                           Warning);
            }
        } catch (const std::exception& e) {
            logMessage(
                std::string("Exception during C_Finalize: ") + e.what() + " - continuing cleanup",
                Warning);
        } catch (...) {
            logMessage("Unknown exception during C_Finalize - continuing cleanup", Warning);
        }
    }
}

CK_FUNCTION_LIST* Pkcs11MgrImpl::functions(const char* site, std::int32_t code) const {
    // Guards each per-slot call against a module that was never loaded or failed to load; code
    // becomes the card error's code.
    if (!functionList_) {
        logMessage(std::string(site) + ": PKCS#11 module not initialised", Error);
        throw CardErrorException(kCardError, code);
    }
    return functionList_;
}

SlotMap Pkcs11MgrImpl::getSlots(const std::vector<std::string>& readerNames) {
    // Reloading on every call lets each listing see the readers attached since the last one.
    finalize();
    if (!initialize()) {
        throw CardErrorException(kCardError, kCardModuleUnusable);
    }
    CK_FUNCTION_LIST* f = functionList_;

    CK_ULONG count = 0;
    CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &count);
    // The first call asks only for the count; a count of 0 counts as failure, so a module with no
    // slots throws kCardListSlots.
    expectOk(rv, "getSlots: C_GetSlotList (null) failed: ", kCardListSlots, count != 0);
    if (count > kMaxSlots) {
        logMessage("getSlots: C_GetSlotList (null) reported " + std::to_string(count) + " slots",
                   Error);
        throw CardErrorException(kCardError, kCardListSlots);
    }
    std::vector<CK_SLOT_ID> slots(count, 0);
    CK_ULONG filled = count;
    // The second call fills the buffer; filled may come back smaller, and the min keeps the vector
    // within what was allocated.
    rv = f->C_GetSlotList(CK_FALSE, slots.data(), &filled);
    expectOk(rv, "getSlots: C_GetSlotList () failed: ", kCardListSlots, filled != 0);
    slots.resize(std::min(filled, count));

    SlotMap map;
    for (CK_SLOT_ID slot : slots) {
        CK_SLOT_INFO info{};
        rv = f->C_GetSlotInfo(slot, &info);
        // One unreadable slot is skipped; it does not end the listing.
        if (rv != CKR_OK) {
            logMessage(
                "getSlots: C_GetSlotInfo failed for slot " + std::to_string(slot) + ": " + hex(rv),
                Error);
            continue;
        }
        // All 64 bytes, blank padding included: a reader name matches by prefix, never trimmed.
        std::string description(reinterpret_cast<const char*>(info.slotDescription),
                                sizeof(info.slotDescription));
        for (const auto& name : readerNames) {
            if (description.starts_with(name)) {
                // Later slots overwrite earlier ones for the same name, so the last matching slot
                // in the module's order wins.
                map[name] = static_cast<SlotId>(slot);
            }
        }
    }
    return map;
}

bool Pkcs11MgrImpl::isPinpadSlot(SlotId slot) {
    CK_FUNCTION_LIST* f = functions("isPinpadSlot", kCardReadTokenInfo);
    CK_TOKEN_INFO info{};
    expectOk(f->C_GetTokenInfo(slot, &info),
             "isPinpadSlot: C_GetTokenInfo failed for slot " + slotText(slot) + ": ",
             kCardReadTokenInfo);
    // The flag means the token takes the PIN through a protected path such as the reader's keypad.
    return (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
}

CK_SESSION_HANDLE Pkcs11MgrImpl::get_session(CK_FUNCTION_LIST* f, SlotId slot) {
    CK_SESSION_HANDLE session = 0;
    CK_RV rv =
        f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    // A zero handle is treated as failure even with CKR_OK.
    if (rv == CKR_OK && session != 0) {
        return session;
    }
    if (rv == CKR_OK) {
        // A module that hands out handle 0 may still have opened something.
        f->C_CloseAllSessions(slot);
    }
    logMessage("get_session: C_OpenSession failed on slot " + slotText(slot) + ": " + hex(rv),
               Error);
    throw_pkcs11_error(rv, kCardError, kCardOpenSession);
}

CertPtr Pkcs11MgrImpl::getCertificate(SlotId slot) {
    CK_FUNCTION_LIST* f = functions("getCertificate", kCardOpenSession);
    CK_SESSION_HANDLE session = get_session(f, slot);
    // Declared after the session opens, so the slot's sessions close after read_cert returns or
    // throws.
    AtExit closeSessions([f, slot] { f->C_CloseAllSessions(slot); });
    return read_cert(f, session);
}

CertPtr Pkcs11MgrImpl::read_cert(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL token = CK_TRUE;
    // Token certificate objects whose label is exactly the 14 bytes of "Authentication"; sizeof
    // minus one drops the terminator.
    CK_ATTRIBUTE tmpl[] = {
        attr(CKA_CLASS, &cls, sizeof(cls)),
        attr(CKA_CERTIFICATE_TYPE, &type, sizeof(type)),
        attr(CKA_TOKEN, &token, sizeof(token)),
        attr(CKA_LABEL, const_cast<char*>(kAuthLabel), sizeof(kAuthLabel) - 1),
    };
    expectOk(f->C_FindObjectsInit(session, tmpl, 4),
             "C_FindObjectsInit failed: ", kCardReadCertificate);
    std::string der;
    {
        // The inner scope ends the search before parsing, and also when a check inside it throws.
        AtExit endSearch([f, session] { f->C_FindObjectsFinal(session); });
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG found = 0;
        const CK_RV found_rv = f->C_FindObjects(session, &object, 1, &found);
        // Asks for one object; no match gives found 0, which expectOk turns into a card error.
        expectOk(found_rv, "C_FindObjects failed: ", kCardReadCertificate, found == 1);
        CK_ATTRIBUTE value = attr(CKA_VALUE, nullptr, 0);
        // This first read with a null pointer returns only the length in ulValueLen.
        expectOk(f->C_GetAttributeValue(session, object, &value, 1),
                 "C_GetAttributeValue (size) failed: ", kCardReadCertificate);
        if (value.ulValueLen > kMaxCertificateBytes) {
            logMessage("C_GetAttributeValue (size) reported " + std::to_string(value.ulValueLen) +
                           " bytes",
                       Error);
            throw CardErrorException(kCardError, kCardReadCertificate);
        }
        der.assign(value.ulValueLen, '\0');
        const CK_ULONG capacity = value.ulValueLen;
        value.pValue = der.data();
        const CK_RV rv = f->C_GetAttributeValue(session, object, &value, 1);
        // The module reports the length it wrote; more than the buffer holds is refused, and less
        // shrinks der below.
        expectOk(rv, "C_GetAttributeValue (data) failed: ", kCardReadCertificate,
                 value.ulValueLen <= capacity);
        der.resize(value.ulValueLen);
    }
    // Parse errors propagate as InternalErrorException rather than as a card error.
    return OvikCertificate::create(der);
}

CK_OBJECT_HANDLE Pkcs11MgrImpl::get_auth_key(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl[] = {
        attr(CKA_CLASS, &cls, sizeof(cls)),
        attr(CKA_LABEL, const_cast<char*>(kAuthLabel), sizeof(kAuthLabel) - 1),
    };
    expectOk(f->C_FindObjectsInit(session, tmpl, 2),
             "C_FindObjectsInit failed in get_auth_key: ", kCardFindKey);
    // Room for two, so that a second key labelled "Authentication" is seen and refused rather
    // than one of them being picked at random.
    CK_OBJECT_HANDLE keys[2] = {0, 0};
    CK_ULONG found = 0;
    CK_RV rv = CKR_OK;
    {
        AtExit endSearch([f, session] { f->C_FindObjectsFinal(session); });
        // Ending the search before rv is checked means C_FindObjectsFinal runs whatever
        // C_FindObjects returned.
        rv = f->C_FindObjects(session, keys, 2, &found);
    }
    expectOk(rv, "C_FindObjects failed in get_auth_key: ", kCardFindKey);
    // found is 0 when no key matched and 2 when at least two did; both are refused.
    if (found != 1) {
        logMessage("Zero or multiple private keys", Error);
        throw CardErrorException(kCardError, kCardFindKey);
    }
    return keys[0];
}

std::string Pkcs11MgrImpl::sign_hash_ll(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                        ByteView hash) {
    CK_OBJECT_HANDLE key = get_auth_key(f, session);

    // All bits set, so an attribute left unfilled matches neither CKK_EC nor CKK_RSA and ends in
    // the unsupported branch.
    CK_KEY_TYPE keyType = ~CK_KEY_TYPE{0};
    CK_ATTRIBUTE typeAttr = attr(CKA_KEY_TYPE, &keyType, sizeof(keyType));
    expectOk(f->C_GetAttributeValue(session, key, &typeAttr, 1),
             "C_GetAttributeValue(CKA_KEY_TYPE) failed: ", kCardSign);

    CK_MECHANISM mechanism{};
    std::string data;
    if (keyType == CKK_EC) {
        mechanism.mechanism = CKM_ECDSA;
        // CKM_ECDSA signs the given bytes as the hash, with no hashing of its own.
        data.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    } else if (keyType == CKK_RSA) {
        // CKM_RSA_PKCS pads but does not wrap, so the DigestInfo is built here; makeDigestInfo
        // returns empty for a hash length it does not accept.
        data = pkcs11::makeDigestInfo(hash);
        if (data.empty()) {
            logMessage("sign_hash_ll: invalid hash size " + std::to_string(hash.size()), Error);
            throw CardErrorException(kCardError, kCardSign);
        }
        mechanism.mechanism = CKM_RSA_PKCS;
    } else {
        logMessage("signHashWithPin: unsupported key type " + hex(keyType), Error);
        throw CardErrorException(kCardError, kCardSign);
    }
    mechanism.pParameter = nullptr;
    mechanism.ulParameterLen = 0;

    expectOk(f->C_SignInit(session, &mechanism, key), "C_SignInit failed: ", kCardSign);
    auto* in = reinterpret_cast<CK_BYTE*>(data.data());
    CK_ULONG length = 0;
    // A null output asks for the length only; under PKCS#11 that leaves the operation active for
    // the second C_Sign.
    CK_RV rv = f->C_Sign(session, in, data.size(), nullptr, &length);
    expectOk(rv, "C_Sign (length) failed: ", kCardSign,
             length != 0 && length <= kMaxSignatureBytes);
    std::string signature(length, '\0');
    const CK_ULONG capacity = length;
    rv = f->C_Sign(session, in, data.size(), reinterpret_cast<CK_BYTE*>(signature.data()), &length);
    expectOk(rv, "C_Sign failed: ", kCardSign, length <= capacity);
    signature.resize(length);

    // CKM_RSA_PKCS output is already the final signature; ECDSA output is raw r followed by s,
    // re-encoded as DER below.
    if (keyType == CKK_RSA) {
        return signature;
    }
    std::string der = pkcs11::ecdsaRawToDer(
        ByteView(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
    if (der.empty()) {
        logMessage("signHashWithPin: failed to DER-encode ECDSA signature", Error);
        throw CardErrorException(kCardError, kCardSign);
    }
    return der;
}

std::string Pkcs11MgrImpl::signHash(SlotId slot, ByteView hash, std::string pin) {
    // Declared first, so the function's own copy of the PIN is wiped last, after logout and
    // closing the sessions, on every path.
    AtExit wipePin([&pin] { OPENSSL_cleanse(pin.data(), pin.size()); });
    CK_FUNCTION_LIST* f = functions("signHash", kCardOpenSession);
    CK_SESSION_HANDLE session = get_session(f, slot);
    AtExit closeSessions([f, slot] { f->C_CloseAllSessions(slot); });

    // At least one byte, so that an empty typed PIN is never a null PIN (which asks a PIN-pad
    // reader to collect one).
    std::vector<CK_UTF8CHAR> buffer(std::max<std::size_t>(pin.size(), 1), 0);
    AtExit wipeBuffer([&buffer] { OPENSSL_cleanse(buffer.data(), buffer.size()); });
    // The C_Login length below is pin.size(), so an empty PIN goes out as a non-null pointer with
    // length 0.
    std::copy(pin.begin(), pin.end(), buffer.begin());

    CK_RV rv = f->C_Login(session, CKU_USER, buffer.data(), pin.size());
    if (rv != CKR_OK) {
        // Wrong, locked and other login failures become exceptions here; the module's code decides
        // which.
        throw_pkcs11_error(rv, kCardError, kCardLogin, f, session);
    }
    // Registered only after a successful login, so logout runs before wipeBuffer and closeSessions
    // on the way out.
    AtExit logout([f, session] { f->C_Logout(session); });
    return sign_hash_ll(f, session, hash);
}

std::string Pkcs11MgrImpl::signHashPinpad(SlotId slot, ByteView hash) {
    CK_FUNCTION_LIST* f = functions("signHashPinpad", kCardOpenSession);
    CK_SESSION_HANDLE session = get_session(f, slot);
    AtExit closeSessions([f, slot] { f->C_CloseAllSessions(slot); });

    // A null PIN with length 0 asks the reader to collect the PIN on its keypad; the call blocks
    // until the user finishes or cancels.
    CK_RV rv = f->C_Login(session, CKU_USER, nullptr, 0);
    // Checked before the general mapping, so a cancel on the reader becomes UserCancelledException
    // with this text.
    if (rv == CKR_FUNCTION_CANCELED) {
        throw UserCancelledException("Card login canceled");
    }
    if (rv != CKR_OK) {
        throw_pkcs11_error(rv, kCardError, kCardLogin, f, session);
    }
    AtExit logout([f, session] { f->C_Logout(session); });
    return sign_hash_ll(f, session, hash);
}

}  // namespace ovik::pcsign

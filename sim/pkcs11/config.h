#pragma once
// What the simulated eID middleware presents, read from the file named by
// SCRIVO_SIM_PKCS11_CONFIG at every C_Initialize. Format: "key = value" lines, '#' comments,
// a [module] section and one [slot] section per slot:
//
//   [module]
//   always_present = yes             # tokens present without asking pcscd
//   initialize = already_initialized # C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED
//   slot_count = zero | huge         # C_GetSlotList reports no slots / a nonsense count
//   trace = /path/calls.log          # one line per call: name, slot, return value; and a
//                                    # "PinpadWaiting" line when a PIN-pad login starts waiting
//   fail = C_GetInfo 0x30            # any function (module-wide) returns the given value
//
//   [slot]
//   id = 7                           # slot identifier (default 10 + index)
//   reader = Virtual PCD 00 00       # PC/SC reader name, blank-padded/cut to 64 bytes
//   cert = auth.pem                  # PEM or DER, relative to the config file's folder
//   key = auth.key                   # PEM private key (RSA or EC)
//   pin = 1234
//   attempts = 3                     # tries before the PIN locks
//   status_words = yes               # report 0x63Cx / 0x6983 in ulDeviceError
//   pinpad = yes                     # CKF_PROTECTED_AUTHENTICATION_PATH
//   pinpad_script = success:200, cancel, wrong, removed, hold   # one per login, last repeats
//   auth_cert = no                   # the certificate is labelled "Signature" instead
//   auth_keys = 2                    # how many private keys labelled "Authentication"
//   key_type = 0x1F                  # report this CKA_KEY_TYPE instead of the real one
//   sign_length = huge | grow | zero | odd
//   cert_length = huge | grow
//   session_zero = yes               # C_OpenSession succeeds with handle 0
//   fail = C_Sign 0x30               # this slot's calls of that function return the value
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovik::sim::pkcs11 {

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;

struct PinpadStep {
    enum Kind { Success, Cancel, Wrong, Removed, Hold } kind = Success;
    int delayMs = 0;
};

struct SlotConfig {
    CK_SLOT_ID id = 0;
    std::string reader;
    std::string certDer;
    Pkey key;
    CK_KEY_TYPE keyType = CKK_RSA;
    std::string pin = "1234";
    int attempts = 3;
    bool statusWords = true;
    bool pinpad = false;
    std::vector<PinpadStep> pinpadScript;
    bool authCert = true;
    int authKeys = 1;
    bool keyTypeOverridden = false;
    CK_KEY_TYPE keyTypeOverride = 0;
    std::string signLength;
    std::string certLength;
    bool sessionZero = false;
    std::map<std::string, CK_RV> fail;
};

struct ModuleConfig {
    bool alwaysPresent = false;
    CK_RV initializeResult = CKR_OK;
    std::string slotCount;
    std::string trace;
    std::map<std::string, CK_RV> fail;
    std::vector<SlotConfig> slots;
};

// Reads and checks the file; on failure returns false with a reason.
bool loadConfig(const std::string& path, ModuleConfig& out, std::string& error);

}  // namespace ovik::sim::pkcs11

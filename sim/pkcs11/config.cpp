/*
 * Parses the simulator's "key = value" configuration into a ModuleConfig. loadConfig reads the
 * file line by line, tracks which section is open, and hands each value to small helpers that
 * convert flags, fault tables, PIN-pad scripts, certificates and keys. Certificate, key and trace
 * paths are resolved against the config file's own folder. Any failure, including an exception
 * thrown by a numeric conversion, ends the parse with a message naming the line, and whatever was
 * read before that line stays in the ModuleConfig.
 */
#include "sim/pkcs11/config.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ovik::sim::pkcs11 {
namespace {

// Strips blanks, tabs, CR and LF from both ends. A string made only of those characters, such as "
// \t", gives an empty string.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return {};
    }
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Only "yes", "1" and "true" count as true. Any other text, including "Yes" or "on", gives false.
bool yes(const std::string& v) {
    return v == "yes" || v == "1" || v == "true";
}

// A missing or unreadable file gives an empty string rather than an error. Both loaders below turn
// that into a failure.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Accepts PEM or DER. When no PEM certificate can be read, the raw bytes are kept unchanged as
// DER, so any nonempty file succeeds. A PEM certificate is re-encoded as DER in two steps: a
// sizing call to i2d_X509, then a writing call that advances out past the bytes it wrote.
bool loadCert(const std::filesystem::path& p, std::string& der) {
    std::string bytes = readFile(p);
    if (bytes.empty()) {
        return false;
    }
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x) {
        der = bytes;  // taken as DER as it is
        return true;
    }
    int len = i2d_X509(x, nullptr);
    der.assign(static_cast<std::size_t>(len), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &out);
    X509_free(x);
    return true;
}

// Returns an empty Pkey when the file is missing or holds no PEM private key, and the caller
// checks for null. Only PEM is read here, not DER.
Pkey loadKey(const std::filesystem::path& p) {
    std::string bytes = readFile(p);
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(k, PkeyDeleter());
}

// Expects "FUNCTION VALUE". For example, "C_Sign 0x30" maps C_Sign to 0x30. stoul with base 0
// reads decimal, 0x-prefixed hex or leading-zero octal. A repeated function name overwrites the
// earlier value, and any words after the second are ignored.
bool parseFail(const std::string& v, std::map<std::string, CK_RV>& into) {
    std::istringstream in(v);
    std::string fn, rv;
    if (!(in >> fn >> rv)) {
        return false;
    }
    into[fn] = std::stoul(rv, nullptr, 0);
    return true;
}

// Splits on commas; each item is "kind" or "kind:ms". For example, "success:200, cancel" gives
// Success after 200 ms, then Cancel with no delay. Steps are appended to out, so a second
// pinpad_script line extends the first. An unknown kind fails, and so does a value with no items.
bool parseScript(const std::string& v, std::vector<PinpadStep>& out) {
    std::istringstream in(v);
    std::string item;
    while (std::getline(in, item, ',')) {
        item = trim(item);
        PinpadStep step;
        auto colon = item.find(':');
        if (colon != std::string::npos) {
            // A delay that is not a number makes stoi throw, and loadConfig reports that as an
            // error on this line.
            step.delayMs = std::stoi(item.substr(colon + 1));
            item = item.substr(0, colon);
        }
        if (item == "success") {
            step.kind = PinpadStep::Success;
        } else if (item == "cancel") {
            step.kind = PinpadStep::Cancel;
        } else if (item == "wrong") {
            step.kind = PinpadStep::Wrong;
        } else if (item == "removed") {
            step.kind = PinpadStep::Removed;
        } else if (item == "hold") {
            step.kind = PinpadStep::Hold;
        } else {
            return false;
        }
        out.push_back(step);
    }
    return !out.empty();
}

}  // namespace

// Keys go to the module until the first [slot]. Each [slot] starts a new SlotConfig, and the keys
// after it belong to that slot until the next section header. A [module] header switches back to
// module keys.
bool loadConfig(const std::string& path, ModuleConfig& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // Relative paths are taken from the config file's folder, not from the working directory.
    // Absolute paths pass through unchanged.
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    auto resolve = [&](const std::string& v) {
        std::filesystem::path p(v);
        return p.is_absolute() ? p : base / p;
    };
    std::string line;
    SlotConfig* slot = nullptr;
    int lineNo = 0;
    try {
        while (std::getline(in, line)) {
            ++lineNo;
            // Text from '#' onward is dropped, except on a line whose first column starts
            // "reader", so a reader name may contain '#'. Such a line cannot carry a trailing
            // comment.
            if (auto hash = line.find('#'); hash != std::string::npos && line.find("reader") != 0) {
                line = line.substr(0, hash);
            }
            line = trim(line);
            if (line.empty()) {
                continue;
            }
            if (line == "[module]") {
                slot = nullptr;
                continue;
            }
            if (line == "[slot]") {
                out.slots.emplace_back();
                // emplace_back may move earlier slots in memory, but only the newest slot is ever
                // pointed at, and the pointer is refreshed here right after each append.
                slot = &out.slots.back();
                // The default id is 10 plus the slot's index, so the first slot gets 10 and the
                // third gets 12. A later "id" line replaces it.
                slot->id = 10 + out.slots.size() - 1;
                continue;
            }
            auto eq = line.find('=');
            if (eq == std::string::npos) {
                error = "line " + std::to_string(lineNo) + ": expected key = value";
                return false;
            }
            std::string key = trim(line.substr(0, eq));
            // The reader name keeps its own blanks except the one after '='.
            std::string value = line.substr(eq + 1);
            // For example, "reader =  Virtual PCD" gives " Virtual PCD", keeping the second blank.
            // Other keys get their value fully trimmed.
            if (!value.empty() && value[0] == ' ') {
                value.erase(0, 1);
            }
            if (key != "reader") {
                value = trim(value);
            }
            bool ok = true;
            if (!slot) {
                if (key == "always_present") {
                    out.alwaysPresent = yes(value);
                } else if (key == "initialize") {
                    // "already_initialized" maps to its PKCS#11 constant. Anything else is read as
                    // a number, so "0x5" works and an unknown word throws.
                    out.initializeResult = value == "already_initialized"
                                               ? CKR_CRYPTOKI_ALREADY_INITIALIZED
                                               : std::stoul(value, nullptr, 0);
                } else if (key == "slot_count") {
                    // Stored as text. The module acts only on "zero" and "huge"; any other value
                    // lists slots normally.
                    out.slotCount = value;
                } else if (key == "trace") {
                    out.trace = resolve(value).string();
                } else if (key == "fail") {
                    ok = parseFail(value, out.fail);
                } else {
                    ok = false;
                }
            } else if (key == "id") {
                slot->id = std::stoul(value, nullptr, 0);
            } else if (key == "reader") {
                slot->reader = value;
            } else if (key == "cert") {
                ok = loadCert(resolve(value), slot->certDer);
            } else if (key == "key") {
                // The key must load and be RSA or EC. keyType records EC, or RSA for anything
                // else, and mechanisms and signature sizes follow it. key_type changes only the
                // reported CKA_KEY_TYPE.
                slot->key = loadKey(resolve(value));
                ok = slot->key != nullptr;
                if (ok) {
                    int t = EVP_PKEY_get_base_id(slot->key.get());
                    ok = t == EVP_PKEY_RSA || t == EVP_PKEY_EC;
                    slot->keyType = t == EVP_PKEY_EC ? CKK_EC : CKK_RSA;
                }
            } else if (key == "pin") {
                slot->pin = value;
            } else if (key == "attempts") {
                slot->attempts = std::stoi(value);
            } else if (key == "status_words") {
                slot->statusWords = yes(value);
            } else if (key == "pinpad") {
                slot->pinpad = yes(value);
            } else if (key == "pinpad_script") {
                ok = parseScript(value, slot->pinpadScript);
            } else if (key == "auth_cert") {
                slot->authCert = yes(value);
            } else if (key == "auth_keys") {
                slot->authKeys = std::stoi(value);
            } else if (key == "key_type") {
                slot->keyTypeOverridden = true;
                slot->keyTypeOverride = std::stoul(value, nullptr, 0);
            } else if (key == "sign_length") {
                slot->signLength = value;
            } else if (key == "cert_length") {
                slot->certLength = value;
            } else if (key == "session_zero") {
                slot->sessionZero = yes(value);
            } else if (key == "fail") {
                ok = parseFail(value, slot->fail);
            } else {
                ok = false;
            }
            if (!ok) {
                error = "line " + std::to_string(lineNo) + ": bad " + key;
                return false;
            }
        }
    } catch (const std::exception& e) {
        // stoi and stoul throw std::invalid_argument or std::out_of_range on bad text. Those
        // exceptions end up here as "line N: " followed by the exception's message.
        error = "line " + std::to_string(lineNo) + ": " + e.what();
        return false;
    }
    // Checked only after the whole file is read, because a slot's reader line may come after its
    // other keys.
    for (const auto& s : out.slots) {
        if (s.reader.empty()) {
            error = "a slot without reader";
            return false;
        }
    }
    return true;
}

}  // namespace ovik::sim::pkcs11

#pragma once
#include <p11-kit/pkcs11.h>

#include <filesystem>

#include "card/pkcs11_mgr.h"
#include "platform/dynlib.h"

namespace ovik::pcsign {

// Holds no lock: the card monitor serialises every call that reloads the module or uses the card
// (its signing lock); the module itself is initialised for calls from several threads.
class Pkcs11MgrImpl : public Pkcs11Mgr {
  public:
    explicit Pkcs11MgrImpl(std::filesystem::path modulePath);
    ~Pkcs11MgrImpl() override;
    Pkcs11MgrImpl(const Pkcs11MgrImpl&) = delete;
    Pkcs11MgrImpl& operator=(const Pkcs11MgrImpl&) = delete;

    bool initialize() override;
    SlotMap getSlots(const std::vector<std::string>& readerNames) override;
    bool isPinpadSlot(SlotId slot) override;
    CertPtr getCertificate(SlotId slot) override;
    std::string signHash(SlotId slot, ByteView hash, std::string pin) override;
    std::string signHashPinpad(SlotId slot, ByteView hash) override;

    // Finalises and unloads the module; never throws.
    void finalize() noexcept;

  private:
    CK_FUNCTION_LIST* functions(const char* site, std::int32_t code) const;
    CK_SESSION_HANDLE get_session(CK_FUNCTION_LIST* functionList, SlotId slot);
    CertPtr read_cert(CK_FUNCTION_LIST* functionList, CK_SESSION_HANDLE session);
    CK_OBJECT_HANDLE get_auth_key(CK_FUNCTION_LIST* functionList, CK_SESSION_HANDLE session);
    std::string sign_hash_ll(CK_FUNCTION_LIST* functionList, CK_SESSION_HANDLE session,
                             ByteView hash);

    std::filesystem::path modulePath_;
    platform::DynLib module_;
    CK_FUNCTION_LIST* functionList_ = nullptr;
};

}  // namespace ovik::pcsign

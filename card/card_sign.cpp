#include "card/card_sign.h"

#include <openssl/crypto.h>

#include "card/card_mgr.h"
#include "core/errors.h"
#include "core/translate.h"

namespace ovik::pcsign {

PinBuffer::PinBuffer(PinBuffer&& other) noexcept : text_(other.text_) {
    other.wipe();
}

PinBuffer& PinBuffer::operator=(PinBuffer&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = other.text_;
        other.wipe();
    }
    return *this;
}

void PinBuffer::wipe() noexcept {
    // The whole buffer, not only the characters in use: a shorter PIN may have replaced a longer.
    OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
}

CardSignResult foldCardSign(const std::function<std::string()>& sign) {
    CardSignResult result;
    try {
        result.signature = sign();
        result.ok = true;
    } catch (const UserCancelledException&) {
        result.cancelled = true;
    } catch (const CardPinIncorrectException& e) {
        result.errorText = e.what();
        result.remainingAttempts = e.remainingAttempts();
        if (result.remainingAttempts == 0) {
            result.pinLocked = true;
        } else {
            result.pinIncorrect = true;
        }
    } catch (const CardPinLockedException& e) {
        result.errorText = e.what();
        result.pinLocked = true;
        result.remainingAttempts = 0;
    } catch (const CardErrorException&) {
        // The module's own words ("Card error") tell the user nothing and are not translated:
        // the dialog shows what the user can do about it.
        result.errorText = trLater("Card error. Please remove your card and insert it again.");
    } catch (const std::exception& e) {
        result.errorText = e.what();
    } catch (...) {
        // Nothing to say: the dialog shows its generic failure text.
    }
    return result;
}

CardSignResult signWithPin(const std::string& data, std::string pin, const CertPtr& certificate) {
    CardSignResult result = foldCardSign([&] {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        // The card monitor takes (and wipes) a copy; ours is wiped below. A PIN always fits the
        // string's inline buffer, which a move would leave filled behind.
        return CardMgr::instance().signHash(certificate, ByteView(bytes, data.size()), pin);
    });
    OPENSSL_cleanse(pin.data(), pin.size());
    return result;
}

}  // namespace ovik::pcsign

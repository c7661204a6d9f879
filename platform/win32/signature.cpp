/*
 * Identifies files on disk and checks their Authenticode signatures. fileIdentity packs the write
 * time, volume, size and file index into one value, so two readings differ when any of these
 * changes. isSignedBy first lets WinVerifyTrust validate the signature, and only then compares the
 * signer certificate's SHA-1 thumbprint with the expected one.
 */
#include "platform/signature.h"

#include <windows.h>
// (needs windows.h above)
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform {
namespace {

using win32::UniqueHandle;

// Authenticode verification with the generic verify action: no user interface, no revocation
// checks, cached URL retrieval only; the state is closed with a second call.
bool authenticodeValid(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means no interactive user; the close call follows
    // whatever the status, to release the state the verify call kept.
    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return status == ERROR_SUCCESS;
}

// The SHA-1 hash of the first signer's certificate in the file's embedded PKCS #7 signature.
bool signerThumbprint(const std::wstring& path, Thumbprint& out) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG msg = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                            CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType,
                            &store, &msg, nullptr)) {
        return false;
    }
    bool ok = false;
    DWORD size = 0;
    // The first call asks only for the size; a failure or zero size leaves ok false and falls
    // through to the cleanup.
    if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<BYTE> buffer(size);
        if (::CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
            CERT_INFO wanted{};
            wanted.Issuer = signer->Issuer;
            wanted.SerialNumber = signer->SerialNumber;
            // The signer is found by its issuer and serial number among the certificates the
            // signature carries.
            PCCERT_CONTEXT cert =
                ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                             CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
            if (cert) {
                DWORD hashSize = static_cast<DWORD>(out.size());
                // CERT_HASH_PROP_ID gives the SHA-1 hash; any hash length other than the
                // Thumbprint's size leaves ok false.
                ok = ::CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, out.data(),
                                                         &hashSize) &&
                     hashSize == out.size();
                ::CertFreeCertificateContext(cert);
            }
        }
    }
    ::CryptMsgClose(msg);
    ::CertCloseStore(store, 0);
    return ok;
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    // Attribute access only, sharing everything, so that a running program can be looked at.
    UniqueHandle file(::CreateFileW(win32::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    // FILE_FLAG_BACKUP_SEMANTICS lets directories open as well; they are turned away here, as are
    // paths that could not be opened.
    if (!file || !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    FileIdentity id;
    id.parts[0] = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                  info.ftLastWriteTime.dwLowDateTime;
    id.parts[1] = info.dwVolumeSerialNumber;
    // The size and the file index are kept as separate high and low halves rather than joined.
    id.parts[2] = info.nFileSizeHigh;
    id.parts[3] = info.nFileSizeLow;
    id.parts[4] = info.nFileIndexHigh;
    id.parts[5] = info.nFileIndexLow;
    return id;
}

bool isSignedBy(const std::string& path, const Thumbprint& expected) {
    std::wstring wide = win32::widen(path);
    // An invalid signature fails before the thumbprint is read, so a matching certificate on a
    // broken signature is never accepted.
    if (!authenticodeValid(wide)) {
        return false;
    }
    Thumbprint actual{};
    return signerThumbprint(wide, actual) && actual == expected;
}

}  // namespace ovik::pcsign::platform

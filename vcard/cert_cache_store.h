#pragma once
// The user's certificate store as the certificate cache sees it, and the installation of the remote
// signing certificate as a virtual card. The program never writes the store itself: inserting the
// virtual card makes the desktop copy the certificate into it, and the program waits for that.
#include <chrono>
#include <string>

namespace ovik::pcsign {

class VirtualReaderClient;

// Whether the store holds der (compared by issuer and serial number). Throws
// InternalErrorException "Couldn't open the certificate store" / "Couldn't create certificate
// context".
bool isCertificateInStore(const std::string& der);
// Deletes the first store certificate equal to der; none is not an error. Same failures, and
// "Couldn't delete certificate".
void deleteCertificateFromStore(const std::string& der);
// Deletes every store certificate that carries a signing-service policy; certificates of other
// origins, and entries that do not parse, stay. Throws only "Couldn't open the certificate store".
void deleteAllCertificatesFromStore();

struct PropagationWait {
    int checks = 100;
    std::chrono::milliseconds interval{100};
};

// Inserts der as a virtual card and waits until it has reached the store. Throws what the virtual
// reader exchange and the store throw, and InternalErrorException "Timeout; the certificate was
// not propagated" (after ejecting the card again) when it never arrives.
void insertVirtualCard(const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW);
void insertVirtualCard(VirtualReaderClient& client, const PropagationWait& wait,
                       const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW);

}  // namespace ovik::pcsign

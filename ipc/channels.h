#pragma once
// What each pipe accepts, in the order the types are tried.
#include "cert.pb.h"
#include "ipc/envelope.h"
#include "sign.pb.h"
#include "vcard.pb.h"

namespace ovik::pcsign::ipc {

// Application pipe: requests from local signing tools.
using AppRequest = Unpacked<RetrieveSignCertificateRequest, BulkSignRequest>;
inline AppRequest unpackAppRequest(std::string_view bytes) {
    return unpack<RetrieveSignCertificateRequest, BulkSignRequest>(bytes);
}

// Reader signing pipe: the virtual reader service asks for one signature.
using ReaderSignRequest = Unpacked<SignHashRequest>;
inline ReaderSignRequest unpackReaderSignRequest(std::string_view bytes) {
    return unpack<SignHashRequest>(bytes);
}

// Reader control pipe: the service's answers to insert and eject.
using ControlReply = Unpacked<InsertVirtualCardReply, EjectVirtualCardReply>;
inline ControlReply unpackControlReply(std::string_view bytes) {
    return unpack<InsertVirtualCardReply, EjectVirtualCardReply>(bytes);
}

}  // namespace ovik::pcsign::ipc

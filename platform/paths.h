#pragma once
// Every path and host that a deployment, a test or the demo may move is read here, and only here,
// from SCRIVO_* environment variables with the production defaults.
#include <filesystem>
#include <string>

namespace ovik::pcsign::platform::paths {

// Folder of the local pipes: SCRIVO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/scrivo, else
// /tmp/scrivo-<uid>.
std::filesystem::path runtimeDir();
// The user's roaming configuration folder (settings file, per-user registry file):
// SCRIVO_CONFIG_DIR, else $XDG_CONFIG_HOME/scrivo, else ~/.config/scrivo.
std::filesystem::path configDir();
// The machine-wide configuration folder (read-only machine registry file):
// SCRIVO_MACHINE_CONFIG_DIR, else /etc/scrivo.
std::filesystem::path machineConfigDir();
// Per-user log folder: SCRIVO_LOG_DIR, else $XDG_STATE_HOME/scrivo/log, else
// ~/.local/state/scrivo/log. On Windows the machine-wide folder under ProgramData; empty when the
// system cannot name ProgramData, with the reason (one line for the debugger output) in failure.
std::filesystem::path logDir(std::string* failure = nullptr);
// The user's certificate store: SCRIVO_CERTSTORE_DIR, else $XDG_DATA_HOME/scrivo/certstore,
// else ~/.local/share/scrivo/certstore.
std::filesystem::path certStoreDir();
// The eID middleware's PKCS#11 module: SCRIVO_PKCS11_MODULE, else
// /usr/lib/scrivo/ovik_sa_pkcs11.so. On Windows always the fixed path in the program's
// installation folder (the variable is a test seam of this machine only).
std::filesystem::path pkcs11Module();
// Default host of the remote signing service (host[:port], no scheme): SCRIVO_BACKEND_HOST.
std::string defaultBackendHost();
// Host (host[:port]) of the public website that carries the versions file: SCRIVO_VERSIONS_HOST.
std::string versionsHost();
// Host of the service's documentation pages (terms and conditions, privacy notice):
// SCRIVO_DOCS_HOST.
std::string docsHost();
// Host of the public eID information site (card reader help): SCRIVO_EID_INFO_HOST.
std::string eidInfoHost();
// The service's public host name as the texts that name it show it:
// SCRIVO_PUBLIC_SERVICE_NAME.
std::string publicServiceName();
// An additional CA bundle trusted besides the system store (test service only): SCRIVO_EXTRA_CA.
// Empty when not set.
std::filesystem::path extraCaFile();
// The account the virtual reader service runs as, besides the service accounts a reader pipe's
// server may always run as (PipePeer::ReaderService): SCRIVO_VREADER_ACCOUNT, a SID such as
// "S-1-5-21-...-1001", or "self" for this user (a test rig where one account runs everything).
// Empty when not set. Windows only; on Linux the reader's pipes are checked like scrivo's own.
std::string readerServiceAccount();
// The government time-stamping service written into the PDF reader's preferences: SCRIVO_TSA_URL.
std::string timestampUrl();

}  // namespace ovik::pcsign::platform::paths

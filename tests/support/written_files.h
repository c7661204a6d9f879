#pragma once
// Checks over what the program wrote to disk: that no test secret (PIN, national number, holder
// name, hash, signature, certificate body) is in any file in any form it is likely to be written
// in, and that files and folders carry the modes the program promises.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ovik::pcsign::testing {

// One value a test used. Text values are looked for as they are (names also in upper and lower
// case); binary values as they are, as lower- and upper-case hexadecimal and as standard and
// URL-safe Base64 wherever they sit inside a longer Base64 text (all three alignments).
struct Secret {
    std::string label;  // what to report ("PIN", "holder name", "hash 3", ...)
    std::string value;
    bool binary = false;
};

struct Leak {
    std::filesystem::path file;
    std::string label;
    std::string form;  // "text", "hex", "base64", ...
};

// Every regular file under the roots (recursively; a root may also be a file), read whole.
std::vector<Leak> findSecrets(const std::vector<std::filesystem::path>& roots,
                              const std::vector<Secret>& secrets);

// What a folder tree must look like. Modes are checked against the permission bits only.
struct ModeRule {
    std::filesystem::path root;
    mode_t rootMode = 0;        // exact mode of the root folder; 0: not checked
    mode_t forbiddenFile = 0;   // bits no file below may have (e.g. 077)
    mode_t forbiddenDir = 022;  // bits no folder below may have
};

// One line per entry that breaks its rule or is not owned by this user; empty when all hold.
std::vector<std::string> modeFaults(const std::vector<ModeRule>& rules);

// Regular files below root (0 when it does not exist).
std::size_t countFiles(const std::filesystem::path& root);

}  // namespace ovik::pcsign::testing

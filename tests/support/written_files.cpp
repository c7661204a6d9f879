/*
 * Checks what the program wrote for leaked secrets and for wrong owners or modes. findSecrets
 * expands each Secret into the forms it could take in a file: case variants for text, and raw, hex
 * and Base64 forms for binary values. It searches every regular file below each root for them,
 * reporting at most one form per secret and file. modeFaults walks each existing rule root, using
 * lstat to report foreign owners, a root mode that differs from the one required and forbidden
 * permission bits on directories and regular files.
 */
#include "tests/support/written_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/support/hex.h"

namespace ovik::pcsign::testing {
namespace fs = std::filesystem;

namespace {

std::string base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Only whole 3-byte groups are encoded, 4 characters each: 7 bytes give 8 characters and the
    // last byte is dropped.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) {
            out += table[(v >> shift) & 63];
        }
    }
    // A trailing partial group is never searched for, so it is left out.
    return out;
}

// Each char passes through unsigned char first, as tolower and toupper accept only unsigned char
// values or EOF.
std::string mapped(std::string text, int (*f)(int)) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [f](char c) { return static_cast<char>(f(static_cast<unsigned char>(c))); });
    return text;
}

// The forms a value may take in a file, each with its name.
std::vector<std::pair<std::string, std::string>> formsOf(const Secret& secret) {
    std::vector<std::pair<std::string, std::string>> forms;
    if (!secret.binary) {
        forms.emplace_back("text", secret.value);
        forms.emplace_back("lower case", mapped(secret.value, ::tolower));
        forms.emplace_back("upper case", mapped(secret.value, ::toupper));
        return forms;
    }
    forms.emplace_back("raw", secret.value);
    forms.emplace_back("hex", testsupport::toHex(secret.value));
    forms.emplace_back("HEX", testsupport::toHex(secret.value, true));
    // Inside a longer Base64 text the value starts at any of three offsets within a group of
    // three bytes; the characters that hold only the value's bits are the same whatever
    // surrounds it.
    for (int lead = 0; lead < 3; ++lead) {
        // For a 9-byte value and lead 1, the groups are [0,v0,v1], [v2,v3,v4] and [v5,v6,v7], and
        // v8 is dropped; the first group mixes in the zero, so its 4 characters are erased,
        // leaving 8 that depend only on v2 to v7.
        std::string encoded = base64(std::string(lead, '\0') + secret.value);
        if (lead > 0 && encoded.size() > 4) {
            encoded.erase(0, 4);
        }
        // Forms shorter than 8 characters are skipped, so a short value may have no Base64 form at
        // all.
        if (encoded.size() < 8) {
            continue;
        }
        forms.emplace_back("base64", encoded);
        std::string url = encoded;
        std::replace(url.begin(), url.end(), '+', '-');
        std::replace(url.begin(), url.end(), '/', '_');
        // The base64url form is added only when the text held a '+' or '/', so it never duplicates
        // the plain form.
        if (url != encoded) {
            forms.emplace_back("base64url", url);
        }
    }
    return forms;
}

std::vector<fs::path> filesBelow(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    // A root that is itself a file is searched alone; a missing root adds nothing.
    if (fs::is_regular_file(root, ec)) {
        files.push_back(root);
        return files;
    }
    if (!fs::is_directory(root, ec)) {
        return files;
    }
    // An iteration error ends the walk quietly, so the files found up to then are still returned.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    return files;
}

std::string octal(mode_t mode) {
    std::ostringstream out;
    out << std::oct << (mode & 07777);
    return out.str();
}

}  // namespace

std::vector<Leak> findSecrets(const std::vector<fs::path>& roots,
                              const std::vector<Secret>& secrets) {
    std::vector<std::pair<const Secret*, std::vector<std::pair<std::string, std::string>>>> all;
    for (const auto& s : secrets) {
        all.emplace_back(&s, formsOf(s));
    }
    std::vector<Leak> leaks;
    for (const auto& root : roots) {
        for (const auto& file : filesBelow(root)) {
            std::ifstream in(file, std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
            for (const auto& [secret, forms] : all) {
                for (const auto& [form, needle] : forms) {
                    // The break stops at the first matching form, so a secret is reported at most
                    // once per file, under the earliest form in the order above.
                    if (!needle.empty() && content.find(needle) != std::string::npos) {
                        leaks.push_back({file, secret->label, form});
                        break;
                    }
                }
            }
        }
    }
    return leaks;
}

std::vector<std::string> modeFaults(const std::vector<ModeRule>& rules) {
    std::vector<std::string> faults;
    auto check = [&faults](const fs::path& path, mode_t forbidden, mode_t exact) {
        struct stat st {};
        // lstat inspects a symbolic link itself, not its target.
        if (::lstat(path.c_str(), &st) != 0) {
            faults.push_back(path.string() + ": cannot be read");
            return;
        }
        if (st.st_uid != ::getuid()) {
            faults.push_back(path.string() + ": owned by uid " + std::to_string(st.st_uid));
        }
        const mode_t mode = st.st_mode & 07777;
        // A required exact mode takes priority: when it is set and differs, the forbidden bits are
        // not reported as well; 0 means only forbidden bits are checked.
        if (exact != 0 && mode != exact) {
            faults.push_back(path.string() + ": mode " + octal(mode) + ", expected " +
                             octal(exact));
        } else if ((mode & forbidden) != 0) {
            faults.push_back(path.string() + ": mode " + octal(mode) + " has " +
                             octal(mode & forbidden));
        }
    };
    for (const auto& rule : rules) {
        std::error_code ec;
        // A missing root is skipped without a fault.
        if (!fs::exists(rule.root, ec)) {
            continue;
        }
        check(rule.root, rule.forbiddenDir, rule.rootMode);
        for (auto it = fs::recursive_directory_iterator(rule.root, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            // symlink_status does not follow links, so links count as neither directories nor
            // regular files and are not checked.
            const auto status = it->symlink_status(ec);
            if (fs::is_directory(status)) {
                check(it->path(), rule.forbiddenDir, 0);
            } else if (fs::is_regular_file(status)) {
                check(it->path(), rule.forbiddenFile, 0);
            }
        }
    }
    return faults;
}

// 1 when root is a regular file, 0 when it is missing.
std::size_t countFiles(const fs::path& root) {
    return filesBelow(root).size();
}

}  // namespace ovik::pcsign::testing

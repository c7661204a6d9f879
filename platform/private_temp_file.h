#pragma once
// Short-lived files that hold personal data (the subscriber agreement shown before it is signed):
// made new in a folder only the user can enter, readable by the user only, and removed again.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/random.h"

namespace ovik::pcsign::platform {

// The user's private folder for such files: on POSIX the runtime folder (created 0700 when
// missing, refused when another user owns it or others may enter it); on Windows the user's own
// temporary folder. Throws std::system_error when there is none.
std::filesystem::path privateTempDir();

// Creates path as a new file (never an existing one, nor through a link planted at that name),
// readable and writable by the user only, and writes data to it. Throws std::system_error;
// a file that could not be written whole is removed again.
void createExclusiveFile(const std::filesystem::path& path, std::string_view data);

// A file of ours in privateTempDir(), named prefix + random part + suffix, removed when the
// object goes. The prefix marks the file as ours for removeStalePrivateTempFiles.
class PrivateTempFile {
  public:
    // Throws std::system_error when the file cannot be created or written.
    PrivateTempFile(std::string_view prefix, std::string_view suffix, std::string_view data);
    ~PrivateTempFile();
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Removes the file now; throws std::filesystem::filesystem_error ("remove") when the system
    // refuses. A file already gone counts as removed.
    void remove();

  private:
    std::filesystem::path path_;
    bool removed_ = false;
};

// Removes the files named prefix* from privateTempDir(), left behind by a run that ended before
// it could remove them. Returns how many went; failures are skipped. Throws std::system_error
// when there is no private folder.
int removeStalePrivateTempFiles(std::string_view prefix);

// ---- the parts that are the same everywhere

inline PrivateTempFile::PrivateTempFile(std::string_view prefix, std::string_view suffix,
                                        std::string_view data) {
    const std::filesystem::path dir = privateTempDir();
    // The random part only avoids meeting our own files; the exclusive creation is what keeps
    // anyone else's file out.
    for (int attempt = 0;; ++attempt) {
        std::uint8_t random[8];
        secureRandomBytes(random, sizeof random);
        std::string name(prefix);
        for (std::uint8_t b : random) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            name += hex;
        }
        name += suffix;
        try {
            createExclusiveFile(dir / name, data);
            path_ = dir / name;
            return;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists || attempt >= 8) {
                throw;
            }
        }
    }
}

inline PrivateTempFile::~PrivateTempFile() {
    if (!removed_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

inline void PrivateTempFile::remove() {
    if (removed_) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    if (ec) {
        throw std::filesystem::filesystem_error("remove", path_, ec);
    }
    removed_ = true;
}

inline int removeStalePrivateTempFiles(std::string_view prefix) {
    std::error_code ec;
    const std::filesystem::path dir = privateTempDir();
    int removed = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code one;
        if (name.starts_with(prefix) && it->is_regular_file(one) &&
            std::filesystem::remove(it->path(), one)) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace ovik::pcsign::platform

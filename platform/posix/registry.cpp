// Each hive is an INI-like text file in the style of a Windows .reg export:
//
//   [SOFTWARE\OVIK\Penhold]
//   "log_level"="DEBUG"
//   "bEnable"=dword:00000001
//   "sURL"=hex:68,74,74,70,00
//
// HKCU lives in the user's configuration folder, HKLM in the machine's configuration folder and
// is read-only for the program. A write rewrites the whole file through a temporary file and a
// rename, under an exclusive lock on a file beside it, so that neither a crash nor a second
// process can leave a half-written or stale hive. Lines the parser does not understand are kept
// as they are.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::platform::registry {
namespace {

namespace fs = std::filesystem;

// How a value line is written: quoted text, dword:XXXXXXXX, or hex: bytes.
enum class Type { String, Dword, Binary };

// One line of a section. raw is what is written back; the other fields are filled only when
// isValue, so lines the parser does not know survive a rewrite.
struct Line {
    std::string raw;
    bool isValue = false;
    std::string name;
    Type type = Type::String;
    std::string text;  // the characters of a string, the bytes of a binary value
    // Meaningful only for Dword lines.
    std::uint32_t dword = 0;
};

// A [key] header and the lines under it up to the next header; key is held without brackets, in
// its original case.
struct Section {
    std::string key;
    std::vector<Line> lines;
};

struct HiveFile {
    // Lines before the first header, written back first.
    std::vector<std::string> preamble;
    std::vector<Section> sections;
};

fs::path hivePath(Hive hive) {
    // Both hives are named registry.ini, in the user's or the machine's configuration folder.
    return (hive == Hive::CurrentUser ? paths::configDir() : paths::machineConfigDir()) /
           "registry.ini";
}

// ASCII-only lowering, so names compare case-insensitively byte for byte whatever the locale.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Accepts backslash-separated segments of 1 to 255 bytes with no control characters: "A\B" passes,
// while "\A", "A\" and a doubled backslash fail.
bool validKeyPath(std::string_view key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\') {
        return false;
    }
    std::size_t segment = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        // Refusing characters below 0x20 also keeps newlines out of a [key] header line.
        if (c < 0x20) {
            return false;
        }
        if (c == '\\') {
            if (segment == 0) {
                return false;
            }
            segment = 0;
        } else if (++segment > 255) {
            return false;
        }
    }
    return true;
}

// Escapes backslash, quote, newline and carriage return, so the text stays on one line and unquote
// reads it back unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

// Reads a quoted string at pos; pos ends after the closing quote.
std::optional<std::string> unquote(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= s.size()) {
                return std::nullopt;
            }
            c = s[pos];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += c;
        }
    }
    // No closing quote, so no string.
    return std::nullopt;
}

std::string renderHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "hex:";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i != 0) {
            out += ',';
        }
        // Two lowercase digits per byte: bytes 0x68 and 0x0A render as "hex:68,0a".
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

// The bytes after "hex:": one or two hexadecimal digits per byte, separated by commas; nothing
// at all for an empty value.
std::optional<std::string> parseHex(std::string_view s) {
    std::string out;
    if (s.empty()) {
        return out;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = s.find(',', pos);
        if (end == std::string_view::npos) {
            end = s.size();
        }
        const std::string_view digits = s.substr(pos, end - pos);
        unsigned value = 0;
        // An empty item, such as a trailing comma leaves, or more than two digits makes the whole
        // value unreadable.
        if (digits.empty() || digits.size() > 2) {
            return std::nullopt;
        }
        // from_chars takes no sign and no 0x prefix, so only hexadecimal digits pass; two digits
        // keep the value within one byte.
        auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (ec != std::errc() || stop != digits.data() + digits.size()) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        if (end == s.size()) {
            return out;
        }
        pos = end + 1;
    }
}

std::string render(const Line& line) {
    if (line.type == Type::Dword) {
        char buf[16];
        // Eight zero-padded lowercase digits: 1 renders as dword:00000001, which fits the 16-byte
        // buffer.
        std::snprintf(buf, sizeof buf, "dword:%08x", line.dword);
        return quote(line.name) + "=" + buf;
    }
    if (line.type == Type::Binary) {
        return quote(line.name) + "=" + renderHex(line.text);
    }
    return quote(line.name) + "=" + quote(line.text);
}

// Recognises "name"=value lines of the three types. Anything else, such as comments, blank lines
// or unknown value types, stays a non-value line that keeps only raw.
Line parseLine(std::string raw) {
    Line line;
    std::size_t pos = 0;
    auto name = unquote(raw, pos);
    if (name && pos < raw.size() && raw[pos] == '=') {
        std::string_view rest = std::string_view(raw).substr(pos + 1);
        std::size_t vpos = 0;
        // The quoted text must end the line; anything after it makes the line no value.
        if (auto text = unquote(rest, vpos); text && vpos == rest.size()) {
            line.isValue = true;
            line.name = std::move(*name);
            line.text = std::move(*text);
        } else if (rest.starts_with("dword:") && rest.size() > 6) {
            std::uint32_t v = 0;
            auto [end, ec] = std::from_chars(rest.data() + 6, rest.data() + rest.size(), v, 16);
            if (ec == std::errc() && end == rest.data() + rest.size()) {
                line.isValue = true;
                line.name = std::move(*name);
                line.type = Type::Dword;
                line.dword = v;
            }
        } else if (rest.starts_with("hex:")) {
            // Only plain binary: "hex(2):" and the other typed forms stay lines we keep as is.
            if (auto bytes = parseHex(rest.substr(4))) {
                line.isValue = true;
                line.name = std::move(*name);
                line.type = Type::Binary;
                line.text = std::move(*bytes);
            }
        }
    }
    // raw is kept for every line, so a line read from the file is written back with its original
    // spelling unless it is replaced.
    line.raw = std::move(raw);
    return line;
}

// Splits the text at \n and drops one trailing \r per line, so files with Windows line ends load
// too.
HiveFile parse(std::string_view text) {
    HiveFile hive;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string raw(text.substr(start, end - start));
        // A last line without \n is still taken, and a trailing \n adds no empty line because the
        // loop stops at the end of the text.
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        // Any bracketed line starts a section; the text between the brackets becomes the key
        // unchecked.
        if (raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') {
            hive.sections.push_back({raw.substr(1, raw.size() - 2), {}});
        } else if (hive.sections.empty()) {
            // Lines before the first header go to the preamble.
            hive.preamble.push_back(std::move(raw));
        } else {
            hive.sections.back().lines.push_back(parseLine(std::move(raw)));
        }
    }
    return hive;
}

// Ends every line with \n only, so a \r\n file is rewritten with \n ends; sections keep file
// order, duplicates included.
std::string serialise(const HiveFile& hive) {
    std::string out;
    for (const auto& l : hive.preamble) {
        out += l + "\n";
    }
    for (const auto& s : hive.sections) {
        out += "[" + s.key + "]\n";
        for (const auto& l : s.lines) {
            out += l.raw + "\n";
        }
    }
    return out;
}

// Loads a hive; an absent file is an empty hive when missingIsEmpty.
std::uint32_t load(const fs::path& path, HiveFile& hive, bool missingIsEmpty) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT && missingIsEmpty) {
            // A fresh hive starts with a single comment line in its preamble.
            hive = {{"; scrivo registry hive"}, {}};
            return winerr::kSuccess;
        }
        // Other open errors, and a missing file when missingIsEmpty is false, are converted with
        // winErrorFromErrno.
        return winErrorFromErrno(errno);
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return winErrorFromErrno(errno);
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    hive = parse(text);
    return winerr::kSuccess;
}

// The first section whose key matches ignoring case; a later section with the same key is never
// looked at.
Section* findSection(HiveFile& hive, std::string_view key) {
    for (auto& s : hive.sections) {
        if (equalNoCase(s.key, key)) {
            return &s;
        }
    }
    return nullptr;
}

// A key exists when it has its own section or any section lies below it: with only [A\B\C], both A
// and A\B exist.
bool keyExists(const HiveFile& hive, std::string_view key) {
    for (const auto& s : hive.sections) {
        if (equalNoCase(s.key, key) ||
            (s.key.size() > key.size() && s.key[key.size()] == '\\' &&
             equalNoCase(std::string_view(s.key).substr(0, key.size()), key))) {
            return true;
        }
    }
    return false;
}

// The first value with the name, ignoring case; non-value lines never match.
Line* findValue(Section& section, std::string_view name) {
    for (auto& l : section.lines) {
        if (l.isValue && equalNoCase(l.name, name)) {
            return &l;
        }
    }
    return nullptr;
}

// Serialises writers of one hive across threads and processes.
class WriteLock {
  public:
    // Creates the hive's folder and a .lock file beside the hive, then waits without a timeout for
    // an exclusive flock on it; error() tells whether the lock is held.
    explicit WriteLock(const fs::path& hive) {
        if (auto err = createPrivateDirectories(hive.parent_path()); err != winerr::kSuccess) {
            error_ = err;
            return;
        }
        fd_ =
            UniqueFd(::open((hive.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd_) {
            error_ = winErrorFromErrno(errno);
            return;
        }
        // flock locks belong to the open file, so two WriteLocks in one process exclude each other
        // too.
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = winErrorFromErrno(errno);
                return;
            }
        }
        error_ = winerr::kSuccess;
    }
    ~WriteLock() {
        if (fd_) {
            ::flock(fd_.get(), LOCK_UN);
        }
    }
    std::uint32_t error() const { return error_; }

  private:
    UniqueFd fd_;
    // Starts as kCantOpen, so a path that returns early reports a failure.
    std::uint32_t error_ = winerr::kCantOpen;
};

// Runs edit on the current user's hive under the write lock and stores the result. edit returns
// whether it changed anything, or an error.
template <typename Edit>
std::uint32_t modify(Hive hive, std::string_view key, Edit edit) {
    if (!validKeyPath(key)) {
        return winerr::kBadPathname;
    }
    // Only the current user's hive is writable; machine hive writes are refused before any file is
    // touched.
    if (hive != Hive::CurrentUser) {
        return winerr::kAccessDenied;
    }
    const auto path = hivePath(hive);
    WriteLock lock(path);
    if (lock.error() != winerr::kSuccess) {
        // Lock errors other than access denied are reported as kCantOpen.
        return lock.error() == winerr::kAccessDenied ? winerr::kAccessDenied : winerr::kCantOpen;
    }
    HiveFile file;
    // Loaded after the lock is taken, so the edit starts from the last stored file and no other
    // writer's change is lost.
    if (auto err = load(path, file, true); err != winerr::kSuccess) {
        return err;
    }
    bool changed = false;
    if (auto err = edit(file, changed); err != winerr::kSuccess) {
        return err;
    }
    // An unchanged hive is not rewritten; the lock is released after the write, when lock goes out
    // of scope.
    return changed ? writeFileAtomically(path, serialise(file)) : winerr::kSuccess;
}

// Finds the key's section or appends a new empty one and sets changed; the reference is valid only
// until sections grows again.
Section& sectionFor(HiveFile& file, std::string_view key, bool& changed) {
    if (Section* s = findSection(file, key)) {
        return *s;
    }
    file.sections.push_back({std::string(key), {}});
    changed = true;
    return file.sections.back();
}

std::uint32_t writeLine(Hive hive, std::string_view key, std::string_view name, Line value) {
    return modify(hive, key, [&](HiveFile& file, bool& changed) {
        Section& s = sectionFor(file, key, changed);
        Line* line = findValue(s, name);
        if (!line) {
            s.lines.emplace_back();
            line = &s.lines.back();
            // A new value takes the spelling of name; an existing one keeps its own.
            value.name = std::string(name);
        } else {
            value.name = line->name;  // keep the spelling it was created with
        }
        value.isValue = true;
        // raw is rebuilt from the fields, so the stored line matches the value.
        value.raw = render(value);
        *line = std::move(value);
        // Counted as a change even when the value is the same, so every write rewrites the file.
        changed = true;
        return winerr::kSuccess;
    });
}

// Reads without the write lock, from either hive; a missing hive file is an error here, not an
// empty hive.
std::uint32_t readLine(Hive hive, std::string_view key, std::string_view name, Line& out) {
    if (!validKeyPath(key)) {
        return winerr::kBadPathname;
    }
    HiveFile file;
    if (auto err = load(hivePath(hive), file, false); err != winerr::kSuccess) {
        return err;
    }
    Section* s = findSection(file, key);
    Line* line = s ? findValue(*s, name) : nullptr;
    if (!line) {
        // A missing key and a missing value both report kFileNotFound.
        return winerr::kFileNotFound;
    }
    out = std::move(*line);
    return winerr::kSuccess;
}

}  // namespace

// Adds a section only when neither the key nor any key below it exists, so creating A after A\B
// leaves the file untouched.
std::uint32_t createKey(Hive hive, std::string_view keyPath) {
    return modify(hive, keyPath, [&](HiveFile& file, bool& changed) {
        if (!keyExists(file, keyPath)) {
            sectionFor(file, keyPath, changed);
        }
        return winerr::kSuccess;
    });
}

std::uint32_t readString(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& value) {
    Line line;
    if (auto err = readLine(hive, keyPath, valueName, line); err != winerr::kSuccess) {
        return err;
    }
    // A value of another type is reported as kUnsupportedType, not converted.
    if (line.type != Type::String) {
        return winerr::kUnsupportedType;
    }
    value = std::move(line.text);
    return winerr::kSuccess;
}

std::uint32_t writeString(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view value) {
    Line line;
    line.type = Type::String;
    // A registry string ends at its first zero, as REG_SZ does.
    line.text = std::string(value.substr(0, value.find('\0')));
    return writeLine(hive, keyPath, valueName, std::move(line));
}

std::uint32_t readDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                        std::uint32_t& value) {
    Line line;
    if (auto err = readLine(hive, keyPath, valueName, line); err != winerr::kSuccess) {
        return err;
    }
    if (line.type != Type::Dword) {
        return winerr::kUnsupportedType;
    }
    value = line.dword;
    return winerr::kSuccess;
}

std::uint32_t writeDword(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::uint32_t value) {
    Line line;
    line.type = Type::Dword;
    line.dword = value;
    return writeLine(hive, keyPath, valueName, std::move(line));
}

std::uint32_t readBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                         std::string& bytes) {
    Line line;
    if (auto err = readLine(hive, keyPath, valueName, line); err != winerr::kSuccess) {
        return err;
    }
    if (line.type != Type::Binary) {
        return winerr::kUnsupportedType;
    }
    bytes = std::move(line.text);
    return winerr::kSuccess;
}

std::uint32_t writeBinary(Hive hive, std::string_view keyPath, std::string_view valueName,
                          std::string_view bytes) {
    Line line;
    line.type = Type::Binary;
    line.text = std::string(bytes);
    return writeLine(hive, keyPath, valueName, std::move(line));
}

// Only the first line with the name is removed.
std::uint32_t deleteValue(Hive hive, std::string_view keyPath, std::string_view valueName) {
    return modify(hive, keyPath, [&](HiveFile& file, bool& changed) {
        Section* s = findSection(file, keyPath);
        Line* line = s ? findValue(*s, valueName) : nullptr;
        if (!line) {
            return winerr::kFileNotFound;
        }
        // The pointer is turned back into an index to erase that line.
        s->lines.erase(s->lines.begin() + (line - s->lines.data()));
        changed = true;
        return winerr::kSuccess;
    });
}

// Returns the distinct immediate children in the order their first sections appear: with [A\B\C]
// and [A\D], listing A gives B then D.
std::uint32_t listSubkeys(Hive hive, std::string_view keyPath, std::vector<std::string>& names) {
    if (!validKeyPath(keyPath)) {
        return winerr::kBadPathname;
    }
    HiveFile file;
    if (auto err = load(hivePath(hive), file, false); err != winerr::kSuccess) {
        return err;
    }
    // A missing key is kFileNotFound; an existing key with no children gives an empty list.
    if (!keyExists(file, keyPath)) {
        return winerr::kFileNotFound;
    }
    // names is cleared only after the checks, so on an error the caller's list is left as it was.
    names.clear();
    for (const auto& s : file.sections) {
        std::string_view k = s.key;
        // The key must be longer than keyPath plus its backslash, so a child name is never empty.
        if (k.size() <= keyPath.size() + 1 || k[keyPath.size()] != '\\' ||
            !equalNoCase(k.substr(0, keyPath.size()), keyPath)) {
            continue;
        }
        auto child = k.substr(keyPath.size() + 1);
        // Only the first segment below keyPath is a child.
        child = child.substr(0, child.find('\\'));
        if (std::none_of(names.begin(), names.end(),
                         [&](const std::string& n) { return equalNoCase(n, child); })) {
            // Each child keeps the spelling of the first section it appears in.
            names.emplace_back(child);
        }
    }
    return winerr::kSuccess;
}

}  // namespace ovik::pcsign::platform::registry

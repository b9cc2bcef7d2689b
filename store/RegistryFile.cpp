#include "store/RegistryFile.h"

#include "platform/Folders.h"
#include "platform/RegularFile.h"
#include "text/Printable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// The file format, one key per section, values in the order first written:
//
//   [SOFTWARE\Lumora]
//   "Images"="/opt/lumora/images"          REG_SZ
//   "Note"=expand:"$HOME/x"                REG_EXPAND_SZ
//   "UpdateFreq"=dword:000493e0            REG_DWORD, four bytes
//   "CloudsLastUpdated"=qword:01d9...      REG_QWORD, eight bytes
//   "Blob"=hex:01,02,ff                    REG_BINARY
//   "Odd"=hex(1):41,00,42                  any other type or layout, raw bytes
//   @="..."                                the unnamed value
//
// Text is shown as text only when the bytes are exactly a well-formed UTF-16
// string with one terminating NUL; anything else is written as raw bytes, so
// every value reads back byte for byte.

namespace registry_file {

namespace {

const char kFileName[] = "registry.txt";
const char kLockName[] = "registry.lock";

// A file modified this close (seconds) to the moment it was read may change
// again without its time stamp changing.
constexpr time_t kRacySeconds = 2;
// How old a look at such a file may be and still answer a read.
constexpr std::int64_t kRecheckNanoseconds = 10000000;
// The writers' count before there is a lock file to hold it.
constexpr std::uint64_t kUnknownGeneration = ~0ull;

// ---- UTF-8 / UTF-16LE, strict (no surrogates, no overlong forms) ----------

bool DecodeUtf8(const std::string& text, std::vector<char32_t>* out)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else
            return false;
        if (i + extra >= text.size() && extra > 0)
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        out->push_back(cp);
        i += extra + 1;
    }
    return true;
}

void EncodeUtf8(char32_t cp, std::string* out)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void PushUnit(char16_t unit, std::vector<std::uint8_t>* out)
{
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

bool IsValidUtf8(const std::string& text)
{
    std::vector<char32_t> ignored;
    return DecodeUtf8(text, &ignored);
}

} // namespace

// UTF-8 text to REG_SZ bytes (UTF-16LE plus a NUL).
bool Utf8ToRegText(const std::string& text, std::vector<std::uint8_t>* out)
{
    std::vector<char32_t> cps;
    if (!DecodeUtf8(text, &cps))
        return false;
    out->clear();
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            PushUnit(static_cast<char16_t>(0xD800 + (cp >> 10)), out);
            PushUnit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)), out);
        } else {
            PushUnit(static_cast<char16_t>(cp), out);
        }
    }
    PushUnit(0, out);
    return true;
}

// REG_SZ bytes to UTF-8 when they are exactly one well-formed, NUL-terminated
// UTF-16 string (an embedded NUL counts as not well-formed).
bool RegTextToUtf8(const std::vector<std::uint8_t>& data, std::string* out)
{
    if (data.size() < 2 || data.size() % 2 != 0)
        return false;
    size_t units = data.size() / 2;
    auto unit = [&](size_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
    if (unit(units - 1) != 0)
        return false;
    out->clear();
    for (size_t i = 0; i + 1 < units; ++i) {
        char16_t u = unit(i);
        if (u == 0)
            return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= units)
                return false;
            char16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            EncodeUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            EncodeUtf8(u, out);
        }
    }
    return true;
}

std::string Fold(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

const Value* Key::Find(const std::string& name) const
{
    auto found = index_.find(Fold(name));
    return found == index_.end() ? nullptr : &values_[found->second];
}

Value* Key::Find(const std::string& name) { return const_cast<Value*>(static_cast<const Key*>(this)->Find(name)); }

bool Key::Set(Value value)
{
    auto [found, added] = index_.emplace(Fold(value.name), values_.size());
    if (added) {
        values_.push_back(std::move(value));
        return true;
    }
    Value& existing = values_[found->second];
    if (existing.type == value.type && existing.data == value.data)
        return false;
    existing.type = value.type;
    existing.data = std::move(value.data);
    return true;
}

bool Key::Erase(const std::string& name)
{
    auto found = index_.find(Fold(name));
    if (found == index_.end())
        return false;
    const std::size_t position = found->second;
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(position));
    index_.erase(found);
    for (auto& entry : index_) {
        if (entry.second > position)
            --entry.second;
    }
    return true;
}

bool KeyExists(const Hive& hive, const std::string& path) { return path.empty() || hive.count(Fold(path)) != 0; }

// Adds the key and every missing parent; returns whether anything was added.
// Every key's parents exist, so the walk up from the path stops at the first
// key that exists: the work is the length of what is added, not the square
// of the path's depth.
bool EnsureKey(Hive* hive, const std::string& path)
{
    if (path.empty())
        return false;
    const std::string folded = Fold(path);
    std::size_t end = path.size();
    bool added = false;
    for (;;) {
        auto [entry, inserted] = hive->try_emplace(folded.substr(0, end));
        if (!inserted)
            break;
        entry->second.path = path.substr(0, end);
        added = true;
        end = path.rfind('\\', end - 1);
        if (end == std::string::npos || end == 0)
            break;
    }
    return added;
}

namespace {

// ---- Text format -------------------------------------------------------------

void AppendQuoted(const std::string& text, std::string* out)
{
    out->push_back('"');
    for (unsigned char c : text) {
        switch (c) {
        case '\\': *out += "\\\\"; break;
        case '"': *out += "\\\""; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        case '\t': *out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                *out += buf;
            } else {
                out->push_back(static_cast<char>(c));
            }
        }
    }
    out->push_back('"');
}

std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data)
{
    std::uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;)
        v = (v << 8) | data[i];
    return v;
}

} // namespace

std::string Serialise(const Hive& hive)
{
    std::string out = "; Lumora settings of the current user, in the layout of registry keys.\n"
                      "; Lumora rewrites this file as a whole; edit it only while Lumora is not running.\n";
    for (const auto& entry : hive) {
        const Key& key = entry.second;
        out += "\n[" + key.path + "]\n";
        for (const Value& v : key.Values()) {
            if (v.name.empty()) {
                out += "@";
            } else {
                AppendQuoted(v.name, &out);
            }
            out += "=";
            std::string text;
            char buf[32];
            if (v.type == REG_SZ && RegTextToUtf8(v.data, &text)) {
                AppendQuoted(text, &out);
            } else if (v.type == REG_EXPAND_SZ && RegTextToUtf8(v.data, &text)) {
                out += "expand:";
                AppendQuoted(text, &out);
            } else if (v.type == REG_DWORD && v.data.size() == 4) {
                std::snprintf(buf, sizeof buf, "dword:%08llx", static_cast<unsigned long long>(LittleEndian(v.data)));
                out += buf;
            } else if (v.type == REG_QWORD && v.data.size() == 8) {
                std::snprintf(buf, sizeof buf, "qword:%016llx", static_cast<unsigned long long>(LittleEndian(v.data)));
                out += buf;
            } else {
                if (v.type == REG_BINARY) {
                    out += "hex:";
                } else {
                    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
                    out += buf;
                }
                for (size_t i = 0; i < v.data.size(); ++i) {
                    std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", v.data[i]);
                    out += buf;
                }
            }
            out += "\n";
        }
    }
    return out;
}

namespace {

class Parser {
public:
    explicit Parser(const std::string& line) : s_(line) {}

    bool AtEnd() const { return i_ == s_.size(); }
    void SkipBlanks()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t'))
            ++i_;
    }
    bool Take(char c)
    {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool TakeWord(const char* word)
    {
        size_t n = std::strlen(word);
        if (s_.compare(i_, n, word) == 0) {
            i_ += n;
            return true;
        }
        return false;
    }

    bool Quoted(std::string* out)
    {
        if (!Take('"'))
            return false;
        out->clear();
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"')
                return IsValidUtf8(*out);
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (i_ >= s_.size())
                return false;
            char e = s_[i_++];
            switch (e) {
            case '\\': out->push_back('\\'); break;
            case '"': out->push_back('"'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'x': {
                std::uint64_t v;
                if (!Hex(2, 2, &v) || v >= 0x80)
                    return false;
                out->push_back(static_cast<char>(v));
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    bool Hex(size_t minDigits, size_t maxDigits, std::uint64_t* out)
    {
        size_t n = 0;
        std::uint64_t v = 0;
        while (i_ < s_.size() && n < maxDigits && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
            char c = s_[i_++];
            v = v * 16
                + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                         : (c | 0x20) - 'a' + 10);
            ++n;
        }
        *out = v;
        return n >= minDigits;
    }

    bool Bytes(std::vector<std::uint8_t>* out)
    {
        out->clear();
        if (AtEnd())
            return true;
        do {
            std::uint64_t b;
            if (!Hex(1, 2, &b))
                return false;
            out->push_back(static_cast<std::uint8_t>(b));
        } while (Take(','));
        return true;
    }

private:
    const std::string& s_;
    size_t i_ = 0;
};

} // namespace

// The registry's own limits on key names: 255 characters a component, 512
// levels. They also bound the work and memory of a hand-edited file, where
// every level of a path becomes a key of its own.
constexpr size_t kMaxKeyNameCharacters = 255;
constexpr size_t kMaxKeyDepth = 512;

// What parsing a text may store in key paths: this many bytes for each byte
// of the text, plus the slack (bytes). Files this program writes store less
// than their own length.
constexpr size_t kPathBytesPerTextByte = 8;
constexpr size_t kPathBytesSlack = 1u << 20;

// Components are non-empty, free of control characters, valid UTF-8 and
// within the limits above.
bool ValidKeyPath(const std::string& path)
{
    if (path.empty() || !IsValidUtf8(path))
        return false;
    if (path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string::npos) {
        return false;
    }
    size_t depth = 1;
    size_t characters = 0;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == '\\') {
            if (++depth > kMaxKeyDepth)
                return false;
            characters = 0;
        } else if ((c & 0xC0) != 0x80 && ++characters > kMaxKeyNameCharacters) {
            return false; // counted once per character, not per UTF-8 byte
        }
    }
    return true;
}

bool ValidValueName(const std::string& name) { return IsValidUtf8(name) && name.find('\0') == std::string::npos; }

namespace {

void StoreLittleEndian(std::uint64_t v, size_t bytes, std::vector<std::uint8_t>* out)
{
    out->clear();
    for (size_t i = 0; i < bytes; ++i)
        out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool ParseValue(const std::string& line, Value* value)
{
    Parser p(line);
    if (p.Take('@')) {
        value->name.clear();
    } else if (!p.Quoted(&value->name) || value->name.empty() || !ValidValueName(value->name)) {
        return false; // a name no call could have written (an embedded NUL)
    }
    // Blanks around "=" are a hand edit's spacing; inside a value they stay
    // refused ("dword: 1", "hex:01, 02"), since no writer of ours puts them there.
    p.SkipBlanks();
    if (!p.Take('='))
        return false;
    p.SkipBlanks();
    std::string text;
    std::uint64_t number;
    if (p.Quoted(&text)) {
        value->type = REG_SZ;
        if (!Utf8ToRegText(text, &value->data))
            return false;
    } else if (p.TakeWord("expand:")) {
        value->type = REG_EXPAND_SZ;
        if (!p.Quoted(&text) || !Utf8ToRegText(text, &value->data))
            return false;
    } else if (p.TakeWord("dword:")) {
        value->type = REG_DWORD;
        if (!p.Hex(1, 8, &number))
            return false;
        StoreLittleEndian(number, 4, &value->data);
    } else if (p.TakeWord("qword:")) {
        value->type = REG_QWORD;
        if (!p.Hex(1, 16, &number))
            return false;
        StoreLittleEndian(number, 8, &value->data);
    } else if (p.TakeWord("hex:")) {
        value->type = REG_BINARY;
        if (!p.Bytes(&value->data))
            return false;
    } else if (p.TakeWord("hex(")) {
        if (!p.Hex(1, 8, &number) || !p.Take(')') || !p.Take(':'))
            return false;
        value->type = static_cast<std::uint32_t>(number);
        if (!p.Bytes(&value->data))
            return false;
    } else {
        return false;
    }
    return p.AtEnd();
}

} // namespace

namespace {

// The bytes of the key paths EnsureKey would add for `path`: the path and
// each parent up to the first that exists.
std::size_t MissingPathBytes(const Hive& hive, const std::string& path)
{
    const std::string folded = Fold(path);
    std::size_t bytes = 0;
    for (std::size_t end = folded.size(); end != 0 && end != std::string::npos; end = folded.rfind('\\', end - 1)) {
        if (hive.count(folded.substr(0, end)))
            break;
        bytes += end;
    }
    return bytes;
}

} // namespace

ParseResult Parse(const std::string& content, Hive* hive)
{
    hive->clear();
    ParseResult result;
    // Key paths are kept whole for every level, so a hand-written path of
    // 512 long levels stores far more than its line. Stored path bytes stay
    // within a multiple of the text's length; a key beyond that is skipped.
    // (A written file holds every key's path, so it always reads back.)
    const std::size_t pathBudget = kPathBytesPerTextByte * content.size() + kPathBytesSlack;
    std::size_t pathBytes = 0;
    auto skip = [&](std::size_t lineNumber) {
        if (result.skippedLines++ == 0)
            result.firstSkippedLine = lineNumber;
    };
    Key* current = nullptr;
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    std::string line;
    while (pos < content.size()) {
        ++lineNumber;
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        // Indentation and trailing blanks (and a CR line end) are harmless in
        // a file a person edits; they never belong to a name or a value,
        // which are quoted. A blank inside "[...]" does belong to the key's
        // name and is kept.
        size_t first = pos;
        size_t last = end;
        pos = end + 1;
        while (first < last && (content[first] == ' ' || content[first] == '\t'))
            ++first;
        while (last > first && (content[last - 1] == '\r' || content[last - 1] == ' ' || content[last - 1] == '\t'))
            --last;
        if (first == last || content[first] == ';')
            continue;
        line.assign(content, first, last - first);
        if (line[0] == '[') {
            // A key line that cannot be read takes its values with it: they
            // would otherwise land in the key above.
            current = nullptr;
            if (line.size() < 2 || line.back() != ']') {
                skip(lineNumber);
                continue;
            }
            // "[]" holds the values set on the store's root itself.
            std::string path = line.substr(1, line.size() - 2);
            if (!path.empty() && !ValidKeyPath(path)) {
                skip(lineNumber);
                continue;
            }
            const std::size_t cost = MissingPathBytes(*hive, path);
            if (pathBytes + cost > pathBudget) {
                skip(lineNumber);
                continue;
            }
            pathBytes += cost;
            EnsureKey(hive, path);
            current = &(*hive)[Fold(path)];
            continue;
        }
        Value value;
        if (!current) {
            // Values before any key line, or below one that was skipped.
            skip(lineNumber);
            continue;
        }
        if (!ParseValue(line, &value)) {
            skip(lineNumber);
            continue;
        }
        // A name given twice (a hand edit) keeps the later data.
        current->Set(std::move(value));
    }
    return result;
}

namespace {

LSTATUS StatusFromErrno(int error)
{
    if (error == EROFS)
        return ERROR_WRITE_PROTECT;
    if (error == ENOSPC || error == EDQUOT)
        return ERROR_DISK_FULL;
    return (error == EACCES || error == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
}

// ---- One store (one folder) --------------------------------------------------

struct FileIdentity {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    bool operator==(const FileIdentity& o) const
    {
        return present == o.present && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
               && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Where a write lands: the store's file, or, when that is a symbolic link
// (settings kept with a person's dotfiles), the file the links lead to, so
// the link stays. Gives an errno for a loop or an unreadable link.
int WriteTarget(const std::string& file, std::string* target)
{
    constexpr int kMaxLinks = 40; // as the kernel's own path walk
    std::string path = file;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path; // a missing file is created there
            return 0;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), &link[0], link.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) >= link.size())
            return ENAMETOOLONG; // changed while read
        link.resize(static_cast<size_t>(n));
        if (link.empty())
            return ENOENT;
        if (link[0] == '/') {
            path = link;
        } else {
            const size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
        }
    }
    return ELOOP;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

class Store {
public:
    explicit Store(std::string folder) : folder_(std::move(folder)), file_(folder_ + "/" + kFileName) {}

    // Runs `use` on the current contents (no file lock: renames make every
    // version of the file complete). Never changes anything on disk.
    void Read(const std::function<void(const Hive&)>& use)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (int error = Refresh(ReaderGeneration())) {
            NoteUnreadable(error);
            use(Hive());
            return;
        }
        use(hive_);
    }

    // Locked read-modify-write. `change` returns false when it changed nothing
    // (leaving the hive as it was), in which case the file is left alone.
    LSTATUS Modify(const std::function<bool(Hive*)>& change)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (int error = MakeFolders(folder_))
            return StatusFromErrno(error);
        FileDescriptor lock(OpenRegularFile(folder_ + "/" + kLockName, O_RDWR | O_CREAT, 0600));
        if (lock.get() < 0)
            return StatusFromErrno(errno);
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return ERROR_CANTWRITE;
        }
        const std::uint64_t generation = Generation(lock.get());
        if (int error = Refresh(generation)) {
            // Defaults must not replace settings that exist but cannot be read.
            NoteUnreadable(error);
            return StatusFromErrno(error);
        }
        // Changed in place: a settings file of thousands of values is not
        // copied for every value a save writes (most of them unchanged).
        if (!change(&hive_))
            return ERROR_SUCCESS;
        // From here on hive_ is ahead of the file until the write succeeds.
        cached_ = false;
        contentKnown_ = false;
        std::string target;
        if (int error = WriteTarget(file_, &target))
            return StatusFromErrno(error);
        KeptCopy kept;
        if (damage_ != Damage::None) {
            if (int error = KeepDamagedAside(target, &kept)) {
                std::fprintf(stderr,
                             "Registry file %s is damaged and cannot be kept aside (%s); it is left unchanged!\n",
                             Printable(file_).c_str(), std::strerror(error));
                return StatusFromErrno(error);
            }
        }
        std::string text = Serialise(hive_);
        if (int error = WriteFile(target, text)) {
            // The damaged file is still in place: a copy of it is not needed.
            if (kept.linked)
                ::unlink(kept.path.c_str());
            return StatusFromErrno(error);
        }
        if (!kept.path.empty())
            NoteKeptAside(kept.path);
        // Tells every other process's cache that the file changed, also
        // within one tick of the file's time stamp.
        generation_ = generation + 1;
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&generation_);
        if (::pwrite(lock.get(), bytes, sizeof generation_, 0) != static_cast<ssize_t>(sizeof generation_))
            generation_ = kUnknownGeneration;
        content_ = std::move(text);
        contentKnown_ = true;
        damage_ = Damage::None;
        cached_ = Identify(&identity_) == 0;
        return ERROR_SUCCESS;
    }

    std::vector<RegStoreNotice> TakeNotices()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(notices_, {});
    }

private:
    enum class Damage { None, Lines, TooLarge };

    struct KeptCopy {
        std::string path;    // empty: nothing kept
        bool linked = false; // a second name of the damaged file, which stays in place
    };

    int Identify(FileIdentity* id) const
    {
        struct stat st;
        *id = FileIdentity();
        if (::stat(file_.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        id->present = true;
        id->dev = st.st_dev;
        id->ino = st.st_ino;
        id->size = st.st_size;
        id->mtime = st.st_mtim;
        id->ctime = st.st_ctim;
        return 0;
    }

    // The writers' generation count at the start of the lock file; 0 for a
    // lock file no writer has counted in yet.
    static std::uint64_t Generation(int lockFd)
    {
        std::uint64_t generation = 0;
        if (::pread(lockFd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation))
            return 0;
        return generation;
    }

    // The same for a reader, which must not create the lock file: through a
    // descriptor kept open once the file exists.
    std::uint64_t ReaderGeneration()
    {
        if (readerLock_.get() < 0) {
            readerLock_.reset(OpenRegularFile(folder_ + "/" + kLockName, O_RDONLY));
            if (readerLock_.get() < 0)
                return kUnknownGeneration;
        }
        return Generation(readerLock_.get());
    }

    // Brings hive_ up to date with the file; returns an errno when the file
    // exists but cannot be read. A damaged file gives what could be read of
    // it, and damage_ says so. `generation` is the writers' count now.
    int Refresh(std::uint64_t generation)
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        timespec tick{};
        clock_gettime(CLOCK_MONOTONIC, &tick);
        const std::int64_t tickNs = static_cast<std::int64_t>(tick.tv_sec) * 1000000000 + tick.tv_nsec;
        FileIdentity id;
        if (int error = Identify(&id))
            return error;
        // The cache holds while the file's identity and the writers' count
        // are what they were. Every writer of ours counts, so that suffices
        // for them; a file changed by other means (a person's editor) within
        // one time-stamp tick of our look can keep size, time and even inode
        // (a freed inode is reused), so a file younger than kRacySeconds is
        // compared byte for byte again, though not more often than every
        // kRecheckNanoseconds: a settings load and save ask for thousands of
        // values at once.
        if (cached_ && id == identity_ && generation == generation_
            && (!id.present || id.mtime.tv_sec + kRacySeconds < cachedAt_.tv_sec
                || tickNs - verifiedAt_ < kRecheckNanoseconds))
            return 0;
        cachedAt_ = now;
        verifiedAt_ = tickNs;
        generation_ = generation;
        if (!id.present) {
            hive_.clear();
            content_.clear();
            contentKnown_ = true;
            damage_ = Damage::None;
            identity_ = id;
            cached_ = true;
            return 0;
        }
        if (static_cast<std::uint64_t>(id.size) > kMaxFileBytes)
            return UseTooLarge(id);
        std::string content;
        if (int error = ReadWhole(&content))
            return error;
        if (content.size() > kMaxFileBytes)
            return UseTooLarge(id);
        reportedUnreadable_ = false;
        identity_ = id;
        cached_ = true;
        // The same bytes as last time: the same hive, without parsing again
        // (a reader in the racy window, and every writer, land here).
        if (contentKnown_ && content == content_)
            return 0;
        Hive parsed;
        const ParseResult result = Parse(content, &parsed);
        hive_ = std::move(parsed);
        content_ = std::move(content);
        contentKnown_ = true;
        damage_ = result.Whole() ? Damage::None : Damage::Lines;
        if (!result.Whole() && !(reportedDamaged_ == id)) {
            reportedDamaged_ = id;
            Note(RegStoreNotice::Kind::DamagedLines,
                 "Registry file " + Printable(file_) + ": " + std::to_string(result.skippedLines)
                     + (result.skippedLines == 1 ? " line" : " lines") + " cannot be read (the first is line "
                     + std::to_string(result.firstSkippedLine)
                     + "); they are ignored and the other settings are used.");
        }
        return 0;
    }

    int UseTooLarge(const FileIdentity& id)
    {
        reportedUnreadable_ = false;
        hive_.clear();
        content_.clear();
        contentKnown_ = false;
        damage_ = Damage::TooLarge;
        identity_ = id;
        cached_ = true;
        if (!(reportedDamaged_ == id)) {
            reportedDamaged_ = id;
            Note(RegStoreNotice::Kind::TooLarge,
                 "Registry file " + Printable(file_) + " is larger than " + std::to_string(kMaxFileBytes >> 20)
                     + " MB, which no settings are; it is not read and the settings start empty.");
        }
        return 0;
    }

    // Reads the file, at most one byte beyond the size limit.
    int ReadWhole(std::string* content) const
    {
        FileDescriptor fd(OpenRegularFile(file_, O_RDONLY));
        if (fd.get() < 0)
            return errno;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return 0;
            content->append(buf, static_cast<size_t>(n));
            if (content->size() > kMaxFileBytes)
                return 0;
        }
    }

    // Keeps the damaged `target` as "<target>.corrupt-YYYYMMDD-HHMMSS[-n]"
    // beside it, never replacing an earlier copy: a second name for the same
    // file where the filesystem has hard links (the file stays in place until
    // the write replaces it), else the file renamed.
    int KeepDamagedAside(const std::string& target, KeptCopy* kept) const
    {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        const std::string base = target + ".corrupt-" + stamp;
        for (int n = 1; n < 1000; ++n) {
            const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
            // A hard link fails instead of replacing an existing name.
            if (::link(target.c_str(), name.c_str()) == 0) {
                *kept = KeptCopy{name, true};
                return 0;
            }
            if (errno == EEXIST)
                continue;
            if (errno == ENOENT)
                return 0; // gone meanwhile (not under our lock): nothing to keep
            // Filesystems without hard links: rename after checking the name.
            if (::access(name.c_str(), F_OK) == 0)
                continue;
            if (::rename(target.c_str(), name.c_str()) != 0)
                return errno;
            SyncFolder(FolderOf(target));
            *kept = KeptCopy{name, false};
            return 0;
        }
        return EEXIST;
    }

    int WriteFile(const std::string& target, const std::string& text) const
    {
        const std::string temp = target + ".tmp";
        // A file that is there keeps its permissions (a person's dotfile may
        // be readable by others on purpose); a new one is the user's alone.
        struct stat existing {};
        const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0)
            return errno;
        if ((keepMode && ::fchmod(fd.get(), existing.st_mode & 0777) != 0) || !WriteAll(fd.get(), text)
            || ::fsync(fd.get()) != 0) {
            int error = errno;
            ::unlink(temp.c_str());
            return error ? error : EIO;
        }
        if (::close(fd.release()) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
            int error = errno;
            ::unlink(temp.c_str());
            return error;
        }
        SyncFolder(FolderOf(target));
        return 0;
    }

    void Note(RegStoreNotice::Kind kind, const std::string& text)
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        notices_.push_back(RegStoreNotice{kind, text});
    }

    void NoteUnreadable(int error)
    {
        if (reportedUnreadable_)
            return;
        reportedUnreadable_ = true;
        Note(RegStoreNotice::Kind::Unreadable, "Registry file " + Printable(file_) + " cannot be read ("
                                                   + FileErrorText(error)
                                                   + "); the default settings are used and the file is left as it is.");
    }

    void NoteKeptAside(const std::string& copy)
    {
        Note(RegStoreNotice::Kind::KeptAside,
             "Registry file " + Printable(file_) + " was damaged; the whole of it is kept as " + Printable(copy)
                 + (damage_ == Damage::TooLarge ? " and the settings start empty."
                                                : " and the settings that could be read stay in use."));
    }

    std::mutex mutex_;
    const std::string folder_;
    const std::string file_;
    bool cached_ = false;
    FileIdentity identity_;
    timespec cachedAt_{};
    std::int64_t verifiedAt_ = 0;                   // monotonic nanoseconds of the last look at the file
    std::uint64_t generation_ = kUnknownGeneration; // the writers' count the cache is from
    FileDescriptor readerLock_;
    Hive hive_;
    // The text hive_ was parsed from or written as, when contentKnown_.
    std::string content_;
    bool contentKnown_ = false;
    Damage damage_ = Damage::None;
    FileIdentity reportedDamaged_;
    bool reportedUnreadable_ = false;
    std::vector<RegStoreNotice> notices_;
};

Store& StoreFor(const std::string& folder)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Store>> stores;
    std::lock_guard<std::mutex> guard(mutex);
    auto& store = stores[folder];
    if (!store)
        store = std::make_unique<Store>(folder);
    return *store;
}
} // namespace

void ReadStore(const std::string& folder, const std::function<void(const Hive&)>& use) { StoreFor(folder).Read(use); }

LSTATUS ModifyStore(const std::string& folder, const std::function<bool(Hive*)>& change)
{
    return StoreFor(folder).Modify(change);
}

std::vector<RegStoreNotice> TakeStoreNotices(const std::string& folder) { return StoreFor(folder).TakeNotices(); }

} // namespace registry_file

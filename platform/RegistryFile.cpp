#include "platform/RegistryFile.h"

#include "platform/Folders.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>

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
const char kTempName[] = "registry.txt.tmp";

// A file modified this close (seconds) to the moment it was read may change
// again without its time stamp changing.
constexpr time_t kRacySeconds = 2;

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
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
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
    auto unit = [&](size_t i) {
        return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    };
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
    std::string folded = Fold(name);
    for (const Value& v : values) {
        if (Fold(v.name) == folded)
            return &v;
    }
    return nullptr;
}

bool KeyExists(const Hive& hive, const std::string& path)
{
    return path.empty() || hive.count(Fold(path)) != 0;
}

// Adds the key and every missing parent; returns whether anything was added.
bool EnsureKey(Hive* hive, const std::string& path)
{
    bool added = false;
    size_t pos = 0;
    while (!path.empty()) {
        size_t next = path.find('\\', pos);
        std::string prefix = next == std::string::npos ? path : path.substr(0, next);
        std::string folded = Fold(prefix);
        if (!hive->count(folded)) {
            (*hive)[folded].path = prefix;
            added = true;
        }
        if (next == std::string::npos)
            break;
        pos = next + 1;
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
        case '\\':
            *out += "\\\\";
            break;
        case '"':
            *out += "\\\"";
            break;
        case '\n':
            *out += "\\n";
            break;
        case '\r':
            *out += "\\r";
            break;
        case '\t':
            *out += "\\t";
            break;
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
        for (const Value& v : key.values) {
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
                std::snprintf(buf, sizeof buf, "dword:%08llx",
                    static_cast<unsigned long long>(LittleEndian(v.data)));
                out += buf;
            } else if (v.type == REG_QWORD && v.data.size() == 8) {
                std::snprintf(buf, sizeof buf, "qword:%016llx",
                    static_cast<unsigned long long>(LittleEndian(v.data)));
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
    explicit Parser(const std::string& line)
        : s_(line)
    {
    }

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
            case '\\':
                out->push_back('\\');
                break;
            case '"':
                out->push_back('"');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'x': {
                std::uint64_t v;
                if (!Hex(2, 2, &v) || v >= 0x80)
                    return false;
                out->push_back(static_cast<char>(v));
                break;
            }
            default:
                return false;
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
            v = v * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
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

bool ValidValueName(const std::string& name)
{
    return IsValidUtf8(name) && name.find('\0') == std::string::npos;
}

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

bool Parse(const std::string& content, Hive* hive)
{
    hive->clear();
    Key* current = nullptr;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        // Indentation and trailing blanks (and a CR line end) are harmless in
        // a file a person edits; they never belong to a name or a value,
        // which are quoted. A blank inside "[...]" does belong to the key's
        // name and is kept.
        const size_t first = line.find_first_not_of(" \t");
        line.erase(0, first == std::string::npos ? line.size() : first);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.size() < 2 || line.back() != ']')
                return false;
            // "[]" holds the values set on the store's root itself.
            std::string path = line.substr(1, line.size() - 2);
            if (!path.empty() && !ValidKeyPath(path))
                return false;
            EnsureKey(hive, path);
            current = &(*hive)[Fold(path)];
            continue;
        }
        Value value;
        if (!current || !ParseValue(line, &value))
            return false;
        // A name given twice (a hand edit) keeps the later data.
        if (Value* existing = current->Find(value.name)) {
            existing->type = value.type;
            existing->data = std::move(value.data);
        } else {
            current->values.push_back(std::move(value));
        }
    }
    return true;
}

namespace {

LSTATUS StatusFromErrno(int error)
{
    return (error == EACCES || error == EPERM || error == EROFS) ? ERROR_ACCESS_DENIED
                                                                 : ERROR_CANTWRITE;
}

// ---- One store (one folder) --------------------------------------------------

struct FileIdentity {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime {};
    timespec ctime {};

    bool operator==(const FileIdentity& o) const
    {
        return present == o.present && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : fd_(fd)
    {
    }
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

class Store {
public:
    explicit Store(std::string folder)
        : folder_(std::move(folder))
        , file_(folder_ + "/" + kFileName)
    {
    }

    // Runs `use` on the current contents (no file lock: renames make every
    // version of the file complete).
    void Read(const std::function<void(const Hive&)>& use)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (Refresh(false) != 0) {
            use(Hive());
            return;
        }
        use(hive_);
    }

    // Locked read-modify-write. `change` returns false when it changed nothing,
    // in which case the file is left alone; it may set *status to refuse.
    LSTATUS Modify(const std::function<bool(Hive*)>& change)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (int error = MakeFolders(folder_))
            return StatusFromErrno(error);
        FileDescriptor lock(::open((folder_ + "/" + kLockName).c_str(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock.get() < 0)
            return StatusFromErrno(errno);
        while (::flock(lock.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return ERROR_CANTWRITE;
        }
        if (int error = Refresh(true))
            return StatusFromErrno(error);
        Hive updated = hive_;
        if (!change(&updated))
            return ERROR_SUCCESS;
        if (int error = WriteFile(updated)) {
            cached_ = false;
            return StatusFromErrno(error);
        }
        hive_ = std::move(updated);
        cached_ = Identify(&identity_) == 0;
        return ERROR_SUCCESS;
    }

private:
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

    // Brings hive_ up to date with the file; returns an errno when the file
    // exists but cannot be read. A damaged file is moved aside when the caller
    // holds the file lock (`locked`), or as soon as the lock can be had.
    int Refresh(bool locked)
    {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        FileIdentity id;
        if (int error = Identify(&id))
            return error;
        // Writers always work from the file itself. Readers trust the cache
        // only for a file whose time stamp is well before the moment it was
        // read: a file rewritten within one time-stamp tick can look the
        // same by size, time and even inode (a freed inode is reused).
        if (!locked && cached_ && id == identity_
            && (!id.present || id.mtime.tv_sec + kRacySeconds < cachedAt_.tv_sec))
            return 0;
        cachedAt_ = now;
        if (!id.present) {
            hive_.clear();
            identity_ = id;
            cached_ = true;
            return 0;
        }
        std::string content;
        if (int error = ReadWhole(&content))
            return error;
        Hive parsed;
        if (Parse(content, &parsed)) {
            hive_ = std::move(parsed);
            identity_ = id;
            cached_ = true;
            return 0;
        }
        if (!locked)
            return MoveDamagedAsideLocked(id);
        MoveDamagedAside();
        hive_.clear();
        cached_ = Identify(&identity_) == 0;
        return 0;
    }

    int ReadWhole(std::string* content) const
    {
        FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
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
        }
    }

    // Called on a read that found a damaged file: takes the file lock, and if
    // the file is still the damaged one, moves it aside. When the lock cannot
    // be had (read-only folder) the damaged file stays and reads see an empty
    // store; the log line is written once per damaged file.
    int MoveDamagedAsideLocked(const FileIdentity& damaged)
    {
        FileDescriptor lock(::open((folder_ + "/" + kLockName).c_str(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX) == 0) {
            FileIdentity now;
            if (Identify(&now) == 0 && now == damaged) {
                MoveDamagedAside();
                hive_.clear();
                cached_ = Identify(&identity_) == 0;
                return 0;
            }
            // A writer replaced the file meanwhile: read what is there now.
            cached_ = false;
            return Refresh(true);
        }
        if (!(reportedDamaged_ == damaged)) {
            std::fprintf(stderr, "Registry file %s cannot be parsed and cannot be moved aside; using an empty store!\n",
                file_.c_str());
            reportedDamaged_ = damaged;
        }
        hive_.clear();
        identity_ = damaged;
        cached_ = true;
        return 0;
    }

    // Renames the damaged file to "registry.txt.corrupt-YYYYMMDD-HHMMSS[-n]",
    // never replacing an earlier one.
    void MoveDamagedAside()
    {
        char stamp[32];
        std::time_t now = std::time(nullptr);
        std::tm tm {};
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
        std::string base = file_ + ".corrupt-" + stamp;
        for (int n = 1; n < 1000; ++n) {
            std::string target = n == 1 ? base : base + "-" + std::to_string(n);
            // A hard link fails instead of replacing an existing name.
            if (::link(file_.c_str(), target.c_str()) == 0) {
                ::unlink(file_.c_str());
                SyncFolder();
                std::fprintf(stderr, "Registry file %s could not be parsed; moved it to %s and started empty!\n",
                    file_.c_str(), target.c_str());
                return;
            }
            if (errno == EEXIST)
                continue;
            // Filesystems without hard links: rename after checking the name.
            if (::access(target.c_str(), F_OK) != 0 && ::rename(file_.c_str(), target.c_str()) == 0) {
                SyncFolder();
                std::fprintf(stderr, "Registry file %s could not be parsed; moved it to %s and started empty!\n",
                    file_.c_str(), target.c_str());
                return;
            }
            if (errno != EEXIST && ::access(target.c_str(), F_OK) != 0)
                break;
        }
        std::fprintf(stderr, "Registry file %s could not be parsed nor moved aside; using an empty store!\n",
            file_.c_str());
    }

    void SyncFolder() const
    {
        FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            ::fsync(dir.get());
    }

    int WriteFile(const Hive& hive) const
    {
        std::string temp = folder_ + "/" + kTempName;
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return errno;
        if (!WriteAll(fd.get(), Serialise(hive)) || ::fsync(fd.get()) != 0) {
            int error = errno;
            ::unlink(temp.c_str());
            return error ? error : EIO;
        }
        if (::close(fd.release()) != 0 || ::rename(temp.c_str(), file_.c_str()) != 0) {
            int error = errno;
            ::unlink(temp.c_str());
            return error;
        }
        SyncFolder();
        return 0;
    }

    std::mutex mutex_;
    const std::string folder_;
    const std::string file_;
    bool cached_ = false;
    FileIdentity identity_;
    timespec cachedAt_ {};
    FileIdentity reportedDamaged_;
    Hive hive_;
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

void ReadStore(const std::string& folder, const std::function<void(const Hive&)>& use)
{
    StoreFor(folder).Read(use);
}

LSTATUS ModifyStore(const std::string& folder, const std::function<bool(Hive*)>& change)
{
    return StoreFor(folder).Modify(change);
}

} // namespace registry_file

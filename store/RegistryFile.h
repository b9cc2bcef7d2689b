#pragma once

// The registry store's file: the text format of one user's keys and values
// (parsing and writing), and the store that keeps it on disk, with locking,
// atomic replacement and damaged files moved aside. store/Registry.cpp
// builds the Win32-style calls on top of this; nothing else should use it.

#include "store/Registry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace registry_file {

// Key and value names compare case-insensitively for ASCII letters only.
std::string Fold(const std::string& name);

struct Value {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

// A key's values in the order first written, found by folded name in
// constant time (a hand-edited file may hold tens of thousands).
class Key {
public:
    std::string path; // as first created, components joined by backslashes

    const std::vector<Value>& Values() const { return values_; }
    Value* Find(const std::string& name);
    const Value* Find(const std::string& name) const;
    // Adds the value, or replaces the type and data of the one with its name
    // (keeping that one's name and place); false when nothing changed.
    bool Set(Value value);
    // False when there is no value of that name.
    bool Erase(const std::string& name);

private:
    std::vector<Value> values_;
    std::unordered_map<std::string, std::size_t> index_; // folded name -> position
};

// Keys by folded path. The root key "" always exists implicitly.
using Hive = std::map<std::string, Key>;

bool KeyExists(const Hive& hive, const std::string& path);

// Adds the key and every missing parent; returns whether anything was added.
bool EnsureKey(Hive* hive, const std::string& path);

// UTF-8 text to REG_SZ bytes (UTF-16LE plus a NUL); false on malformed UTF-8.
bool Utf8ToRegText(const std::string& text, std::vector<std::uint8_t>* out);

// REG_SZ bytes to UTF-8 when they are exactly one well-formed, NUL-terminated
// UTF-16 string (an embedded NUL counts as not well-formed).
bool RegTextToUtf8(const std::vector<std::uint8_t>& data, std::string* out);

// Key paths: non-empty components free of control characters, valid UTF-8,
// within the registry's limits of 255 characters a component and 512 levels.
bool ValidKeyPath(const std::string& path);
bool ValidValueName(const std::string& name);

// Largest settings file read, bytes. A larger one is treated as damaged:
// no person writes that much, and reading it would cost every start.
constexpr std::uint64_t kMaxFileBytes = 4u << 20;

struct ParseResult {
    std::size_t skippedLines = 0;     // lines that could not be read
    std::size_t firstSkippedLine = 0; // 1-based, 0 when none was skipped
    bool Whole() const { return skippedLines == 0; }
};

// The whole file's text for a hive, and back. Parse keeps every line it can
// read and skips the others (the values below a key line that cannot be read
// are skipped with it). Its time and memory are linear in the text's length.
std::string Serialise(const Hive& hive);
ParseResult Parse(const std::string& content, Hive* hive);

// The store kept in `folder`, shared by every handle of this process.
// ReadStore runs `use` on the current contents (no file lock: renames make
// every version of the file complete); reading never changes anything on
// disk, whatever state the file is in. ModifyStore is one locked
// read-modify-write; `change` returns false when it changed nothing (it must
// then leave the hive as it was), in which case the file is left alone. The first write over a damaged file keeps the
// whole file aside as "registry.txt.corrupt-<time>" before it replaces it.
void ReadStore(const std::string& folder, const std::function<void(const Hive&)>& use);
LSTATUS ModifyStore(const std::string& folder, const std::function<bool(Hive*)>& change);

// What this process found wrong with the store's file and has not handed out
// yet (each was also written once to standard error); see RegTakeStoreNotices.
std::vector<RegStoreNotice> TakeStoreNotices(const std::string& folder);

} // namespace registry_file

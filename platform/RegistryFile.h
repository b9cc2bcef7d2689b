#pragma once

// The registry store's file: the text format of one user's keys and values
// (parsing and writing), and the store that keeps it on disk, with locking,
// atomic replacement and damaged files moved aside. platform/Registry.cpp
// builds the Win32-style calls on top of this; nothing else should use it.

#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace registry_file {

// Key and value names compare case-insensitively for ASCII letters only.
std::string Fold(const std::string& name);

struct Value {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

struct Key {
    std::string path; // as first created, components joined by backslashes
    std::vector<Value> values;

    Value* Find(const std::string& name)
    {
        return const_cast<Value*>(static_cast<const Key*>(this)->Find(name));
    }
    const Value* Find(const std::string& name) const;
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

// The whole file's text for a hive, and back. Parse gives false for a file
// that is damaged (then *hive holds whatever was read so far).
std::string Serialise(const Hive& hive);
bool Parse(const std::string& content, Hive* hive);

// The store kept in `folder`, shared by every handle of this process.
// ReadStore runs `use` on the current contents (no file lock: renames make
// every version of the file complete). ModifyStore is one locked
// read-modify-write; `change` returns false when it changed nothing, in which
// case the file is left alone.
void ReadStore(const std::string& folder, const std::function<void(const Hive&)>& use);
LSTATUS ModifyStore(const std::string& folder, const std::function<bool(Hive*)>& change);

} // namespace registry_file

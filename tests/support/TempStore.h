#pragma once

// A registry store in a fresh temporary folder: the real store file, private
// to one test (or one case of a table), removed afterwards.
//
//     CTempStore store("settings");
//     CSettings settings(store.Hive());

#include "store/Registry.h"
#include "support/TempFolder.h"

#include <string>

namespace lumora_test {

class CTempStore {
public:
    explicit CTempStore(const std::string& prefix = "store") : folder(prefix), hive(RegOpenStoreAt(folder.Path())) {}

    // The root handle of the store; valid as long as this object lives.
    HKEY Hive() const { return hive.get(); }
    // The folder holding the store file ("registry.txt").
    const std::string& Path() const { return folder.Path(); }

private:
    CTempFolder folder; // declared first: outlives the handle
    UniqueHKEY hive;
};

} // namespace lumora_test

// The settings file as a user may leave it: any text must either parse or be
// refused, and whatever parses must survive being written and read back
// unchanged (the store rewrites the file on every change).

#include "FuzzCheck.h"
#include "platform/RegistryFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace registry_file;

namespace {

bool SameHive(const Hive& a, const Hive& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.path != j->second.path)
            return false;
        const auto& va = i->second.values;
        const auto& vb = j->second.values;
        if (va.size() != vb.size())
            return false;
        for (size_t k = 0; k < va.size(); ++k) {
            if (va[k].name != vb[k].name || va[k].type != vb[k].type || va[k].data != vb[k].data)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    Hive hive;
    if (!Parse(content, &hive))
        return 0;
    for (const auto& entry : hive) {
        FUZZ_CHECK(entry.first == Fold(entry.second.path));
        FUZZ_CHECK(entry.second.path.empty() || ValidKeyPath(entry.second.path));
        for (const Value& v : entry.second.values)
            FUZZ_CHECK(ValidValueName(v.name));
    }
    const std::string written = Serialise(hive);
    Hive again;
    FUZZ_CHECK(Parse(written, &again));
    FUZZ_CHECK(SameHive(hive, again));
    FUZZ_CHECK(Serialise(again) == written);
    return 0;
}

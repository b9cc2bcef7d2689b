// The settings file as a user may leave it: any text parses, keeping the
// lines it can read, within memory linear in its length; and whatever was
// kept must survive being written and read back whole and unchanged (the
// store rewrites the file on every change).

#include "FuzzCheck.h"
#include "store/RegistryFile.h"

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
        const auto& va = i->second.Values();
        const auto& vb = j->second.Values();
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
    const ParseResult result = Parse(content, &hive);
    FUZZ_CHECK(result.Whole() == (result.firstSkippedLine == 0));
    std::size_t pathBytes = 0;
    for (const auto& entry : hive) {
        pathBytes += entry.second.path.size();
        FUZZ_CHECK(entry.first == Fold(entry.second.path));
        FUZZ_CHECK(entry.second.path.empty() || ValidKeyPath(entry.second.path));
        for (const Value& v : entry.second.Values()) {
            FUZZ_CHECK(ValidValueName(v.name));
            FUZZ_CHECK(entry.second.Find(v.name) == &v);
        }
    }
    // Key paths, kept whole for every level, stay linear in the text.
    FUZZ_CHECK(pathBytes <= 8 * size + (1u << 20));
    const std::string written = Serialise(hive);
    Hive again;
    FUZZ_CHECK(Parse(written, &again).Whole());
    FUZZ_CHECK(SameHive(hive, again));
    FUZZ_CHECK(Serialise(again) == written);
    return 0;
}

#pragma once

// A fresh folder under $LUMORA_TEST_TMP (or /tmp) that is removed with
// everything in it when the object goes.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumora_test {

class CTempFolder {
public:
    CTempFolder()
    {
        const char* base = std::getenv("LUMORA_TEST_TMP");
        std::filesystem::path root = base && *base ? base : "/tmp";
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        std::string pattern = (root / "lumora-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            path = buffer.data();
    }
    ~CTempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

} // namespace lumora_test

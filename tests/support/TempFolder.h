#pragma once

// A fresh folder under $LUMORA_TEST_TMP (or /tmp) that is removed with
// everything in it when the object goes. The name starts with `prefix`, so a
// folder left by a crashed test tells which test made it.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lumora_test {

class CTempFolder {
public:
    // Throws std::runtime_error when no folder can be made, so the test fails
    // instead of writing somewhere unexpected.
    explicit CTempFolder(const std::string& prefix = "lumora")
    {
        const char* base = std::getenv("LUMORA_TEST_TMP");
        std::filesystem::path root = base && *base ? base : "/tmp";
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        std::string pattern = (root / (prefix + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
            throw std::runtime_error("cannot create a temporary folder in " + root.string());
        path = buffer.data();
    }
    ~CTempFolder()
    {
        std::error_code ignored;
        // A test may have made the folder read-only; give it back first.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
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

#include "store/Registry.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using lumora_test::CTempFolder;
using lumora_test::CTempStore;
using Bytes = std::vector<std::uint8_t>;

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary);
    out << text;
}

Bytes Utf16(const std::u16string& text)
{
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

Bytes Query(HKEY key, const std::string& name, std::uint32_t* type)
{
    std::uint32_t size = 0;
    if (RegQueryValueEx(key, name, type, nullptr, &size) != ERROR_SUCCESS)
        return {};
    Bytes data(size);
    EXPECT_EQ(RegQueryValueEx(key, name, type, data.data(), &size), ERROR_SUCCESS);
    return data;
}

// A key path of `levels` one-letter components.
std::string Deep(int levels)
{
    std::string path = "k";
    for (int i = 1; i < levels; ++i)
        path += "\\k";
    return path;
}

std::vector<fs::path> CorruptCopies(const std::string& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("registry.txt.corrupt-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

class RegistryTest : public ::testing::Test {
protected:
    HKEY Create(const std::string& path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(store_.Hive(), path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    CTempStore store_{"registry"};
};

TEST_F(RegistryTest, KeysOpenOnlyWhenPresentAndNamesIgnoreCase)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    std::uint32_t disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(store_.Hive(), "SOFTWARE\\Lumora\\Display1", 0, KEY_ALL_ACCESS, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);

    // Parents exist too, under any spelling; the first spelling is kept.
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "software\\LUMORA", 0, KEY_READ, &key), ERROR_SUCCESS);
    UniqueHKEY parent(key);
    ASSERT_EQ(RegCreateKeyEx(parent.get(), "display1", 0, KEY_ALL_ACCESS, &key, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora\\Display2", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(ReadText(fs::path(store_.Path()) / "registry.txt").find("[SOFTWARE\\Lumora\\Display1]"),
              std::string::npos);

    for (const std::string& bad : {std::string("\\Lead"), std::string("Trail\\"), std::string("Two\\\\Slashes"),
                                   std::string("Bad\nName"), std::string(256, 'k'), Deep(513)}) {
        EXPECT_EQ(RegCreateKeyEx(store_.Hive(), bad, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_INVALID_PARAMETER)
            << bad.substr(0, 20);
    }
    // The limits count characters and levels of the whole path.
    std::string longest;
    for (int i = 0; i < 255; ++i)
        longest += "\xc3\xa9"; // 255 characters in 510 bytes
    ASSERT_EQ(RegCreateKeyEx(store_.Hive(), longest, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyEx(store_.Hive(), Deep(511), 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    UniqueHKEY deep(key);
    EXPECT_EQ(RegCreateKeyEx(deep.get(), "k", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegCreateKeyEx(deep.get(), "k\\k", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_INVALID_PARAMETER);
}

// Values set on the store's root itself come back through the file, beside
// the keys' values.
TEST_F(RegistryTest, ValuesAtTheRootSurviveTheFile)
{
    ASSERT_EQ(RegSetDword(store_.Hive(), "AtRoot", 2), ERROR_SUCCESS);
    UniqueHKEY key(Create("SOFTWARE\\Lumora"));
    ASSERT_EQ(RegSetDword(key.get(), "Kept", 1), ERROR_SUCCESS);

    CTempFolder other("registry");
    fs::copy_file(fs::path(store_.Path()) / "registry.txt", fs::path(other.Path()) / "registry.txt");
    UniqueHKEY otherRoot(RegOpenStoreAt(other.Path()));
    std::uint32_t value = 0;
    EXPECT_EQ(RegGetDword(otherRoot.get(), "AtRoot", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyEx(otherRoot.get(), "SOFTWARE\\Lumora", 0, KEY_READ, &reopened), ERROR_SUCCESS);
    UniqueHKEY guard(reopened);
    EXPECT_EQ(RegGetDword(reopened, "Kept", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(CorruptCopies(other.Path()).empty());
}

// Every layout comes back byte for byte, through the file (read by a second
// store that has never seen the values).
TEST_F(RegistryTest, ValuesKeepTypeAndBytesThroughTheFile)
{
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes data;
    };
    Bytes odd = Utf16(u"abc");
    odd.pop_back();
    Bytes embeddedNul = Utf16(u"a");
    embeddedNul.insert(embeddedNul.end(), {'b', 0, 0, 0});
    const Case cases[] = {
        {"Images", REG_SZ, Utf16(u"/opt/lumora/images")},
        {"Quotes", REG_SZ, Utf16(u"say \"hi\" \\ back\nslash\ttab\x01")},
        {"Unicode", REG_SZ, Utf16(u"Z\u00fcrich \u6771\u4eac \U0001F30D")},
        {"EmptyText", REG_SZ, Utf16(u"")},
        {"OddLength", REG_SZ, odd},
        {"NoNul", REG_SZ, Bytes{'a', 0, 'b', 0}},
        {"EmbeddedNul", REG_SZ, embeddedNul},
        {"LoneSurrogate", REG_SZ, Bytes{0x00, 0xD8, 'a', 0, 0, 0}},
        {"Expand", REG_EXPAND_SZ, Utf16(u"$HOME/x")},
        {"UpdateFreq", REG_DWORD, Bytes{0xE0, 0x93, 0x04, 0x00}},
        {"MinusOne", REG_DWORD, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"ShortDword", REG_DWORD, Bytes{1, 2, 3}},
        {"CloudsLastUpdated", REG_QWORD, Bytes{1, 2, 3, 4, 5, 6, 7, 0x81}},
        {"Blob", REG_BINARY, Bytes{0, 0xFF, 0x10}},
        {"EmptyBlob", REG_BINARY, Bytes{}},
        {"MultiSz", 7, Utf16(u"a")},
        {"", REG_SZ, Utf16(u"unnamed")},
    };
    UniqueHKEY key(Create("SOFTWARE\\Lumora"));
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueEx(key.get(), c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())),
                  ERROR_SUCCESS)
            << c.name;
    }

    CTempFolder other("registry");
    fs::copy_file(fs::path(store_.Path()) / "registry.txt", fs::path(other.Path()) / "registry.txt");
    UniqueHKEY otherRoot(RegOpenStoreAt(other.Path()));
    HKEY reopened = nullptr;
    ASSERT_EQ(RegOpenKeyEx(otherRoot.get(), "Software\\lumora", 0, KEY_READ, &reopened), ERROR_SUCCESS);
    UniqueHKEY guard(reopened);
    for (const Case& c : cases) {
        std::uint32_t type = 99;
        EXPECT_EQ(Query(reopened, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // Enumeration keeps the order of first writing.
    std::string name;
    ASSERT_EQ(RegEnumValue(reopened, 0, &name, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, "Images");
    EXPECT_EQ(RegEnumValue(reopened, std::size(cases), &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    const std::string text = ReadText(fs::path(store_.Path()) / "registry.txt");
    for (const char* line : {"\"Images\"=\"/opt/lumora/images\"\n", "\"UpdateFreq\"=dword:000493e0\n",
                             "\"CloudsLastUpdated\"=qword:8107060504030201\n", "\"Expand\"=expand:\"$HOME/x\"\n",
                             "\"OddLength\"=hex(1):61,00,62,00,63,00,00\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
}

TEST_F(RegistryTest, QueryReportsSizeTypeAndShortBuffers)
{
    UniqueHKEY key(Create("K"));
    ASSERT_EQ(RegSetString(key.get(), "MonitorName", "Default"), ERROR_SUCCESS);
    std::uint32_t type = 0, size = 0;
    EXPECT_EQ(RegQueryValueEx(key.get(), "monitorname", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 16u); // seven UTF-16 units and the NUL

    std::uint8_t small[4];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueEx(key.get(), "MonitorName", &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(RegQueryValueEx(key.get(), "Missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Rewriting under another spelling replaces the value and keeps its name.
    ASSERT_EQ(RegSetDword(key.get(), "MONITORNAME", 7), ERROR_SUCCESS);
    std::string name;
    ASSERT_EQ(RegEnumValue(key.get(), 0, &name, &type, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, "MonitorName");
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(RegEnumValue(key.get(), 1, &name, &type, nullptr), ERROR_NO_MORE_ITEMS);
    std::string text;
    EXPECT_EQ(RegGetString(key.get(), "MonitorName", &text), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(RegDeleteValue(key.get(), "monitorNAME"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key.get(), "MonitorName"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ReadHandlesRefuseChanges)
{
    RegCloseKey(Create("K"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "K", 0, KEY_READ, &key), ERROR_SUCCESS);
    UniqueHKEY guard(key);
    EXPECT_EQ(RegSetDword(key, "X", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(key, "X"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, HandWrittenFileIsRead)
{
    WriteText(fs::path(store_.Path()) / "registry.txt", "; comment\r\n"
                                                        "[Control Panel\\Desktop]\r\n"
                                                        "\"TileWallpaper\"=\"1\"\r\n"
                                                        "\r\n"
                                                        "[SOFTWARE\\Lumora]\n"
                                                        "\"Stretched\"=dword:1\n"
                                                        "\"Path\"=\"C:\\\\x \\\"q\\\"\"\n"
                                                        "\"Stretched\"=dword:2\n");
    std::string text;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "control panel\\desktop", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(key, "TileWallpaper", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "1");
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key, "Stretched", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u); // a repeated name keeps the later line
    EXPECT_EQ(RegGetString(key, "Path", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "C:\\x \"q\"");
    RegCloseKey(key);
    EXPECT_TRUE(CorruptCopies(store_.Path()).empty());
}

// A person's spacing is no damage: indentation, blanks around "=" and at the
// line's end are read past. Blanks inside a value or a key's brackets are
// not spacing (a key name may hold blanks), so those stay as they are.
TEST_F(RegistryTest, HarmlessBlanksInAHandEditedFileAreRead)
{
    const fs::path file = fs::path(store_.Path()) / "registry.txt";
    WriteText(file, "  ; indented comment\n"
                    "\t[SOFTWARE\\Lumora]  \n"
                    "    \"Stretched\" = dword:00000001 \n"
                    "\t\"Path\"\t=\t\"a b \"\t\n"
                    "  @ =hex:01,02\r\n"
                    " \t \n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_SUCCESS);
    UniqueHKEY guard(key);
    std::uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key, "Stretched", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    std::string text;
    EXPECT_EQ(RegGetString(key, "Path", &text), ERROR_SUCCESS);
    EXPECT_EQ(text, "a b "); // blanks inside the quotes are the value's own
    std::uint32_t type = REG_NONE;
    EXPECT_EQ(Query(key, "", &type), (Bytes{1, 2}));
    EXPECT_TRUE(CorruptCopies(store_.Path()).empty());

    WriteText(file, "[ SOFTWARE\\Lumora ]\n\"A\"=dword:1\n");
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), " SOFTWARE\\Lumora ", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // Blanks inside a number or a byte list could hide a lost digit or byte:
    // such a line is skipped.
    for (const char* value : {"dword: 1", "dword:00 01", "hex:01, 02", "hex (3):01", "expand: \"x\""}) {
        WriteText(file, std::string("[K]\n\"A\"=") + value + "\n");
        testing::internal::CaptureStderr();
        ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "K", 0, KEY_READ, &key), ERROR_SUCCESS) << value;
        EXPECT_EQ(RegQueryValueEx(key, "A", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND) << value;
        RegCloseKey(key);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("line 2"), std::string::npos) << value;
    }
}

TEST(RegistryCurrentUser, FollowsXdgConfigHome)
{
    CTempFolder folder("registry");
    lumora_test::CScopedEnv env;
    env.Set("XDG_CONFIG_HOME", folder.Path());
    EXPECT_EQ(RegDefaultStoreFolder(), folder.Path() + "/lumora");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetDword(key, "Multiple", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(HKEY_CURRENT_USER); // ignored for the predefined root
    EXPECT_NE(ReadText(folder.Path() + "/lumora/registry.txt").find("\"Multiple\"=dword:00000001"), std::string::npos);
}

// Everything in the store's folder by name, with each file's bytes and
// inode: what reading must leave exactly as it was.
std::map<std::string, std::pair<std::string, ino_t>> FolderState(const std::string& folder)
{
    std::map<std::string, std::pair<std::string, ino_t>> state;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        state[entry.path().filename().string()] = {ReadText(entry.path()), st.st_ino};
    }
    return state;
}

std::vector<RegStoreNotice::Kind> NoticeKinds(HKEY hive)
{
    std::vector<RegStoreNotice::Kind> kinds;
    for (const RegStoreNotice& notice : RegTakeStoreNotices(hive))
        kinds.push_back(notice.kind);
    return kinds;
}

// One damaged line costs that line (and the values below a key line that
// cannot be read), never the rest. Reading changes nothing on disk and says
// so once; the first change keeps the whole damaged file aside, under a new
// name each time, and writes what was read plus the change.
TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheFileIsKeptAsideOnTheFirstChange)
{
    const fs::path file = fs::path(store_.Path()) / "registry.txt";
    const std::string good = "[SOFTWARE\\Lumora]\n\"Keep\"=dword:7\n";
    struct Case {
        const char* what;
        std::string damage;
        size_t skipped; // lines
    };
    // Beyond the key limits too: a deep path would otherwise cost memory by
    // the square of its length.
    const Case cases[] = {
        {"a number that is not one", "\"A\"=dword:zz\n", 1},
        {"an unterminated text", "\"A\"=\"unterminated\n", 1},
        {"a value name no call can write (an embedded NUL)", "\"a\\x00b\"=dword:1\n", 1},
        {"a line that is nothing", "garbage\n", 1},
        {"a key too deep, with its value", "[" + Deep(513) + "]\n\"A\"=dword:1\n", 2},
        {"a key name too long", "[SOFTWARE\\" + std::string(256, 'k') + "]\n", 1},
        {"an unclosed key line, with its value", "[SOFTWARE\\Other\n\"A\"=dword:1\n", 2},
        {"values before any key", "", 1},
    };
    size_t copies = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            c.damage.empty() ? "\"orphan\"=dword:1\n" + good : good + c.damage + "[Later]\n\"B\"=dword:2\n";
        WriteText(file, text);
        const auto before = FolderState(store_.Path());
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_SUCCESS);
        UniqueHKEY lumora(key);
        std::uint32_t value = 0;
        EXPECT_EQ(RegGetDword(key, "Keep", &value), ERROR_SUCCESS);
        EXPECT_EQ(value, 7u);
        EXPECT_EQ(RegGetDword(key, "A", &value), ERROR_FILE_NOT_FOUND);
        if (!c.damage.empty()) {
            ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "Later", 0, KEY_READ, &key), ERROR_SUCCESS);
            EXPECT_EQ(RegGetDword(key, "B", &value), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(std::to_string(c.skipped) + (c.skipped == 1 ? " line " : " lines ")), std::string::npos)
            << log;
        EXPECT_EQ(FolderState(store_.Path()), before) << "reading changed the folder";
        EXPECT_EQ(NoticeKinds(store_.Hive()), std::vector{RegStoreNotice::Kind::DamagedLines});

        // The first change: the damaged file whole under a new name, the
        // readable lines and the change in the store.
        testing::internal::CaptureStderr();
        ASSERT_EQ(RegCreateKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        UniqueHKEY writable(key);
        EXPECT_EQ(RegSetDword(key, "New", 1), ERROR_SUCCESS);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("kept as"), std::string::npos);
        const auto corrupt = CorruptCopies(store_.Path());
        ASSERT_EQ(corrupt.size(), ++copies);
        EXPECT_EQ(
            std::count_if(corrupt.begin(), corrupt.end(), [&](const fs::path& copy) { return ReadText(copy) == text; }),
            1);
        EXPECT_EQ(NoticeKinds(store_.Hive()), std::vector{RegStoreNotice::Kind::KeptAside});
        EXPECT_EQ(RegGetDword(key, "Keep", &value), ERROR_SUCCESS);
        EXPECT_EQ(RegGetDword(key, "New", &value), ERROR_SUCCESS);
        const std::string rewritten = ReadText(file);
        EXPECT_NE(rewritten.find("\"Keep\"=dword:00000007"), std::string::npos);
        EXPECT_EQ(rewritten.find("\"A\""), std::string::npos);
        // Now whole: further changes keep nothing more aside.
        EXPECT_EQ(RegSetDword(key, "New", 2), ERROR_SUCCESS);
        EXPECT_EQ(CorruptCopies(store_.Path()).size(), copies);
        EXPECT_TRUE(RegTakeStoreNotices(store_.Hive()).empty());
    }
}

// A file beyond the size limit is not read at all (it would cost every start
// seconds and hundreds of megabytes): an empty store, kept aside whole by the
// first change.
TEST_F(RegistryTest, OversizedFileReadsAsEmptyAndIsKeptAsideByTheFirstChange)
{
    const fs::path file = fs::path(store_.Path()) / "registry.txt";
    std::string text = "[SOFTWARE\\Lumora]\n\"Keep\"=dword:7\n";
    text.resize(4u << 20, ';'); // exactly the limit: still read
    text += "\n";
    WriteText(file, text.substr(0, 4u << 20));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);

    WriteText(file, text); // one byte over
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("larger than 4 MB"), std::string::npos);
    EXPECT_EQ(NoticeKinds(store_.Hive()), std::vector{RegStoreNotice::Kind::TooLarge});
    EXPECT_EQ(ReadText(file).size(), text.size());

    testing::internal::CaptureStderr();
    UniqueHKEY created(Create("SOFTWARE\\Lumora"));
    testing::internal::GetCapturedStderr();
    const auto corrupt = CorruptCopies(store_.Path());
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_EQ(fs::file_size(corrupt[0]), text.size());
    EXPECT_LT(fs::file_size(file), 1000u);
    EXPECT_EQ(NoticeKinds(store_.Hive()), std::vector{RegStoreNotice::Kind::KeptAside});
}

// Settings kept with a person's dotfiles: "registry.txt" is a link (here
// through a second, relative link). A change replaces the file the links
// lead to, atomically beside it, and the links stay; a damaged target is
// kept aside beside itself.
TEST_F(RegistryTest, ALinkedSettingsFileIsWrittenThroughAndStaysALink)
{
    const CTempFolder dotfiles("dotfiles");
    const fs::path target = fs::path(dotfiles.Path()) / "lumora.reg";
    const fs::path hop = fs::path(dotfiles.Path()) / "hop";
    WriteText(target, "[SOFTWARE\\Lumora]\n\"Keep\"=dword:7\n");
    fs::create_symlink("lumora.reg", hop);
    const fs::path file = fs::path(store_.Path()) / "registry.txt";
    fs::create_symlink(hop, file);

    ::chmod(target.c_str(), 0644); // the dotfile's own choice, kept

    UniqueHKEY key(Create("SOFTWARE\\Lumora"));
    struct stat old {};
    ::stat(target.c_str(), &old);
    ASSERT_EQ(RegSetDword(key.get(), "New", 1), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_symlink(hop));
    const std::string written = ReadText(target);
    EXPECT_NE(written.find("\"Keep\"=dword:00000007"), std::string::npos);
    EXPECT_NE(written.find("\"New\"=dword:00000001"), std::string::npos);
    struct stat now {};
    ::stat(target.c_str(), &now);
    EXPECT_NE(now.st_ino, old.st_ino) << "replaced by a rename, not rewritten in place";
    EXPECT_EQ(now.st_mode & 0777, 0644u);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dotfiles.Path()), fs::directory_iterator()), 2);

    WriteText(target, "[SOFTWARE\\Lumora]\n\"Keep\"=dword:8\nbroken\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(RegSetDword(key.get(), "New", 2), ERROR_SUCCESS);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_symlink(file));
    std::uint32_t value = 0;
    EXPECT_EQ(RegGetDword(key.get(), "Keep", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 8u);
    size_t keptBesideTarget = 0;
    for (const auto& entry : fs::directory_iterator(dotfiles.Path()))
        keptBesideTarget += entry.path().filename().string().rfind("lumora.reg.corrupt-", 0) == 0;
    EXPECT_EQ(keptBesideTarget, 1u);
}

// The same path budget holds in the settings file as in the calls: a key
// line whose levels would store far more than the file is skipped, the rest
// is read.
TEST_F(RegistryTest, KeyLinesThatWouldStoreFarMoreThanTheFileAreSkipped)
{
    std::string deep = std::string(255, 'k');
    for (int i = 1; i < 512; ++i)
        deep += "\\" + std::string(255, 'k');
    WriteText(fs::path(store_.Path()) / "registry.txt", "[" + deep + "]\n[Small]\n\"A\"=dword:1\n");
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(store_.Hive(), "k", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "Small", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("1 line cannot be read (the first is line 1)"),
              std::string::npos);
}

TEST(RegistryUnwritable, WritesFailBelowARegularFile)
{
    CTempFolder folder("registry");
    // A store folder below a regular file cannot be created, even by root.
    WriteText(folder.Path() + "/file", "x");
    UniqueHKEY blocked(RegOpenStoreAt(folder.Path() + "/file/lumora"));
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(blocked.get(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_CANTWRITE);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegSetDword(blocked.get(), "X", 1), ERROR_CANTWRITE);
    EXPECT_EQ(RegOpenKeyEx(blocked.get(), "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Takes from the calling thread the capabilities that let root ignore
// permission bits; on Linux credentials belong to each thread, so the rest of
// the process keeps them. False when the kernel refuses.
bool DropPermissionOverridesOfThisThread()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

// A read-only folder: existing values stay readable, changes are refused.
// Permission bits do not stop root, so the checks run on a thread without
// the capabilities that override them.
TEST(RegistryUnwritable, ReadOnlyFolderRefusesChanges)
{
    CTempStore store("registry");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(store.Hive(), "K", 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
    UniqueHKEY guard(key);
    ASSERT_EQ(RegSetDword(key, "X", 1), ERROR_SUCCESS);
    ASSERT_EQ(chmod(store.Path().c_str(), 0500), 0);
    bool dropped = false;
    std::thread checks([&] {
        if (!(dropped = DropPermissionOverridesOfThisThread()))
            return;
        EXPECT_EQ(RegSetDword(key, "X", 2), ERROR_ACCESS_DENIED);
        HKEY created = nullptr;
        EXPECT_EQ(RegCreateKeyEx(store.Hive(), "New", 0, KEY_ALL_ACCESS, &created, nullptr), ERROR_ACCESS_DENIED);
        std::uint32_t value = 0;
        EXPECT_EQ(RegGetDword(key, "X", &value), ERROR_SUCCESS);
        EXPECT_EQ(value, 1u);
    });
    checks.join();
    if (!dropped)
        GTEST_SKIP() << "this thread cannot give up its permission overrides";
}

// Settings that exist but cannot be read are not replaced by the defaults:
// reads see an empty store and say so once, changes are refused, the file
// stays as it was.
TEST(RegistryUnwritable, UnreadableFileIsNeitherReplacedNorSilent)
{
    CTempStore store("registry");
    const std::string file = store.Path() + "/registry.txt";
    const std::string text = "[SOFTWARE\\Lumora]\n\"Keep\"=dword:7\n";
    WriteText(file, text);
    ASSERT_EQ(chmod(file.c_str(), 0), 0);
    bool dropped = false;
    std::thread checks([&] {
        if (!(dropped = DropPermissionOverridesOfThisThread()))
            return;
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(store.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegOpenKeyEx(store.Hive(), "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(RegCreateKeyEx(store.Hive(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegSetDword(store.Hive(), "X", 1), ERROR_ACCESS_DENIED);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("Permission denied"), std::string::npos) << log;
        EXPECT_EQ(NoticeKinds(store.Hive()), std::vector{RegStoreNotice::Kind::Unreadable});
    });
    checks.join();
    chmod(file.c_str(), 0600);
    if (!dropped)
        GTEST_SKIP() << "this thread cannot give up its permission overrides";
    EXPECT_EQ(ReadText(file), text);
    EXPECT_TRUE(CorruptCopies(store.Path()).empty());
}

// A FIFO in place of the settings file or of its lock is no file to wait
// on: reads see an empty store, changes are refused, and the file's case is
// said once.
TEST(RegistryUnwritable, AFifoInPlaceOfTheFileOrItsLockHoldsNothing)
{
    for (const char* name : {"registry.txt", "registry.lock"}) {
        SCOPED_TRACE(name);
        CTempStore store("registry");
        ASSERT_EQ(mkfifo((store.Path() + "/" + name).c_str(), 0600), 0);
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(store.Hive(), "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        EXPECT_NE(RegSetDword(store.Hive(), "X", 1), ERROR_SUCCESS);
        EXPECT_NE(RegSetDword(store.Hive(), "Y", 1), ERROR_SUCCESS);
        const std::string log = testing::internal::GetCapturedStderr();
        if (std::string(name) == "registry.txt") {
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
        }
    }
}

// Runs `body` in a child process; returns its pid.
template <typename F> pid_t Spawn(F body)
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(body() ? 0 : 1);
    }
    return pid;
}

TEST_F(RegistryTest, TwoProcessesWritingConcurrentlyLoseNothing)
{
    RegCloseKey(Create("SOFTWARE\\Lumora"));
    const int kValues = 120;
    auto writer = [&](char prefix) {
        return [&, prefix] {
            UniqueHKEY root(RegOpenStoreAt(store_.Path()));
            HKEY key = nullptr;
            if (RegCreateKeyEx(root.get(), "SOFTWARE\\Lumora", 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS) {
                return false;
            }
            UniqueHKEY guard(key);
            for (int i = 0; i < kValues; ++i) {
                if (RegSetDword(key, prefix + std::to_string(i), static_cast<std::uint32_t>(i)) != ERROR_SUCCESS) {
                    return false;
                }
            }
            return true;
        };
    };
    pid_t a = Spawn(writer('A'));
    pid_t b = Spawn(writer('B'));
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "SOFTWARE\\Lumora", 0, KEY_READ, &key), ERROR_SUCCESS);
    UniqueHKEY guard(key);
    for (char prefix : {'A', 'B'}) {
        for (int i = 0; i < kValues; ++i) {
            std::uint32_t value = 9999;
            EXPECT_EQ(RegGetDword(key, prefix + std::to_string(i), &value), ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<std::uint32_t>(i));
        }
    }
}

// A writer killed at an arbitrary moment leaves a complete file holding an
// unbroken run of its values; the next writer is not blocked.
TEST_F(RegistryTest, KilledWriterLeavesReadableStore)
{
    pid_t pid = Spawn([&] {
        UniqueHKEY root(RegOpenStoreAt(store_.Path()));
        HKEY key = nullptr;
        if (RegCreateKeyEx(root.get(), "K", 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // Large values make the rewrite slow enough to be interrupted inside it.
        Bytes blob(32768);
        for (std::uint32_t i = 0;; ++i) {
            std::fill(blob.begin(), blob.end(), static_cast<std::uint8_t>(i));
            if (RegSetValueEx(key, "V" + std::to_string(i), REG_BINARY, blob.data(),
                              static_cast<std::uint32_t>(blob.size()))
                != ERROR_SUCCESS) {
                return false;
            }
        }
    });
    // Wait until the writer has written something, then kill it.
    const fs::path file = fs::path(store_.Path()) / "registry.txt";
    std::error_code ignored;
    ASSERT_TRUE(lumora_test::WaitFor([&] { return fs::file_size(file, ignored) > 100000 && !ignored; }))
        << "the writer wrote nothing";
    usleep(37000); // then an arbitrary moment later
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(store_.Hive(), "K", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    UniqueHKEY guard(key);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(CorruptCopies(store_.Path()).empty());
    std::uint32_t count = 0;
    std::string name;
    Bytes data;
    while (RegEnumValue(key, count, &name, nullptr, &data) == ERROR_SUCCESS) {
        EXPECT_EQ(name, "V" + std::to_string(count));
        EXPECT_EQ(data, Bytes(32768, static_cast<std::uint8_t>(count)));
        ++count;
    }
    // The wait above saw two values in the file; a loaded machine may allow no more.
    EXPECT_GE(count, 2u);
    EXPECT_EQ(RegSetDword(key, "After", 1), ERROR_SUCCESS);
}

} // namespace

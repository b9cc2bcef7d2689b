// The settings store under real contention, as separate processes:
//
//   lumora-registry-stress --folder BASE [--writers N] [--writes M] [--readers R]
//                          [--kills K] [--seed S]
//
// Without --kills: N writer processes each write M different values (one
// locked read-modify-write each) while R reader processes read the file over
// and over, both through the store and as raw bytes. Every reader must find a
// complete file every time, holding for each writer an unbroken run of its
// values that never shrinks; at the end every value must be there.
//
// With --kills K: K times, a writer is killed with SIGKILL at a random moment
// while it writes, a reader running throughout. After each kill the store
// must load without being counted damaged, and hold every value the writer
// had been told was written (the interrupted one may or may not be there).
//
// Prints one line of figures; exits 1 when anything was lost or torn.

#include "store/Registry.h"
#include "store/RegistryFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string base;
    int writers = 2;
    int writes = 1000;
    int readers = 2;
    int kills = 0;
    unsigned seed = 1;
};

// Counters the reader processes share with the parent (an anonymous shared
// mapping survives fork).
struct Shared {
    std::atomic<bool> stop;
    std::atomic<long> reads;
    std::atomic<long> tornReads;  // the raw file did not parse
    std::atomic<long> brokenRuns; // a gap in a writer's values, or a run that shrank
};

const char kKey[] = "SOFTWARE\\Lumora\\Stress";

std::string ValueName(int writer, long index) { return "W" + std::to_string(writer) + "_" + std::to_string(index); }

// How many of writer `w`'s values the key holds as an unbroken run from 0;
// -1 when there is a gap (a later value without an earlier one).
long RunLength(const registry_file::Hive& hive, int writer, long limit)
{
    auto key = hive.find(registry_file::Fold(kKey));
    if (key == hive.end())
        return 0;
    long run = 0;
    while (run < limit && key->second.Find(ValueName(writer, run)))
        ++run;
    // Anything beyond the run would be a lost write in between.
    for (long i = run + 1; i < run + 3 && i < limit; ++i) {
        if (key->second.Find(ValueName(writer, i)))
            return -1;
    }
    return run;
}

bool ReadRaw(const std::string& folder, registry_file::Hive* hive)
{
    std::ifstream in(folder + "/registry.txt", std::ios::binary);
    if (!in)
        return true; // not written yet
    std::stringstream text;
    text << in.rdbuf();
    return registry_file::Parse(text.str(), hive).Whole();
}

// Reads until told to stop: the raw file must parse, each writer's run must
// be unbroken and never shrink, and the store must read it as well.
void Reader(const std::string& folder, int writers, long limit, Shared* shared)
{
    std::vector<long> seen(static_cast<size_t>(writers), 0);
    UniqueHKEY root(RegOpenStoreAt(folder));
    while (!shared->stop.load()) {
        registry_file::Hive hive;
        ++shared->reads;
        if (!ReadRaw(folder, &hive)) {
            ++shared->tornReads;
            continue;
        }
        for (int w = 0; w < writers; ++w) {
            const long run = RunLength(hive, w, limit);
            if (run < 0 || run < seen[static_cast<size_t>(w)])
                ++shared->brokenRuns;
            else
                seen[static_cast<size_t>(w)] = run;
        }
        HKEY key = nullptr;
        if (RegOpenKeyEx(root.get(), kKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            std::uint32_t value = 0;
            RegGetDword(key, ValueName(0, 0), &value);
            RegCloseKey(key);
        }
    }
}

// Writes `count` values (count < 0: until killed), reporting each one the
// store confirmed on `ackFd` (-1: no reports).
bool Writer(const std::string& folder, int writer, long count, int ackFd)
{
    UniqueHKEY root(RegOpenStoreAt(folder));
    HKEY key = nullptr;
    if (RegCreateKeyEx(root.get(), kKey, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS)
        return false;
    UniqueHKEY guard(key);
    for (long i = 0; count < 0 || i < count; ++i) {
        if (RegSetDword(key, ValueName(writer, i), static_cast<std::uint32_t>(i * 7 + writer)) != ERROR_SUCCESS)
            return false;
        if (ackFd >= 0) {
            std::uint32_t done = static_cast<std::uint32_t>(i);
            if (::write(ackFd, &done, sizeof done) != sizeof done)
                return false;
        }
    }
    return true;
}

template <typename Body> pid_t Spawn(Body body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body() ? 0 : 1);
    return pid;
}

bool Succeeded(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t DamagedCopies(const std::string& folder)
{
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("registry.txt.corrupt-", 0) == 0)
            ++found;
    }
    return found;
}

int RunWriters(const Options& o, const std::string& folder, Shared* shared)
{
    std::vector<pid_t> readers;
    for (int r = 0; r < o.readers; ++r)
        readers.push_back(Spawn([&] {
            Reader(folder, o.writers, o.writes, shared);
            return true;
        }));
    std::vector<pid_t> writers;
    for (int w = 0; w < o.writers; ++w)
        writers.push_back(Spawn([&, w] { return Writer(folder, w, o.writes, -1); }));
    int failedWriters = 0;
    for (pid_t pid : writers)
        failedWriters += Succeeded(pid) ? 0 : 1;
    shared->stop = true;
    for (pid_t pid : readers)
        Succeeded(pid);

    long lost = 0;
    UniqueHKEY root(RegOpenStoreAt(folder));
    HKEY key = nullptr;
    const bool opened = RegOpenKeyEx(root.get(), kKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    UniqueHKEY guard(opened ? key : nullptr);
    for (int w = 0; w < o.writers; ++w) {
        for (long i = 0; i < o.writes; ++i) {
            std::uint32_t value = 0;
            if (!opened || RegGetDword(key, ValueName(w, i), &value) != ERROR_SUCCESS
                || value != static_cast<std::uint32_t>(i * 7 + w))
                ++lost;
        }
    }
    const size_t damaged = DamagedCopies(folder);
    std::printf("registry stress: %d writers x %d writes, %d readers: %ld reads, %ld torn, %ld broken runs, "
                "%ld values lost, %zu damaged files, %d writers failed\n",
                o.writers, o.writes, o.readers, shared->reads.load(), shared->tornReads.load(),
                shared->brokenRuns.load(), lost, damaged, failedWriters);
    return (lost || damaged || failedWriters || shared->tornReads || shared->brokenRuns) ? 1 : 0;
}

int RunKills(const Options& o, const std::string& folder, Shared* shared)
{
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> delayUs(0, 30000);
    std::vector<pid_t> readers;
    // The reader follows writer 0's run only: each round writes under its own
    // writer number, checked after the kill below.
    for (int r = 0; r < o.readers; ++r)
        readers.push_back(Spawn([&] {
            Reader(folder, 0, 0, shared);
            return true;
        }));

    long confirmed = 0;
    long lost = 0;
    long interruptedKept = 0;
    int badLoads = 0;
    for (int round = 0; round < o.kills; ++round) {
        int ack[2];
        if (pipe(ack) != 0)
            return 1;
        pid_t pid = Spawn([&] {
            ::close(ack[0]);
            return Writer(folder, round, -1, ack[1]);
        });
        ::close(ack[1]);
        // Kill at a random moment once the writer has confirmed its first value.
        std::uint32_t last = 0;
        long acked = 0;
        if (::read(ack[0], &last, sizeof last) == sizeof last)
            acked = 1;
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        while (::read(ack[0], &last, sizeof last) == sizeof last)
            ++acked;
        ::close(ack[0]);
        confirmed += acked;

        // A fresh look at the store, as the next program start would have.
        registry_file::Hive hive;
        if (!ReadRaw(folder, &hive)) {
            ++badLoads;
            continue;
        }
        const long run = RunLength(hive, round, acked + 2);
        if (run < acked) {
            lost += run < 0 ? acked : acked - run;
        } else if (run > acked) {
            ++interruptedKept; // written, killed before it could say so
        }
    }
    shared->stop = true;
    for (pid_t pid : readers)
        Succeeded(pid);
    // The store itself still opens, writes, and counted nothing damaged.
    UniqueHKEY root(RegOpenStoreAt(folder));
    HKEY key = nullptr;
    if (RegCreateKeyEx(root.get(), kKey, 0, KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS
        || RegSetDword(key, "After", 1) != ERROR_SUCCESS)
        ++badLoads;
    if (key)
        RegCloseKey(key);
    const size_t damaged = DamagedCopies(folder);
    std::printf("registry stress: %d writers killed with SIGKILL, %ld confirmed writes, %ld values lost, "
                "%ld interrupted writes kept, %d bad loads, %zu damaged files; %d readers: %ld reads, %ld torn\n",
                o.kills, confirmed, lost, interruptedKept, badLoads, damaged, o.readers, shared->reads.load(),
                shared->tornReads.load());
    return (lost || badLoads || damaged || shared->tornReads) ? 1 : 0;
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--folder")
            o->base = value;
        else if (name == "--writers")
            o->writers = std::atoi(value);
        else if (name == "--writes")
            o->writes = std::atoi(value);
        else if (name == "--readers")
            o->readers = std::atoi(value);
        else if (name == "--kills")
            o->kills = std::atoi(value);
        else if (name == "--seed")
            o->seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
        else
            return false;
    }
    return argc % 2 == 1 && !o->base.empty() && o->writers > 0 && o->writes > 0 && o->readers >= 0 && o->kills >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s --folder BASE [--writers N] [--writes M] [--readers R] [--kills K] [--seed S]\n",
                     argv[0]);
        return 2;
    }
    std::error_code error;
    fs::create_directories(o.base, error);
    std::string folder = o.base + "/stress-XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot create a folder in %s: %s\n", o.base.c_str(), std::strerror(errno));
        return 1;
    }
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 1;
    Shared* shared = new (memory) Shared{};
    const int status = o.kills > 0 ? RunKills(o, folder, shared) : RunWriters(o, folder, shared);
    fs::remove_all(folder, error);
    return status;
}

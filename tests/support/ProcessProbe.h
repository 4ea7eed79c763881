#pragma once

// What tests and benchmarks look at in their own process, through /proc: open descriptors,
// threads, resident memory, and whether a thread sleeps inside a send because
// the socket's buffers are full.

#include <cstring>
#include <iterator>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace probe {

inline int CountEntries(const char* directory)
{
    DIR* dir = ::opendir(directory);
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Open descriptors (the one the count itself opens is left out).
inline int OpenDescriptors() { return CountEntries("/proc/self/fd") - 1; }

// Live threads. A thread that has ended can stay listed for a moment after
// it was joined (its task is not yet released), as a zombie or dead task; it
// is not counted, so a count right after a join is not one too many.
inline int Threads()
{
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // "TID (NAME) STATE ...": the name may hold ')' itself, so the last one ends it.
        const std::size_t nameEnd = line.rfind(')');
        const char state = nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : '?';
        if (state != 'Z' && state != 'X' && !line.empty())
            ++count;
    }
    ::closedir(dir);
    return count;
}

inline long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Sanitizers keep freed memory back (quarantine, shadow), so resident memory
// says nothing about leaks under them; their own leak checks stand in for it.
// Asked of the running program, since the libraries may be instrumented when
// the tests are not.
inline bool MemoryIsMeasurable() { return __asan_init == nullptr && __tsan_init == nullptr; }

// A field of /proc/self/status in kB (VmHWM, VmRSS); -1 when absent.
inline long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::stol(line.substr(length + 1));
    }
    return -1;
}

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// True while thread tid sleeps inside send() (sendto): a blocking socket
// whose send buffer and the peer's receive window are full.
inline bool IsBlockedInSend(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    if (!(syscallFile >> number) || number != SYS_sendto)
        return false;
    std::ifstream statFile(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const std::size_t afterName = stat.rfind(')');
    return afterName != std::string::npos && afterName + 2 < stat.size() && stat[afterName + 2] == 'S';
}

}  // namespace probe

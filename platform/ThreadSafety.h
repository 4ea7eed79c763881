#pragma once

// Clang's thread-safety analysis (-Wthread-safety): which lock guards which
// field, and which functions need it held or must not hold it. Other
// compilers see nothing. The standard mutex carries no such attributes, so a
// lock the analysis is to follow is a TMutex, held through a TLock.

#include <mutex>

#if defined(__clang__)
#define VORN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORN_THREAD_ANNOTATION(x)
#endif

#define VORN_CAPABILITY(name) VORN_THREAD_ANNOTATION(capability(name))
#define VORN_SCOPED_CAPABILITY VORN_THREAD_ANNOTATION(scoped_lockable)
#define VORN_GUARDED_BY(lock) VORN_THREAD_ANNOTATION(guarded_by(lock))
#define VORN_REQUIRES(...) VORN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VORN_EXCLUDES(...) VORN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VORN_ACQUIRE(...) VORN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VORN_RELEASE(...) VORN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VORN_NO_THREAD_SAFETY_ANALYSIS VORN_THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex the analysis can follow.
class VORN_CAPABILITY("mutex") TMutex {
public:
    void lock() VORN_ACQUIRE() { mutex_.lock(); }
    void unlock() VORN_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a TMutex for its scope, as std::lock_guard does.
class VORN_SCOPED_CAPABILITY TLock {
public:
    explicit TLock(TMutex& mutex) VORN_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~TLock() VORN_RELEASE() { mutex_.unlock(); }

    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    TMutex& mutex_;
};

// Host operating-system layer: shared libraries, module paths, environment,
// events, threads and mutexes. Every operation reports failure through its
// result (null, false or a status code), never by an exception.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <condition_variable>
#include <string>

namespace kestel {

// Status codes are host error numbers (errno values); 0 is success.
using HostStatus = int;

// ---- Shared libraries -------------------------------------------------------

using LibraryHandle = void*;

// Tries, in order: the directory of the module containing `anchor`, the
// program's directory, then the bare name (the dynamic loader's own search).
// When every attempt fails, writes one line per attempt to `errorStream`
// (an empty line for an attempt that was skipped) and returns null.
LibraryHandle loadLibrarySearched(const void* anchor, const std::string& fileName,
                                  std::ostream* errorStream);
LibraryHandle loadLibrary(const std::string& path);
void* getProcAddressByName(LibraryHandle handle, const char* name);
void* lookupSymbolInProgram(const char* name);
bool freeLibrary(LibraryHandle handle);
// Whether loaders of the libraries the platform needs print the path they loaded (the
// program's verbose mode). Off by default; set before the simulation is built.
void setLibraryLoadReporting(bool on);
bool libraryLoadReporting();

// Text of the last failure this layer saw on the calling thread.
std::string lastErrorText();
// Host text for an error number, or "Failed to translate error".
std::string errorText(HostStatus code);

// ---- Module paths -----------------------------------------------------------

HostStatus programDirectory(std::string& path);
// EINVAL for a null address.
HostStatus moduleDirectory(const void* anchor, std::string& path);
// The program itself for a null handle; ENOMEM when memory runs out.
HostStatus moduleFileName(LibraryHandle handle, std::string& path);
// "/a/b/c" -> "/a/b", "/c" -> "/", "c" -> ".".
std::string directoryOf(const std::string& path);

// ---- Environment ------------------------------------------------------------

bool getEnv(const char* name, std::string& value);
bool hasEnv(const char* name);
// Not thread-safe against concurrent getenv: set variables before other threads start.
bool setEnv(const char* name, const char* value);

// ---- Mutexes ----------------------------------------------------------------

// Recursive: a thread that holds it may enter again. Holds one heap-allocated
// host lock so that its address stays fixed while the holder moves.
class CriticalSectionMutex {
public:
    CriticalSectionMutex();
    ~CriticalSectionMutex();
    CriticalSectionMutex(const CriticalSectionMutex&) = delete;
    CriticalSectionMutex& operator=(const CriticalSectionMutex&) = delete;

    void lock();
    void unlock();

private:
    std::recursive_mutex* section_;
};

void unlockCriticalSection(CriticalSectionMutex& mutex);

// Host mutexes are recursive too and are not owned at creation.
using HostMutex = CriticalSectionMutex;
HostMutex* createMutex();
HostStatus releaseMutex(HostMutex* mutex);
void closeMutex(HostMutex*& mutex);

// ---- Events -----------------------------------------------------------------

// Manual-reset events stay signalled and release every waiter until reset.
// Auto-reset events release one waiter per signal; a signal with no waiter
// stays pending until a wait takes it.
class HostEvent {
public:
    HostEvent(bool manualReset, bool initiallySignalled);
    HostEvent(const HostEvent&) = delete;
    HostEvent& operator=(const HostEvent&) = delete;

    void set();
    void reset();
    // True when signalled within the time; 0 ms polls.
    bool waitFor(uint32_t milliseconds);
    void waitForever();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    const bool manual_;
};

HostEvent* createEvent(bool manualReset, bool initiallySignalled);
HostStatus setEvent(HostEvent* event);
HostStatus resetEvent(HostEvent* event);
// 0 when the event was signalled within the time, 1 otherwise.
int waitEvent(HostEvent* event, uint32_t milliseconds);
// 0 when signalled, 1 on failure.
int waitEventForever(HostEvent* event);
// Closes the event the holder keeps and clears the holder.
void closeWin32Handle(HostEvent*& event);

// Waits without limit: locks a mutex, or waits for an event. 0, or 1 for null.
int waitForHandle(HostMutex* mutex);
int waitForHandle(HostEvent* event);

// ---- Threads ----------------------------------------------------------------

// What a host thread runs.
class TxRunnable {
public:
    virtual ~TxRunnable() = default;
    virtual void run() = 0;
};

struct HostThread;

struct ThreadRecord {
    TxRunnable* entry = nullptr;
    HostThread* handle = nullptr;
    uintptr_t reserved = 0;
};

// Starts a host thread that calls entry->run() and ends with exit code 0.
HostStatus startThread(ThreadRecord& record, TxRunnable* entry);
// Waits for the thread to end; stores 0 as its exit code when asked.
HostStatus joinThread(ThreadRecord& record, uint32_t* exitCode);
// Releases the handle; a thread not joined goes on running detached.
void closeThread(ThreadRecord& record);
void yieldThread();
uint32_t currentThreadId();
// Lowers the calling thread's scheduling priority one step; an unprivileged
// thread cannot raise it again, so call it once.
void lowerCurrentThreadPriority();

// Sets the allocator up for a process that builds a whole platform at its start: call it
// first thing in the program, before any thread is started.
void prepareHeapForPlatform();

} // namespace kestel

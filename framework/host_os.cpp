#include "framework/host_os.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestel {

namespace {

thread_local std::string lastError;

void recordDlError() {
    const char* text = dlerror();
    lastError = text ? text : "";
}

void recordErrno(int code) { lastError = errorText(code); }

// readlink into a buffer that grows by 256 bytes while the link fills it.
HostStatus readLinkWhole(const char* link, std::string& out) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink(link, buffer.data(), buffer.size());
        if (n < 0) {
            int code = errno;
            recordErrno(code);
            return code;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            out.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        try {
            buffer.resize(buffer.size() + 256);
        } catch (const std::bad_alloc&) {
            recordErrno(ENOMEM);
            return ENOMEM;
        }
    }
}

// A relative name from the loader is made absolute so that the directory
// does not depend on the working directory at the time of the look-up.
HostStatus absoluteName(const char* name, std::string& out) {
    if (name[0] == '/') {
        out = name;
        return 0;
    }
    char* resolved = realpath(name, nullptr);
    if (!resolved) {
        int code = errno;
        recordErrno(code);
        return code;
    }
    out = resolved;
    std::free(resolved);
    return 0;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

} // namespace

// ---- Shared libraries -------------------------------------------------------

namespace {
std::atomic<bool> reportLoads{false};
} // namespace

void setLibraryLoadReporting(bool on) { reportLoads.store(on, std::memory_order_relaxed); }
bool libraryLoadReporting() { return reportLoads.load(std::memory_order_relaxed); }

LibraryHandle loadLibrarySearched(const void* anchor, const std::string& fileName,
                                  std::ostream* errorStream) {
    std::string errors[3];
    std::string directory;

    if (anchor && moduleDirectory(anchor, directory) == 0) {
        if (LibraryHandle h = loadLibrary(joinPath(directory, fileName))) return h;
        errors[0] = lastError;
    }
    if (programDirectory(directory) == 0) {
        if (LibraryHandle h = loadLibrary(joinPath(directory, fileName))) return h;
        errors[1] = lastError;
    }
    if (LibraryHandle h = loadLibrary(fileName)) return h;
    errors[2] = lastError;

    if (errorStream) {
        for (const std::string& e : errors) *errorStream << e << '\n';
        errorStream->flush();
    }
    return nullptr;
}

LibraryHandle loadLibrary(const std::string& path) {
    if (path.empty()) {
        lastError = errorText(EINVAL);
        return nullptr;
    }
    LibraryHandle h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) recordDlError();
    return h;
}

void* getProcAddressByName(LibraryHandle handle, const char* name) {
    if (!handle || !name) return nullptr;
    dlerror();
    void* address = dlsym(handle, name);
    if (!address) recordDlError();
    return address;
}

void* lookupSymbolInProgram(const char* name) {
    if (!name) return nullptr;
    dlerror();
    void* address = dlsym(RTLD_DEFAULT, name);
    if (!address) recordDlError();
    return address;
}

bool freeLibrary(LibraryHandle handle) {
    if (!handle) return false;
    if (dlclose(handle) != 0) {
        recordDlError();
        return false;
    }
    return true;
}

std::string lastErrorText() { return lastError; }

std::string errorText(HostStatus code) {
    const char* text = strerrordesc_np(code);
    return text ? text : "Failed to translate error";
}

// ---- Module paths -----------------------------------------------------------

HostStatus programDirectory(std::string& path) {
    std::string file;
    if (HostStatus s = moduleFileName(nullptr, file)) return s;
    path = directoryOf(file);
    return 0;
}

HostStatus moduleDirectory(const void* anchor, std::string& path) {
    if (!anchor) {
        recordErrno(EINVAL);
        return EINVAL;
    }
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
        lastError = "no module contains the address";
        return EINVAL;
    }
    std::string file;
    // The program itself has an empty name in the loader's list.
    HostStatus s = (map && map->l_name && map->l_name[0])
                       ? absoluteName(map->l_name, file)
                       : moduleFileName(nullptr, file);
    if (s) return s;
    path = directoryOf(file);
    return 0;
}

HostStatus moduleFileName(LibraryHandle handle, std::string& path) {
    if (!handle) return readLinkWhole("/proc/self/exe", path);
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        recordDlError();
        return EINVAL;
    }
    if (!map->l_name || !map->l_name[0]) return readLinkWhole("/proc/self/exe", path);
    return absoluteName(map->l_name, path);
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    size_t end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return path.substr(0, end + 1);
}

// ---- Environment ------------------------------------------------------------

bool getEnv(const char* name, std::string& value) {
    const char* v = name ? std::getenv(name) : nullptr;
    if (!v) return false;
    value = v;
    return true;
}

bool hasEnv(const char* name) { return name && std::getenv(name) != nullptr; }

bool setEnv(const char* name, const char* value) {
    if (!name || !value) return false;
    if (::setenv(name, value, 1) != 0) {
        recordErrno(errno);
        return false;
    }
    return true;
}

// ---- Mutexes ----------------------------------------------------------------

CriticalSectionMutex::CriticalSectionMutex() : section_(new std::recursive_mutex) {}
CriticalSectionMutex::~CriticalSectionMutex() { delete section_; }
void CriticalSectionMutex::lock() { section_->lock(); }
void CriticalSectionMutex::unlock() { section_->unlock(); }

void unlockCriticalSection(CriticalSectionMutex& mutex) { mutex.unlock(); }

HostMutex* createMutex() { return new HostMutex; }

HostStatus releaseMutex(HostMutex* mutex) {
    if (!mutex) return EINVAL;
    mutex->unlock();
    return 0;
}

void closeMutex(HostMutex*& mutex) {
    delete mutex;
    mutex = nullptr;
}

// ---- Events -----------------------------------------------------------------

HostEvent::HostEvent(bool manualReset, bool initiallySignalled)
    : signalled_(initiallySignalled), manual_(manualReset) {}

void HostEvent::set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    if (manual_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void HostEvent::reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool HostEvent::waitFor(uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!changed_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [this] { return signalled_; }))
        return false;
    if (!manual_) signalled_ = false;
    return true;
}

void HostEvent::waitForever() {
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return signalled_; });
    if (!manual_) signalled_ = false;
}

HostEvent* createEvent(bool manualReset, bool initiallySignalled) {
    return new HostEvent(manualReset, initiallySignalled);
}

HostStatus setEvent(HostEvent* event) {
    if (!event) return EINVAL;
    event->set();
    return 0;
}

HostStatus resetEvent(HostEvent* event) {
    if (!event) return EINVAL;
    event->reset();
    return 0;
}

int waitEvent(HostEvent* event, uint32_t milliseconds) {
    return event && event->waitFor(milliseconds) ? 0 : 1;
}

int waitEventForever(HostEvent* event) {
    if (!event) return 1;
    event->waitForever();
    return 0;
}

void closeWin32Handle(HostEvent*& event) {
    delete event;
    event = nullptr;
}

int waitForHandle(HostMutex* mutex) {
    if (!mutex) return 1;
    mutex->lock();
    return 0;
}

int waitForHandle(HostEvent* event) { return waitEventForever(event); }

// ---- Threads ----------------------------------------------------------------

struct HostThread {
    pthread_t thread;
};

namespace {
void* threadEntry(void* argument) {
    static_cast<TxRunnable*>(argument)->run();
    return nullptr;
}
} // namespace

HostStatus startThread(ThreadRecord& record, TxRunnable* entry) {
    if (!entry) return EINVAL;
    record.entry = entry;
    record.reserved = 0;
    auto* thread = new HostThread;
    int rc = pthread_create(&thread->thread, nullptr, threadEntry, entry);
    if (rc != 0) {
        delete thread;
        recordErrno(rc);
        return rc;
    }
    record.handle = thread;
    return 0;
}

HostStatus joinThread(ThreadRecord& record, uint32_t* exitCode) {
    if (!record.handle) return EINVAL;
    int rc = pthread_join(record.handle->thread, nullptr);
    if (rc != 0) {
        recordErrno(rc);
        return rc;
    }
    delete record.handle;
    record.handle = nullptr;
    if (exitCode) *exitCode = 0;
    return 0;
}

void closeThread(ThreadRecord& record) {
    if (!record.handle) return;
    pthread_detach(record.handle->thread);
    delete record.handle;
    record.handle = nullptr;
}

void yieldThread() { sched_yield(); }

uint32_t currentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void lowerCurrentThreadPriority() {
    id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, current + 1);
}

void prepareHeapForPlatform() {
    // A platform is about a quarter of a million small objects (30 MiB), most of them made
    // on the simulation thread. One heap for every thread grows in large steps, where a
    // thread's own arena would grow a page at a time (one mprotect each). Without fast
    // bins, the many 1 KiB records never sweep the freed small chunks; blocks of a few
    // hundred KiB stay in the heap instead of being mapped and unmapped one by one, and the
    // heap is not given back piece by piece while the tree is taken down.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MXFAST, 0);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

} // namespace kestel

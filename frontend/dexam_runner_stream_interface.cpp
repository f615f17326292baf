#include "frontend/dexam_runner_stream_interface.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the data of an open descriptor durable; a device that refuses it fails here.
bool syncDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool syncDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = syncDescriptor(fd);
    ::close(fd);
    return ok;
}

// Copies the whole of `from` to the end of `to`.
bool copyInto(const std::string& from, std::FILE* to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return errno == ENOENT;  // nothing to append to yet
    char buffer[65536];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) != 0;)
        ok = std::fwrite(buffer, 1, n, to) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return ok;
}

void removeFolder(const std::string& path) {
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((path + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

}  // namespace

// ---------------------------------------------------------------- the files of one save

std::FILE* CheckpointFileSet::create(const std::string& name, bool append) {
    if (staging_.empty()) {
        std::string pattern = directory_ + "/" + kPrefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
        staging_ = pattern;
    }
    const std::string path = staging_ + "/" + name;
    // The folder is this save's own: a file of that name can only be one it made itself.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    created_.push_back(name);
    if (append && !copyInto(directory_ + "/" + name, file)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

bool CheckpointFileSet::commit() {
    if (staging_.empty()) return true;
    // Only complete files go in place.
    for (const std::string& name : created_)
        if (std::find(completed_.begin(), completed_.end(), name) == completed_.end())
            ::unlink((staging_ + "/" + name).c_str());
    // The new files are already on the device (each was synced as it was closed). The folder
    // takes the fixed name in one rename, made durable before any file moves: a kill from
    // here on leaves a set the next save or restore completes, never a mix.
    if (!finishPending(directory_)) return false;
    const std::string pending = directory_ + "/" + kPending;
    if (!syncDirectory(staging_) || ::rename(staging_.c_str(), pending.c_str()) != 0 || !syncDirectory(directory_))
        return false;
    staging_.clear();
    created_.clear();
    completed_.clear();
    return finishPending(directory_);
}

bool CheckpointFileSet::finishPending(const std::string& directory) {
    const std::string pending = directory + "/" + kPending;
    struct stat st {};
    if (::lstat(pending.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    DIR* d = ::opendir(pending.c_str());
    if (d == nullptr) return false;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
    // Each rename replaces an old file by a complete new one; one already moved is not there.
    for (const std::string& name : names)
        if (::rename((pending + "/" + name).c_str(), (directory + "/" + name).c_str()) != 0) return false;
    if (!syncDirectory(directory)) return false;
    removeFolder(pending);
    return syncDirectory(directory);
}

void CheckpointFileSet::discard() {
    if (staging_.empty()) return;
    const int saved = errno;
    removeFolder(staging_);
    staging_.clear();
    created_.clear();
    completed_.clear();
    errno = saved;
}

void CheckpointFileSet::removeLeftovers() const {
    DIR* d = ::opendir(directory_.c_str());
    if (d == nullptr) return;
    std::vector<std::string> leftovers;
    const std::size_t prefix = std::strlen(kPrefix);
    while (const dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, kPrefix, prefix) == 0 && std::strlen(e->d_name) == prefix + 6)
            leftovers.push_back(directory_ + "/" + e->d_name);
    ::closedir(d);
    for (const std::string& path : leftovers) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeFolder(path);
    }
}

// ---------------------------------------------------------------- the streams of one owner

uint32_t DexamRunnerStreamInterface::openStream(const char* name, int32_t mode) {
    const std::string streamName = name ? name : "";
    // The name becomes part of a file name after the owner's: only these
    // characters keep it there.
    for (char c : streamName)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) {
            if (verbose_) std::printf("openStream: streamName '%s' contains invalid characters\n", streamName.c_str());
            errno = EINVAL;
            return kInvalidHandle;
        }
    const std::string fileName = owner_ + "-" + streamName;
    const std::string path = directory_ + "/" + fileName;
    static const char* const kModes[] = {"rb", "wb", "ab"};
    std::FILE* file = nullptr;
    if (mode == 1 || mode == 2)
        file = files_ != nullptr ? files_->create(fileName, mode == 2) : std::fopen(path.c_str(), kModes[mode]);
    else if (mode == 0)
        file = std::fopen(path.c_str(), kModes[0]);
    if (file == nullptr) {
        const int error = mode >= 0 && mode <= 2 ? errno : EINVAL;
        if (verbose_) std::printf("openStream: failed to open file '%s'\n", path.c_str());
        errno = error;
        if (mode == 1 || mode == 2) failed_ = true;
        return kInvalidHandle;
    }
    const int32_t id = nextId_++;
    streams_[id] = Stream{file, fileName, mode != 0};
    return static_cast<uint32_t>(id);
}

std::string DexamRunnerStreamInterface::streamLocation(const char* name) {
    return directory_ + "/" + owner_ + "-" + (name ? name : "");
}

std::string DexamRunnerStreamInterface::whyNotOpened(const char* name, int error) {
    if (error != ENOENT) return std::strerror(error != 0 ? error : EIO);
    struct stat st {};
    if (::lstat(streamLocation(name).c_str(), &st) != 0) return {};
    return S_ISLNK(st.st_mode) ? "a symbolic link to a file that does not exist" : std::strerror(error);
}

void DexamRunnerStreamInterface::reportFailure(const char* text) {
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "");
    std::fflush(stderr);
}

bool DexamRunnerStreamInterface::close(Stream& stream) {
    bool ok = true;
    if (stream.writing) {
        ok = std::fflush(stream.file) == 0 && !std::ferror(stream.file);
        ok = syncDescriptor(::fileno(stream.file)) && ok;
    }
    ok = std::fclose(stream.file) == 0 && ok;
    if (!stream.writing) return true;
    if (!ok) failed_ = true;
    if (ok && files_ != nullptr) files_->complete(stream.name);
    return ok;
}

void DexamRunnerStreamInterface::closeStream(uint32_t handle) {
    auto it = streams_.find(static_cast<int32_t>(handle));
    if (it == streams_.end()) {
        if (verbose_) std::printf("closeStream: Invalid stream %d\n", static_cast<int32_t>(handle));
        return;
    }
    close(it->second);
    streams_.erase(it);
}

bool DexamRunnerStreamInterface::finish() {
    for (auto& [id, stream] : streams_) close(stream);
    streams_.clear();
    return !failed_;
}

int32_t DexamRunnerStreamInterface::readBuf(uint32_t handle, void* buffer, uint32_t count) {
    Stream* stream = check("readBuf", handle, count);
    if (stream == nullptr) return -1;
    const std::size_t n = std::fread(buffer, 1, count, stream->file);
    if (n > 0) return static_cast<int32_t>(n);
    if (std::ferror(stream->file)) {
        if (verbose_) std::printf("readBuf: filesystem error occurred reading stream %d.\n", static_cast<int32_t>(handle));
        return -1;
    }
    return 0;
}

int32_t DexamRunnerStreamInterface::writeBuf(uint32_t handle, const void* buffer, uint32_t count) {
    Stream* stream = check("writeBuf", handle, count);
    if (stream == nullptr) return -1;
    const std::size_t n = std::fwrite(buffer, 1, count, stream->file);
    // A short write leaves the stream incomplete, whatever the caller does next.
    if (n != count || std::ferror(stream->file)) failed_ = true;
    if (n > 0) return static_cast<int32_t>(n);
    if (std::ferror(stream->file)) {
        if (verbose_)
            std::printf("writeBuf: filesystem error occurred reading stream %d.\n", static_cast<int32_t>(handle));
        return -1;
    }
    return 0;
}

DexamRunnerStreamInterface::Stream* DexamRunnerStreamInterface::check(const char* op, uint32_t handle, uint32_t count) {
    auto it = streams_.find(static_cast<int32_t>(handle));
    if (it == streams_.end()) {
        if (verbose_) std::printf("%s: Invalid stream %d\n", op, static_cast<int32_t>(handle));
        return nullptr;
    }
    if (count >= 0x7FFFFFFFu) {
        if (verbose_) std::printf("%s: count %d is too large.\n", op, static_cast<int32_t>(count));
        return nullptr;
    }
    return &it->second;
}

// Stream interfaces for checkpoint tests: one over a directory, one scripted.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trace/checkpoint_interfaces.h"

namespace cptest {

// One file "<dir>/<prefix>-<name>" per stream, as a checkpoint directory holds them.
class DirectoryStreams : public cp::StreamInterface {
public:
    DirectoryStreams(std::string dir, std::string prefix) : dir_(std::move(dir)), prefix_(std::move(prefix)) {}
    ~DirectoryStreams() override {
        for (FILE* f : files_)
            if (f) std::fclose(f);
    }
    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }

    std::string path(const std::string& name) const { return dir_ + "/" + prefix_ + "-" + name; }

    uint32_t openStream(const char* name, int32_t mode) override {
        static const char* const modes[] = {"rb", "wb", "ab"};
        if (mode < 0 || mode > 2) return kInvalidHandle;
        FILE* f = std::fopen(path(name).c_str(), modes[mode]);
        if (!f) return kInvalidHandle;
        files_.push_back(f);
        return static_cast<uint32_t>(files_.size() - 1);
    }
    void closeStream(uint32_t h) override {
        if (h < files_.size() && files_[h]) {
            std::fclose(files_[h]);
            files_[h] = nullptr;
        }
    }
    int32_t readBuf(uint32_t h, void* buf, uint32_t count) override {
        if (h >= files_.size() || !files_[h]) return -1;
        const size_t n = std::fread(buf, 1, count, files_[h]);
        return n == 0 && std::ferror(files_[h]) ? -1 : static_cast<int32_t>(n);
    }
    int32_t writeBuf(uint32_t h, const void* buf, uint32_t count) override {
        if (h >= files_.size() || !files_[h]) return -1;
        return static_cast<int32_t>(std::fwrite(buf, 1, count, files_[h]));
    }

private:
    std::string dir_, prefix_;
    std::vector<FILE*> files_;
};

// Answers readBuf and writeBuf from a script and records every call.
class ScriptedStream : public cp::StreamInterface {
public:
    std::vector<int32_t> results; // one per readBuf/writeBuf call; the last repeats
    std::string content;          // bytes handed out by readBuf
    std::vector<uint32_t> counts; // the count of every readBuf/writeBuf call
    std::string writtenBytes;
    int opens = 0, closes = 0;
    bool failOpen = false;

    veyapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t openStream(const char*, int32_t) override {
        ++opens;
        return failOpen ? kInvalidHandle : 7;
    }
    void closeStream(uint32_t) override { ++closes; }
    int32_t readBuf(uint32_t, void* buf, uint32_t count) override {
        const int32_t r = next(count);
        if (r > 0) { // a result above count is a lie the caller must catch; copy only what fits
            const size_t n = std::min({static_cast<size_t>(r), static_cast<size_t>(count), content.size() - offset_});
            std::memcpy(buf, content.data() + offset_, n);
            offset_ += n;
        }
        return r;
    }
    int32_t writeBuf(uint32_t, const void* buf, uint32_t count) override {
        const int32_t r = next(count);
        if (r > 0) writtenBytes.append(static_cast<const char*>(buf), std::min<size_t>(static_cast<size_t>(r), count));
        return r;
    }

private:
    int32_t next(uint32_t count) {
        counts.push_back(count);
        if (results.empty()) { // deliver everything asked for, up to the content's end
            const size_t left = content.size() - offset_;
            return static_cast<int32_t>(std::min<size_t>(left, count));
        }
        const size_t i = std::min(counts.size() - 1, results.size() - 1);
        return results[i];
    }
    size_t offset_ = 0;
};

// A fresh directory below the test's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cp-test-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream os;
    os << f.rdbuf();
    return os.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

} // namespace cptest

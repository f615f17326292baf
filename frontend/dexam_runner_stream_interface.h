// The streams a checkpointed object reads and writes: files named
// DIR/OWNER-STREAM, opened by name and used by id.
#pragma once

#include "framework/ca_interface_registry.h"
#include "trace/checkpoint_interfaces.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The files of one save. They are written in a private folder inside the checkpoint
// directory and moved over the directory's own files only once every owner's streams are
// complete, so that a save that fails or is cut off leaves the previous checkpoint whole.
// The complete folder is first renamed to a fixed name, in one step: from then on the set is
// put in place even if the moves are cut off, by the next save or restore (finishPending).
class CheckpointFileSet {
public:
    explicit CheckpointFileSet(std::string directory) : directory_(std::move(directory)) {}
    ~CheckpointFileSet() { discard(); }
    CheckpointFileSet(const CheckpointFileSet&) = delete;
    CheckpointFileSet& operator=(const CheckpointFileSet&) = delete;

    // A new file that becomes DIR/name at commit; in append mode it starts with the
    // directory's current DIR/name. Null when it cannot be made.
    std::FILE* create(const std::string& name, bool append);
    // The file of that name is complete: commit puts it in place.
    void complete(const std::string& name) { completed_.push_back(name); }
    // Moves every completed file over the directory's own and makes that durable.
    // False, with errno set, when a step failed.
    bool commit();
    // Removes everything this save wrote.
    void discard();
    // Removes the private folders of earlier saves that were cut off.
    void removeLeftovers() const;
    // Puts in place the rest of a set whose moves were cut off. False, with errno set, when
    // that failed: the directory then holds a mix of two checkpoints.
    static bool finishPending(const std::string& directory);

    static constexpr const char* kPrefix = ".partial-save-";
    static constexpr const char* kPending = ".save-in-place";

private:
    std::string directory_;
    std::string staging_;  // the private folder, made at the first file
    std::vector<std::string> created_;
    std::vector<std::string> completed_;
};

class DexamRunnerStreamInterface : public cp::StreamInterface {
public:
    // files: where a save writes (null for a restore, which reads the directory's own files).
    DexamRunnerStreamInterface(std::string directory, std::string owner, bool verbose,
                               CheckpointFileSet* files = nullptr)
        : directory_(std::move(directory)), owner_(std::move(owner)), verbose_(verbose), files_(files) {
        registry_.RegisterInterface("StreamInterface0", 0, this);
    }
    ~DexamRunnerStreamInterface() override { finish(); }
    DexamRunnerStreamInterface(const DexamRunnerStreamInterface&) = delete;
    DexamRunnerStreamInterface& operator=(const DexamRunnerStreamInterface&) = delete;

    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }

    uint32_t openStream(const char* name, int32_t mode) override;
    void closeStream(uint32_t handle) override;
    int32_t readBuf(uint32_t handle, void* buffer, uint32_t count) override;
    int32_t writeBuf(uint32_t handle, const void* buffer, uint32_t count) override;
    // On standard error, before the runner's own line about the owner.
    void reportFailure(const char* text) override;
    std::string streamLocation(const char* name) override;
    // A name that is there but does not lead to a file (a dangling symbolic link) is no
    // absent stream: it says so.
    std::string whyNotOpened(const char* name, int error) override;

    // Closes every stream still open. False when any write, flush or close of this owner's
    // streams failed: what it wrote is then not complete.
    bool finish();

private:
    struct Stream {
        std::FILE* file;
        std::string name;  // OWNER-STREAM
        bool writing;
    };
    Stream* check(const char* op, uint32_t handle, uint32_t count);
    // Flushes a written file to the device and closes it; false when any step failed.
    bool close(Stream& stream);

    std::string directory_;
    std::string owner_;
    bool verbose_;
    CheckpointFileSet* files_;
    bool failed_ = false;
    std::map<int32_t, Stream> streams_;
    int32_t nextId_ = 0;
    veyapi::CAInterfaceRegistry registry_{"DexamRunnerStreamInterface"};
};

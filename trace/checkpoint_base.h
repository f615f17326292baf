// Common work of every checkpoint object: events, error capture, and the JSON documents of
// one save or restore.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "trace/checkpoint_interfaces.h"
#include "trace/json_value.h"
#include "trace/trace_source.h"

namespace cp {

class BaseCheckpoint : public CheckpointInterface, public SerializationInterface::Callback {
public:
    // The version every document carries in its header.
    static constexpr uint32_t kVersion[3] = {11, 3, 30};

    explicit BaseCheckpoint(veyapi::CAInterface* owner);
    ~BaseCheckpoint() override;
    BaseCheckpoint(const BaseCheckpoint&) = delete;
    BaseCheckpoint& operator=(const BaseCheckpoint&) = delete;

    // Answered by the owner.
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    bool save(StreamInterface* streams) override;
    bool restore(StreamInterface* streams) override;

    // The component's own work; mode 0 saving, 1 restoring. Throws to fail.
    virtual void doCheckpoint(StreamInterface* streams, int32_t mode) = 0;
    virtual void describePreconditions(const char* documentName, SerializationInterface& s);
    virtual std::string getComponentName();

    // Fires CHECKPOINT_MESSAGE with the text.
    void message(const char* text) override;

protected:
    // Opens the document of that name for the current operation: a writer positioned after
    // a fresh header when saving, a reader over the checked document when restoring.
    SerializationInterface& readCheckpointDocument(const char* name);
    // The same for a document added since checkpoints were first written: when restoring,
    // null if the checkpoint has no such stream.
    SerializationInterface* readOptionalCheckpointDocument(const char* name);

    int32_t mode = 0;
    StreamInterface* streams = nullptr;
    veyapi::CAInterface* owner;

private:
    bool run(StreamInterface* s, int32_t m);
    void fail(StreamInterface* s, const std::string& text);
    void describeHeader(SerializationInterface& s, std::string component, const char* documentName);
    SerializationInterface& enter(const char* name, std::unique_ptr<SerializationInterface> s);

    std::map<std::string, std::unique_ptr<SerializationInterface>> documents_;
    kestel::EventSource0 saveStart_, saveEnd_, restoreStart_, restoreEnd_;
    kestel::EventSource1<const char*> message_;
};

} // namespace cp

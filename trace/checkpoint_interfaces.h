// The interfaces through which components save and restore their state.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "framework/ca_interface.h"

namespace cp {

// The named byte streams of one checkpoint (one file per stream in a checkpoint directory).
class StreamInterface : public veyapi::CAInterface {
public:
    static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
    // Largest count handed to one readBuf or writeBuf call.
    static constexpr uint32_t kMaxTransfer = 0x7FFFFFFFu - 1;
    // A JSON document larger than this is refused rather than read into memory.
    static constexpr uint64_t kMaxNamedStreamBytes = uint64_t(256) << 20;

    // mode: 0 read, 1 write (replacing earlier contents), 2 append. kInvalidHandle on failure,
    // with errno saying why (ENOENT: no stream of that name).
    virtual uint32_t openStream(const char* name, int32_t mode) = 0;
    virtual void closeStream(uint32_t handle) = 0;
    // Bytes read (1..count), 0 at the end of the stream, -1 on failure.
    virtual int32_t readBuf(uint32_t handle, void* buffer, uint32_t count) = 0;
    // Bytes written, -1 on failure.
    virtual int32_t writeBuf(uint32_t handle, const void* buffer, uint32_t count) = 0;

    // The whole stream into `out`, ready to be read from its start. A stream longer than
    // limit fails; tooLarge, when given, tells whether that was the failure.
    bool readNamedStream(const char* name, std::stringstream& out, bool* tooLarge = nullptr,
                         uint64_t limit = kMaxNamedStreamBytes);
    // The whole text of `in` as the new content of the stream.
    bool writeNamedStream(const char* name, std::stringstream& in);
    // Exactly count bytes; a stream that ends or stalls early is a failure.
    bool transferFully(uint32_t handle, void* buffer, uint32_t count);
    bool writeFully(uint32_t handle, const void* buffer, uint32_t count);
    // Why an owner's save or restore failed, for whoever runs it to show; ignored by default.
    virtual void reportFailure(const char* text) { (void)text; }
    // Where the stream of that name is kept, for messages (a file's path, say).
    virtual std::string streamLocation(const char* name) { return name != nullptr ? name : ""; }
    // After openStream(name, 0) failed with errno `error`: empty when no stream of that name
    // exists (a checkpoint written before it had one), else why the one there cannot be read.
    virtual std::string whyNotOpened(const char* name, int error) {
        (void)name;
        return error == ENOENT ? std::string() : std::strerror(error != 0 ? error : EIO);
    }
};

// Typed field, object and array operations. One sequence of calls serves every direction:
// the variables are read when writing or checking and stored when reading. The name is the
// member name inside an object and null for an element of an array.
class SerializationInterface {
public:
    class Callback {
    public:
        virtual void message(const char* text) = 0;
        virtual ~Callback() = default;
    };

    virtual void message(const char* text) = 0;
    virtual void field(const char* name, std::string& value) = 0;
    virtual void field(const char* name, bool& value) = 0;
    virtual void field(const char* name, double& value) = 0;
    virtual void field(const char* name, int64_t& value) = 0;
    virtual void field(const char* name, int32_t& value) = 0;
    virtual void field(const char* name, int16_t& value) = 0;
    virtual void field(const char* name, int8_t& value) = 0;
    virtual void field(const char* name, uint64_t& value) = 0;
    virtual void field(const char* name, uint32_t& value) = 0;
    virtual void field(const char* name, uint16_t& value) = 0;
    virtual void field(const char* name, uint8_t& value) = 0;
    virtual void start_object(const char* name) = 0;
    virtual void end_object(const char* name) = 0;
    // size, when not null, receives the element count of the array when reading.
    virtual void start_array(const char* name, uint64_t* size) = 0;
    virtual void end_array(const char* name) = 0;
    // True when the caller's variables are the source of the values.
    virtual bool isWriting() const = 0;
    // Reading or checking: whether the current object holds the member, so that a field added
    // since a checkpoint was written can be passed over in it. Writing: true.
    virtual bool hasField(const char* name) const {
        (void)name;
        return true;
    }
    // Reading: refuses the value just read for the member `name` of the current object (null:
    // the array element just read, or the array itself before any of its elements is read), a
    // value the owner cannot hold. Throws, naming where it is.
    [[noreturn]] void refuse(const char* name, const std::string& why) {
        throw std::runtime_error(fieldLocation(name) + " " + why);
    }
    // The field just read, for messages: its document and its path there.
    virtual std::string fieldLocation(const char* name) const {
        return std::string("field \"") + (name != nullptr ? name : "") + "\"";
    }
    virtual ~SerializationInterface() = default;
};

// An object that can describe its own state.
class Serializable {
public:
    virtual ~Serializable() = default;
    virtual void serialize(const char* name, SerializationInterface& s) = 0;
};

// What a caller obtains as "CheckpointInterface0".
class CheckpointInterface : public veyapi::CAInterface {
public:
    // True when the whole state was saved or restored.
    virtual bool save(StreamInterface* streams) = 0;
    virtual bool restore(StreamInterface* streams) = 0;
    // True when the owner has state that save leaves out: a restore keeps its defaults.
    virtual bool leavesStateOut() { return false; }
};

} // namespace cp

/*
 * Runs one save or restore of a component's state as a set of named JSON documents. save and
 * restore both go through run, which records the mode and stream, calls the component's
 * doCheckpoint and turns exceptions from it into a false result. During that call the component
 * asks for documents by name; documents_ owns them until run ends. When saving they are built in
 * memory and written out after doCheckpoint returns; when restoring each is read, parsed and
 * checked against its header before the component sees it.
 */
#include "trace/checkpoint_base.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>

#include "framework/dexam.h"
#include "trace/checkpoint_serialization.h"
#include "trace/component_trace.h"
#include "trace/json_checkpoint_writer.h"
#include "trace/json_stream_reader.h"

namespace cp {

using kestel::JSONValue;
using Error = JSONValue::SerializationException;

// owner must be set before the body runs, because the body calls ObtainInterface, which answers
// through it.
BaseCheckpoint::BaseCheckpoint(veyapi::CAInterface* owner_) : owner(owner_) {
    struct Named {
        kestel::EventSourceBase* source;
        const char* name;
        const char* description;
    };
    // One table drives both naming and registration, so a source added here gets both.
    const Named sources[] = {
        {&saveStart_, "CHECKPOINT_SAVE_START", "Checkpoint save about to start"},
        {&saveEnd_, "CHECKPOINT_SAVE_END", "Checkpoint save completed"},
        {&restoreStart_, "CHECKPOINT_RESTORE_START", "Checkpoint restore about to start"},
        {&restoreEnd_, "CHECKPOINT_RESTORE_END", "Checkpoint restore completed"},
        {&message_, "CHECKPOINT_MESSAGE", "Report error messages from the checkpointing process"},
    };
    for (const Named& n : sources) {
        n.source->setName(n.name);
        n.source->setDescription(n.description);
    }
    message_.addEventFieldType("message", "Message contents.", kestel::FIELD_STRING, 0, 1024);
    // Without the owner's trace list the sources exist but no consumer can find them.
    if (auto* trace = dynamic_cast<kestel::ComponentTrace*>(ObtainInterface("kestel.ComponentTrace", 0, nullptr)))
        for (const Named& n : sources) trace->registerSource(n.source);
}

// Members are destroyed in reverse order, which would leave documents_ until after the event
// sources; clearing it here ends the documents while the whole object still exists.
BaseCheckpoint::~BaseCheckpoint() { documents_.clear(); }

veyapi::CAInterface* BaseCheckpoint::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                     uint32_t* actualRevision) {
    return owner ? owner->ObtainInterface(name, minimumRevision, actualRevision) : nullptr;
}

bool BaseCheckpoint::save(StreamInterface* s) {
    saveStart_.fire();
    const bool ok = run(s, 0);
    // Also reached when doCheckpoint threw, since run returns false for that, so a failed save
    // still has its end event.
    saveEnd_.fire();
    return ok;
}

bool BaseCheckpoint::restore(StreamInterface* s) {
    restoreStart_.fire();
    const bool ok = run(s, 1);
    restoreEnd_.fire();
    return ok;
}

bool BaseCheckpoint::run(StreamInterface* s, int32_t m) {
    // mode and streams must be set before doCheckpoint, because the document functions it calls
    // take both from the members.
    mode = m;
    streams = s;
    bool ok = true;
    // Any failure of the component's work is reported and ends this operation only: an
    // exception leaving here would end the whole program during a save or restore.
    try {
        doCheckpoint(s, m);
    } catch (const std::exception& e) {
        fail(s, std::string("Error: ") + e.what());
        ok = false;
    } catch (...) {
        fail(s, "Error: checkpoint failed with an unknown exception");
        ok = false;
    }
    // Map order makes this name order, not the order of opening. Each document has its own try, so
    // one that cannot be written does not keep the next from being tried.
    for (auto& [name, doc] : documents_) {
        if (m != 0) continue;
        auto* writer = dynamic_cast<JSONSerialization<0>*>(doc.get());
        if (!writer) continue;
        try {
            std::stringstream text;
            kestel::JSONCheckpointWriter(false, true).write(text, writer->root());
            if (!s || !s->writeNamedStream(name.c_str(), text)) ok = false;
        } catch (const std::exception& e) {
            fail(s, std::string("Error: ") + e.what());
            ok = false;
        }
    }
    // A document left here would make the next operation's request for the same name fail in enter
    // as already open.
    documents_.clear();
    streams = nullptr;
    return ok;
}

// Reports on two paths, the message event and the stream's own failure report; the second is
// skipped when there is no stream.
void BaseCheckpoint::fail(StreamInterface* s, const std::string& text) {
    message(text.c_str());
    if (s) s->reportFailure(text.c_str());
}

void BaseCheckpoint::describePreconditions(const char*, SerializationInterface&) {}

std::string BaseCheckpoint::getComponentName() {
    // The owner's Dexam target name (its type, not its instance name).
    auto* dexam = owner ? dynamic_cast<veyapi::Dexam*>(owner->ObtainInterface("veyapi.Dexam2", 0, nullptr)) : nullptr;
    if (!dexam) return "";
    veyapi::DexamTargetInfo_t info{};
    if (dexam->DexamGetTargetInfo(&info) != veyapi::DEXAM_STATUS_OK) return "";
    // A target that fills the whole field without a terminator is read no further.
    return std::string(info.targetName, strnlen(info.targetName, sizeof info.targetName));
}

void BaseCheckpoint::message(const char* text) { message_.fire(text); }

// Serves the writer on a save and the checker on a restore, so a field added here is both stored
// and compared. component is taken by value to give field a string it may modify.
void BaseCheckpoint::describeHeader(SerializationInterface& s, std::string component, const char* documentName) {
    s.field("component", component);
    s.start_array("version", nullptr);
    // v is a copy because field can also store into its argument, and kVersion is constant. The
    // array holds 11, 3, 30.
    for (uint32_t v : kVersion) s.field(nullptr, v);
    s.end_array("version");
    s.start_object("preconditions");
    describePreconditions(documentName, s);
    s.end_object("preconditions");
}

// Claims the name first, so a duplicate throws and leaves the document already open in place. The
// returned reference stays valid until run clears documents_, as the map owns the object through a
// pointer.
SerializationInterface& BaseCheckpoint::enter(const char* name, std::unique_ptr<SerializationInterface> s) {
    auto r = documents_.emplace(name, nullptr);
    if (!r.second) throw Error("Stream \"" + std::string(name) + "\" is already open");
    r.first->second = std::move(s);
    return *r.first->second;
}

SerializationInterface& BaseCheckpoint::readCheckpointDocument(const char* name) {
    if (!name) name = "";
    const std::string component = getComponentName();
    if (mode == 0) {
        auto writer = std::make_unique<JSONSerialization<0>>(this);
        describeHeader(*writer, component, name);
        return enter(name, std::move(writer));
    }
    std::stringstream text;
    bool tooLarge = false;
    // Cleared so that a value left by some earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    if (!streams || !streams->readNamedStream(name, text, &tooLarge)) {
        // Copied at once, since the calls that build the message may change errno.
        const int error = errno;
        const std::string where = streams ? streams->streamLocation(name) : name;
        if (tooLarge)
            throw Error("Stream \"" + std::string(name) + "\" is larger than " +
                        std::to_string(StreamInterface::kMaxNamedStreamBytes) + " bytes");
        // A stream that is not there is named; one that is there but cannot be read says why.
        if (!streams || error == 0 || error == ENOENT) {
            // Covers no stream interface, no recorded error, and ENOENT. An error such as EACCES
            // skips this and is reported with its strerror text below.
            const std::string why = streams ? streams->whyNotOpened(name, ENOENT) : std::string();
            throw Error(where + ": " + (why.empty() ? std::string("the checkpoint holds no such document") : why));
        }
        throw Error("Failed to read stream: " + where + ": " + std::strerror(error));
    }
    const std::string where = streams->streamLocation(name);
    JSONValue document;
    kestel::JSONStreamReader reader(text);
    if (!reader.parse(document, false)) {
        const kestel::JSONReader::Failure f = reader.failure();
        // Picks the most exact place known: the field path, else the enclosing container, else the
        // whole text. A path of version gives: field "version".
        const std::string in = !f.path.empty()      ? "field \"" + f.path + "\""
                               : !f.container.empty() ? "the top-level " + f.container
                                                      : std::string("not a JSON document");
        throw Error(where + ": " + in + ": " + f.reason + (f.position.empty() ? "" : " (" + f.position + ")"));
    }
    if (document.type() != JSONValue::Object) throw Error(where + ": not a JSON object");
    {
        // The checker lives in its own block so that it is gone before document is moved into the
        // reader below.
        JSONSerialization<2> checker(this, document);
        checker.setLocation(where);
        describeHeader(checker, component, name);
        if (!checker.isConsistent())
            throw Error(where + ": Checkpointing preconditions do not hold true: " + checker.differences());
    }
    auto reading = std::make_unique<JSONSerialization<1>>(this, std::move(document));
    reading->setLocation(where);
    return enter(name, std::move(reading));
}

// On a restore, null means the stream is absent or no name was given; a stream that exists but is
// unreadable or fails its checks throws instead. On a save the document is simply created.
SerializationInterface* BaseCheckpoint::readOptionalCheckpointDocument(const char* name) {
    if (mode != 0) {
        if (!streams || !name) return nullptr;
        errno = 0;
        // Opened just to learn whether it exists; the handle is closed again and
        // readCheckpointDocument reads the stream by name.
        const uint32_t h = streams->openStream(name, 0);
        if (h == StreamInterface::kInvalidHandle) {
            // Only a stream that is not there at all is one an older checkpoint did not have.
            const std::string why = streams->whyNotOpened(name, errno);
            if (why.empty()) return nullptr;
            throw Error("Cannot open " + streams->streamLocation(name) + ": " + why);
        }
        streams->closeStream(h);
    }
    return &readCheckpointDocument(name);
}

} // namespace cp

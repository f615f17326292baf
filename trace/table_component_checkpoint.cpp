// The checkpoint every component's debugger view offers: the component's serializeBody as
// the document "state". A component without one saves nothing and restores nothing; when it
// has registers, it says that its state is left out. A component with shaping parameters
// records their values in the document "shape" and refuses a restore where they differ.
#include "framework/table_component.h"
#include "trace/checkpoint_base.h"
#include "trace/json_value.h"

#include <cstring>
#include <memory>

namespace {

// The view as the checkpoint's owner, without its component trace: every component has one of
// these objects, and its events would otherwise join every component's list of trace sources.
struct ViewWithoutTrace : veyapi::CAInterface {
    explicit ViewWithoutTrace(veyapi::CAInterface* v) : view(v) {}
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        if (view == nullptr || (name != nullptr && std::strcmp(name, "kestel.ComponentTrace") == 0)) return nullptr;
        return view->ObtainInterface(name, minimum, actual);
    }
    veyapi::CAInterface* view;
};

class TableComponentCheckpoint final : private ViewWithoutTrace, public cp::BaseCheckpoint {
public:
    TableComponentCheckpoint(TableComponent& component, veyapi::CAInterface* view)
        : ViewWithoutTrace(view), cp::BaseCheckpoint(static_cast<ViewWithoutTrace*>(this)), component_(component) {}
    using cp::BaseCheckpoint::ObtainInterface;

    void doCheckpoint(cp::StreamInterface*, int32_t) override {
        // The shape first: nothing is restored into a component built otherwise. A checkpoint
        // written before components recorded it restores as before.
        if (component_.def() != nullptr && !component_.def()->shapingParameters.empty())
            if (cp::SerializationInterface* shape = readOptionalCheckpointDocument("shape")) serializeShape(*shape);
        if (component_.savesState()) component_.serializeCheckpointState("state", readCheckpointDocument("state"));
    }
    bool leavesStateOut() override { return component_.hasRegisters() && !component_.savesState(); }

private:
    void serializeShape(cp::SerializationInterface& s) {
        std::string differ;
        s.start_object("parameters");
        for (const char* name : component_.def()->shapingParameters) {
            std::string built;
            component_.ownParameterText(name, built);
            if (s.isWriting()) {
                s.field(name, built);
                continue;
            }
            if (!s.hasField(name)) continue;  // recorded since the checkpoint was written
            std::string saved;
            s.field(name, saved);
            if (saved == built) continue;
            const std::string full = component_.stripInstancePathPrefix() + "." + name;
            differ += (differ.empty() ? "" : ", ") + full + "=" + saved + " (this run: " + built + ")";
        }
        s.end_object("parameters");
        if (!differ.empty())
            throw kestel::JSONValue::SerializationException("Cannot restore the checkpoint: it was saved with " + differ +
                                                            ", which shape " + component_.stripInstancePathPrefix() +
                                                            "; restore it with the saved values");
    }

    TableComponent& component_;
};

// While this library is loaded every component's view carries a checkpoint object.
struct CheckpointMakerInstaller {
    CheckpointMakerInstaller() {
        setFrameCheckpointMaker([](TableComponent& component,
                                   veyapi::CAInterface* owner) -> std::unique_ptr<cp::CheckpointInterface> {
            return std::make_unique<TableComponentCheckpoint>(component, owner);
        });
    }
    ~CheckpointMakerInstaller() { setFrameCheckpointMaker(nullptr); }
} installer;

}  // namespace

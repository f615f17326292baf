// The checkpoint every component's debugger view offers: the component's serializeBody as
// the document "state". A component without one saves nothing and restores nothing; when it
// has registers, it says that its state is left out.
#include "framework/table_component.h"
#include "trace/checkpoint_base.h"

#include <memory>

namespace {

class TableComponentCheckpoint final : public cp::BaseCheckpoint {
public:
    TableComponentCheckpoint(TableComponent& component, veyapi::CAInterface* owner)
        : cp::BaseCheckpoint(owner), component_(component) {}

    void doCheckpoint(cp::StreamInterface*, int32_t) override {
        if (component_.savesState()) component_.serializeCheckpointState("state", readCheckpointDocument("state"));
    }
    bool leavesStateOut() override { return component_.hasRegisters() && !component_.savesState(); }

private:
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

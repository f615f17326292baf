// The platform the program runs until the board is linked in: the top
// component alone, with no parameters and no sub-components.
#include "framework/ca_interface_registry.h"
#include "framework/component_base.h"
#include "framework/component_factory.h"
#include "framework/dexam_unsupported.h"
#include "framework/glob_match.h"

#include <new>

namespace {

// The board's own debug view: it names the board and offers nothing else.
class BoardView : public veyapi::DexamUnsupported {
public:
    BoardView() { interfaces_.RegisterInterface(veyapi::kDexamInterfaceName, 0, this); }
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return interfaces_.ObtainInterface(name, minimum, actual);
    }
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override {
        if (features == nullptr) return veyapi::DEXAM_STATUS_IllegalArgument;
        *features = veyapi::DexamTargetFeatures_t{};
        veyapi::copyDexamText(features->targetName, "Tolv_Brisa_Orvel_Q5");
        return veyapi::DEXAM_STATUS_OK;
    }

private:
    veyapi::CAInterfaceRegistry interfaces_{"BoardView", false};
};

// The top is a real component, so the simulation has its one target.
class Board : public kestel::Component {
public:
    Board(const std::string& name, kestel::SimulationContext* context) : Component(name, context) {
        registerDexamInterface("", &view_, false);
    }

private:
    BoardView view_;
};

kestel::ComponentBase* newBoard(const std::string& name, kestel::SimulationContext* context, const kestel::Params&) {
    return new (std::nothrow) Board(name, context);
}

const ComponentDef kPlatform = {
    "Tolv_Brisa_Orvel_Q5", "11.3.30", "Tolv_Brisa_Orvel_Q5 board (no sub-components yet)", "System", {}, {},
    newBoard,
};

class Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes : public kestel::GlobalSystemAttributes {
public:
    void setUp(const std::string&) override {}
};

Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes gAttributes;

}  // namespace

kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() {
    return new (std::nothrow) TableComponentFactory(kPlatform);
}

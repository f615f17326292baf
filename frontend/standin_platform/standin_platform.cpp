// The platform the program runs until the board is linked in: the top
// component alone, with no parameters and no sub-components.
#include "framework/component_factory.h"
#include "framework/glob_match.h"

#include <new>

namespace {

const ComponentSpec kPlatform = {
    "Tolv_Brisa_Orvel_Q5", "11.3.30", "Tolv_Brisa_Orvel_Q5 board (no sub-components yet)", "System", {}, {},
    nullptr,
};

class Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes : public kestel::GlobalSystemAttributes {
public:
    void setUp(const std::string&) override {}
};

Tolv_Brisa_Orvel_Q5_GlobalSystemAttributes gAttributes;

}  // namespace

kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() {
    return new (std::nothrow) GeneratedComponentFactory(kPlatform);
}

// The program's platform for the core shim's end-to-end tests: the test board, whose core
// comes from the processor-model library through the shim.
#include "framework/component_factory.h"
#include "framework/glob_match.h"
#include "tests/platform/core_shim_board.h"

namespace {

class Attributes : public kestel::GlobalSystemAttributes {
public:
    void setUp(const std::string&) override {}
};
Attributes gAttributes;

} // namespace

kestel::ComponentFactory* newTolv_Brisa_Orvel_Q5Factory() { return core_shim_test::coreShimBoardFactory(); }

#include "peripherals/visualisation/visualisation.h"

namespace kestel {

Visualisation* createVisualisation(const char*, const char*) { return nullptr; }

} // namespace kestel

// The component definitions the processor-model library offers by model name.
#pragma once

#include "framework/component_factory.h"

namespace krunmodel {

const ComponentDef& coreDef();
const ComponentDef& debugAccessPortDef();

} // namespace krunmodel

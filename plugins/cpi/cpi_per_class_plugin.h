// The built-in CPI plug-in: loads its CPI file at start-up and hands the core a CPI interface.
#pragma once

#include "plugins/cpi/cpi_plugin_interface.h"
#include "plugins/generic_plugin.h"

#include <memory>

class CPIPerClassPlugin final : public kestel::FactoryPlugin<CPIPluginInterface> {
public:
    static constexpr const char* kType = "CPI";
    static constexpr const char* kBuiltinName = "CPIPerClass";
    static void declareParameters(std::vector<veyapi::DexamParameterInfo_t>& list);

    CPIPerClassPlugin(const std::string& name, uint32_t count, const veyapi::DexamParameterValue_t* values);
    ~CPIPerClassPlugin() override;

    // Null when no CPI file was given or it had errors.
    CPIPluginInterface* create() override;

private:
    static void log(const char* message);

    std::unique_ptr<CPIPerClassProfiles> profiles_;
    bool loaded_ = false;
};

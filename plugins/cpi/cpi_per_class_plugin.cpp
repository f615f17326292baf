/*
 * Turns the plug-in's parameter list into CPI profiles, then gives out interface objects built on
 * them. The constructor parses the named file and passes the definitions to BuildProfiles, which
 * fills profiles_. loaded_ becomes true only when both steps succeed, and create() decides by that
 * flag alone, so a failed load does not stop construction.
 */
#include "plugins/cpi/cpi_per_class_plugin.h"

#include "plugins/builtin_plugin_parameters.h"
#include "plugins/cpi/cpi_per_class_parser.h"

#include <cstring>
#include <iostream>

void CPIPerClassPlugin::declareParameters(std::vector<veyapi::DexamParameterInfo_t>& list) {
    kestel::addCpiFileParameter(list);
}

CPIPerClassPlugin::CPIPerClassPlugin(const std::string& name, uint32_t count,
                                     const veyapi::DexamParameterValue_t* values)
    : FactoryPlugin(name), profiles_(std::make_unique<CPIPerClassProfiles>()) {
    for (uint32_t i = 0; values && i < count; ++i) {
        // An empty path (the parameter's default) names no file.
        if (values[i].parameterID != 0 || values[i].stringValue[0] == '\0') continue;
        // The length is bounded by the field's size, so a text that fills it without a closing
        // null is not read past its end.
        const std::string path(values[i].stringValue, strnlen(values[i].stringValue, sizeof values[i].stringValue));
        CPIPerClassParser parser;
        if (parser.ParseFile(path, nullptr) == 0) {
            loaded_ = CPIPerClass::BuildProfiles(*profiles_, parser.definitions);
            log(loaded_ ? "constructed - CPI file loaded correctly"
                        : "constructed - Original CPI file had errors unfortunately");
        }
        // Below the reader's messages, which stop at the first bad line: what the run does without it.
        if (!loaded_)
            std::cerr << "CPIPerClassPlugin: the CPI file '" << path
                      << "' is not used; the run goes on at one cycle per instruction" << std::endl;
        // The first non-empty value with ID 0 settles the matter: later ones are not tried, even
        // when this file failed.
        return;
    }
    log("constructed - The CPI file load has been deferred");
}

CPIPerClassPlugin::~CPIPerClassPlugin() { log("destructed"); }

CPIPluginInterface* CPIPerClassPlugin::create() {
    if (!loaded_) {
        log("create() returned a null interface");
        return nullptr;
    }
    log("create() returns a interface");
    // Each call allocates a new object, and this class keeps no pointer to it.
    return new CPIPerClass::PluginImplementation(*profiles_);
}

void CPIPerClassPlugin::log(const char* message) { std::cout << "CPIPerClassPlugin: " << message << std::endl; }

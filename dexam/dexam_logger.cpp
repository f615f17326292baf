#include "dexam/dexam_logger.h"

#include <cstring>

namespace Dexam2Logger {

DexamLogger::DexamLogger(veyapi::Dexam* wrapped, const std::string& logName, const std::string& secondName)
    : wrapped_(wrapped), logName_(logName), secondName_(secondName) {
    if (wrapped_ == nullptr) throw DexamLoggerException("Uninitialised Dexam object");
}

veyapi::CAInterface* DexamLogger::ObtainInterface(const char* name, uint32_t minimumRevision,
                                                  uint32_t* actualRevision) {
    if (name != nullptr && std::strcmp(name, veyapi::kDexamInterfaceName) == 0) {
        if (actualRevision != nullptr) *actualRevision = 0;
        return minimumRevision == 0 ? this : nullptr;
    }
    return wrapped_->ObtainInterface(name, minimumRevision, actualRevision);
}

}  // namespace Dexam2Logger

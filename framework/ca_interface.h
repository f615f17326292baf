// Base of every interface object that one part of the system hands another at run time.
#pragma once

#include <cstdint>

namespace veyapi {

class CAInterface {
public:
    virtual ~CAInterface() = default;
    // The interface of that name with at least minimumRevision, or null; the revision
    // offered goes to actualRevision when it is not null.
    virtual CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) = 0;
};

} // namespace veyapi

// Text form of saved checkpoint documents: "component" and "version" lead every object.
#pragma once

#include "trace/json_stream_writer.h"

namespace kestel {

class JSONCheckpointWriter : public JSONStreamWriter {
public:
    JSONCheckpointWriter(bool hexIntegers, bool pretty) : JSONStreamWriter(hexIntegers, pretty) {}
    // Fractional numbers are written with the fewest digits that read back to the same double.
    void write(std::ostream& os, const JSONValue& value) override;
};

} // namespace kestel

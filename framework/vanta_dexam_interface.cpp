#include "framework/vanta_dexam_interface.h"

#include <cstring>

namespace vanta {

std::vector<std::string> splitSymbolList(const std::string& list) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        out.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

void DexamInterface::beginRegisterGroup(const std::string& name, ReadAccessor read, WriteAccessor write,
                                        uint8_t groupFlag) {
    groupName_ = name;
    if (read) groupRead_ = read;
    if (write) groupWrite_ = write;
    groupFlag_ = groupFlag;
}

uint32_t DexamInterface::append(Entry entry, uint32_t bitsWide, uint32_t display, uint32_t attribute) {
    const uint32_t index = static_cast<uint32_t>(entries_.size());
    entry.index = index;
    kestel::RegisterDescription d;
    d.group = entry.group;
    d.name = entry.name;
    d.regNumber = index;
    d.bitsWide = bitsWide;
    d.display = display;
    d.description = entry.description;
    d.attribute = attribute;
    d.hasSideEffects = groupFlag_ != 0;
    d.symbols = entry.symbols;
    entries_.push_back(std::move(entry));
    AddRegister(d, hookAccessor(index));
    return index;
}

uint32_t DexamInterface::addRegister(const std::string& name, uint32_t tag, uint32_t bitsWide,
                                     const std::string& description, uint32_t display, uint32_t attribute) {
    lastRead_ = groupRead_;
    lastWrite_ = groupWrite_;
    lastTag_ = tag;
    return append({groupRead_, groupWrite_, tag, name, groupName_, description, 0, {}}, bitsWide, display, attribute);
}

uint32_t DexamInterface::addSymbolicRegister(const std::string& name, uint32_t bitsWide,
                                             const std::string& description, const std::string& symbolList) {
    return append({lastRead_, lastWrite_, lastTag_, name, groupName_, description, 0, splitSymbolList(symbolList)},
                  bitsWide, veyapi::DEXAM_REGTYPE_SYMBOL, veyapi::DEXAM_REG_READ_WRITE);
}

int DexamInterface::RegisterRead(uint32_t index, uint8_t* buffer, std::size_t size, bool flag) {
    if (index < entries_.size() && entries_[index].read) {
        const Entry& e = entries_[index];
        e.read.function(e.read.object, e.tag, buffer, size, flag);
    }
    return kestel::ACCESS_FUNC_OK;
}

int DexamInterface::RegisterWrite(uint32_t index, const uint8_t* buffer, std::size_t size, bool flag) {
    if (index < entries_.size() && entries_[index].write) {
        const Entry& e = entries_[index];
        e.write.function(e.write.object, e.tag, buffer, size, flag);
    }
    return kestel::ACCESS_FUNC_OK;
}

int DexamInterface::RegisterReadString(uint32_t index, std::string& text, bool flag) {
    if (index >= entries_.size() || !entries_[index].read) return kestel::ACCESS_FUNC_IllegalArgument;
    const Entry& e = entries_[index];
    uint8_t buffer[kStringBufferSize] = {};
    const int result = e.read.function(e.read.object, e.tag, buffer, sizeof buffer - 1, flag);
    buffer[sizeof buffer - 1] = 0;  // an accessor that fills its whole size still gives a text
    text.assign(reinterpret_cast<const char*>(buffer));
    return result;
}

int DexamInterface::RegisterWriteString(uint32_t index, const std::string& text, bool flag) {
    if (index >= entries_.size() || !entries_[index].write) return kestel::ACCESS_FUNC_IllegalArgument;
    const Entry& e = entries_[index];
    return e.write.function(e.write.object, e.tag, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1,
                            flag);
}

}  // namespace vanta

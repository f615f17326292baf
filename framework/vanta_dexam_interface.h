// The hand-written adapter base of library components: a table of
// registers, each served by an accessor pair and a tag. Register numbers are
// the indices of the table and never change once given.
#pragma once

#include "framework/dexam_base.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vanta {

class DexamInterface : public kestel::DexamBase {
public:
    // Accessors get the buffer's size: a text register never writes past it.
    struct ReadAccessor {
        void* object = nullptr;
        int (*function)(void* object, uint32_t tag, uint8_t* buffer, std::size_t size, bool flag) = nullptr;
        explicit operator bool() const { return function != nullptr; }
    };
    struct WriteAccessor {
        void* object = nullptr;
        int (*function)(void* object, uint32_t tag, const uint8_t* buffer, std::size_t size, bool flag) = nullptr;
        explicit operator bool() const { return function != nullptr; }
    };

    static constexpr std::size_t kStringBufferSize = 256;

    DexamInterface(std::string instanceName, veyapi::CAInterface* context)
        : DexamBase(std::move(instanceName), context) {}

    // Makes the group current. An empty accessor keeps the current default.
    void beginRegisterGroup(const std::string& name, ReadAccessor read, WriteAccessor write, uint8_t groupFlag);
    void beginRegisterGroup(const char* name, ReadAccessor read, WriteAccessor write, uint8_t groupFlag) {
        beginRegisterGroup(std::string(name ? name : ""), read, write, groupFlag);
    }
    // Returns the new register number.
    uint32_t addRegister(const std::string& name, uint32_t tag, uint32_t bitsWide, const std::string& description,
                         uint32_t display = veyapi::DEXAM_REGTYPE_STRING,
                         uint32_t attribute = veyapi::DEXAM_REG_READ_WRITE);
    // Reuses the last register's accessors and tag; symbolList is split at each comma.
    uint32_t addSymbolicRegister(const std::string& name, uint32_t bitsWide, const std::string& description,
                                 const std::string& symbolList);

    int RegisterRead(uint32_t index, uint8_t* buffer, std::size_t size, bool flag) override;
    int RegisterReadString(uint32_t index, std::string& text, bool flag) override;
    int RegisterWrite(uint32_t index, const uint8_t* buffer, std::size_t size, bool flag) override;
    int RegisterWriteString(uint32_t index, const std::string& text, bool flag) override;

    std::size_t registerCount() const { return entries_.size(); }

private:
    struct Entry {
        ReadAccessor read;
        WriteAccessor write;
        uint32_t tag;
        std::string name;
        std::string group;
        std::string description;
        uint32_t index;
        std::vector<std::string> symbols;
    };

    uint32_t append(Entry entry, uint32_t bitsWide, uint32_t display, uint32_t attribute);

    std::vector<Entry> entries_;
    std::string groupName_;
    ReadAccessor groupRead_;
    WriteAccessor groupWrite_;
    uint8_t groupFlag_ = 0;
    ReadAccessor lastRead_;
    WriteAccessor lastWrite_;
    uint32_t lastTag_ = 0;
};

// Splits a comma-separated list; empty stretches are kept.
std::vector<std::string> splitSymbolList(const std::string& list);

}  // namespace vanta

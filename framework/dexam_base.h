// The generic Dexam adapter every component's debug view derives from.
//
// An adapter describes its target once (features, registers with their
// accessors, memory spaces and blocks with theirs, parameters with theirs)
// and the base answers the listing, read and write operations from those
// descriptions. Operations the target does not offer answer
// DEXAM_STATUS_CmdNotSupported.
#pragma once

#include "framework/ca_interface_registry.h"
#include "framework/dexam_types.h"
#include "framework/dexam_unsupported.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestel {

// What an accessor answers; the base turns it into a Dexam status.
enum AccessFuncResult : int {
    ACCESS_FUNC_OK = 0,
    ACCESS_FUNC_GeneralError = 1,
    ACCESS_FUNC_IllegalArgument = 2,
    ACCESS_FUNC_NotSupported = 3,
    ACCESS_FUNC_ReadOnly = 4,
    ACCESS_FUNC_WriteOnly = 5,
};

// A register's read and write, bound to an object. Value registers pass
// their bytes little-endian in a buffer of the given size; text registers
// pass their text.
struct RegisterAccessor {
    void* object = nullptr;
    uint32_t tag = 0;
    int (*read)(void* object, uint32_t tag, uint8_t* bytes, std::size_t size, bool sideEffects) = nullptr;
    int (*write)(void* object, uint32_t tag, const uint8_t* bytes, std::size_t size, bool sideEffects) = nullptr;
    int (*readString)(void* object, uint32_t tag, std::string& text, bool sideEffects) = nullptr;
    int (*writeString)(void* object, uint32_t tag, const std::string& text, bool sideEffects) = nullptr;
};

struct RegisterDescription {
    std::string group;
    std::string name;
    uint32_t regNumber = 0;
    uint32_t bitsWide = 32;
    uint32_t display = veyapi::DEXAM_REGTYPE_HEX;
    std::string description;
    uint32_t attribute = veyapi::DEXAM_REG_READ_WRITE;
    bool hasSideEffects = false;
    std::vector<std::string> symbols;  // symbolic registers only
};

// A memory block's read and write: units of the space's addressable size,
// at an offset from the block's start.
struct MemoryAccessor {
    void* object = nullptr;
    int (*read)(void* object, uint32_t spaceId, uint32_t blockIndex, uint64_t offset, uint32_t units,
                uint32_t bytesPerUnit, uint8_t* data, bool sideEffects) = nullptr;
    int (*write)(void* object, uint32_t spaceId, uint32_t blockIndex, uint64_t offset, uint32_t units,
                 uint32_t bytesPerUnit, const uint8_t* data, bool sideEffects) = nullptr;
};

// A parameter's accessors, by id: integer and boolean parameters through
// the value pair, string parameters through the text pair.
struct ParameterAccessor {
    uint32_t id = 0;
    void* object = nullptr;
    veyapi::DexamReturn_t (*read)(void* object, uint32_t id, int64_t* value) = nullptr;
    veyapi::DexamReturn_t (*write)(void* object, uint32_t id, const int64_t* value) = nullptr;
    veyapi::DexamReturn_t (*readString)(void* object, uint32_t id, std::string* text) = nullptr;
    veyapi::DexamReturn_t (*writeString)(void* object, uint32_t id, const std::string* text) = nullptr;
};

class DexamBase : public veyapi::DexamUnsupported {
public:
    DexamBase(std::string instanceName, veyapi::CAInterface* context);
    ~DexamBase() override;

    DexamBase(const DexamBase&) = delete;
    DexamBase& operator=(const DexamBase&) = delete;

    // ---- descriptions
    // Returns false and adds nothing when the register is refused.
    bool AddRegister(const RegisterDescription& description, const RegisterAccessor& accessor);
    bool AddMemorySpace(const std::string& name, const std::string& description, uint32_t id, uint32_t bitsPerMau,
                        uint64_t maxAddress, uint64_t minAddress, bool isProgramMemory, bool isVirtualMemory,
                        bool isCache);
    // The block's description, whose accessor the caller then sets; null when
    // the space does not exist.
    struct MemoryBlock {
        veyapi::DexamMemBlockInfo_t info;
        MemoryAccessor accessor;
    };
    MemoryBlock* AddMemoryBlock(uint32_t spaceId, const std::string& name, const std::string& description,
                                uint16_t parentId, uint64_t startAddr, uint64_t endAddr, uint32_t cyclesToAccess,
                                uint32_t readWrite);
    void SetParameters(const veyapi::DexamParameterInfo_t* infos, std::size_t count,
                       const ParameterAccessor* accessors, std::size_t accessorCount);
    void setTargetDescription(const std::string& description, const std::string& componentType);
    void setTargetId(uint32_t id) { targetId_ = id; }
    // Set once the owning component has finished describing itself.
    void markComplete() { complete_ = true; }
    bool isComplete() const { return complete_; }

    veyapi::DexamTargetFeatures_t& features() { return features_; }
    const std::string& instanceName() const { return instanceName_; }
    veyapi::CAInterface* context() const { return context_; }
    veyapi::CAInterfaceRegistry& interfaceRegistry() { return registry_; }
    void setError(const std::string& text) { error_ = text; }

    // ---- index-based register hooks; by default they are not implemented
    virtual int RegisterRead(uint32_t index, uint8_t* buffer, std::size_t size, bool sideEffects);
    virtual int RegisterReadString(uint32_t index, std::string& text, bool sideEffects);
    virtual int RegisterWrite(uint32_t index, const uint8_t* buffer, std::size_t size, bool sideEffects);
    virtual int RegisterWriteString(uint32_t index, const std::string& text, bool sideEffects);
    // An accessor that reaches the four hooks above with the given index.
    RegisterAccessor hookAccessor(uint32_t index);

    static veyapi::DexamReturn_t AccessFuncResultToDexamStatus(int result);

    // ---- simulation-side operations
    virtual veyapi::DexamReturn_t simDexamExecStop() { return DexamExecStop(); }
    virtual veyapi::DexamReturn_t simDexamMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                                   const uint8_t* data, uint32_t* actual, uint8_t doSideEffects,
                                                   uint8_t flag);
    virtual veyapi::DexamReturn_t simDexamMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                                  uint8_t* data, uint32_t* actual, uint8_t doSideEffects,
                                                  uint8_t flag);

    // ---- Dexam operations served from the descriptions
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t minimumRevision,
                                         uint32_t* actualRevision) override;
    veyapi::DexamReturn_t DexamXfaceGetFeatures(veyapi::DexamTargetFeatures_t* features) override;
    veyapi::DexamReturn_t DexamXfaceGetError(uint32_t maxLength, uint32_t* actualLength, char* text) override;
    veyapi::DexamReturn_t DexamXfaceAddCallback(veyapi::DexamCallbackObj* callback, const uint8_t* enableSet) override;
    veyapi::DexamReturn_t DexamXfaceRemoveCallback(veyapi::DexamCallbackObj* callback) override;
    veyapi::DexamReturn_t DexamXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                           char* response) override;
    veyapi::DexamReturn_t DexamGetTargetInfo(veyapi::DexamTargetInfo_t* info) override;
    veyapi::DexamReturn_t DexamGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                             veyapi::DexamParameterInfo_t* params) override;
    veyapi::DexamReturn_t DexamGetParameterInfo(const char* name, veyapi::DexamParameterInfo_t* info) override;
    veyapi::DexamReturn_t DexamGetParameterValues(uint32_t count, uint32_t* actual, const uint32_t* ids,
                                                  veyapi::DexamParameterValue_t* values) override;
    veyapi::DexamReturn_t DexamSetParameters(uint32_t count, const veyapi::DexamParameterValue_t* values,
                                             veyapi::DexamFactoryErrorMessage_t* error) override;
    veyapi::DexamReturn_t DexamRegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamRegGroup_t* groups) override;
    veyapi::DexamReturn_t DexamRegGetMap(uint32_t groupId, uint32_t start, uint32_t desired, uint32_t* actual,
                                         veyapi::DexamRegInfo_t* registers) override;
    veyapi::DexamReturn_t DexamRegGetCompound(uint32_t regNumber, uint32_t start, uint32_t desired,
                                              uint32_t* actual, uint32_t* regNumbers) override;
    veyapi::DexamReturn_t DexamRegWrite(uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                                        uint8_t doSideEffects) override;
    veyapi::DexamReturn_t DexamRegRead(uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                                       uint8_t doSideEffects) override;
    veyapi::DexamReturn_t DexamMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamMemSpaceInfo_t* spaces) override;
    veyapi::DexamReturn_t DexamMemGetBlocks(uint32_t spaceId, uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamMemBlockInfo_t* blocks) override;
    veyapi::DexamReturn_t DexamMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                        const uint8_t* data, uint32_t* actual, uint8_t doSideEffects) override;
    veyapi::DexamReturn_t DexamMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                       uint8_t* data, uint32_t* actual, uint8_t doSideEffects) override;
    veyapi::DexamReturn_t DexamBptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                          veyapi::DexamBptDescription_t* breakpoints) override;
    veyapi::DexamReturn_t DexamBptRead(uint32_t bptNumber, veyapi::DexamBptDescription_t* breakpoint) override;
    veyapi::DexamReturn_t DexamBptSet(const veyapi::DexamBptRequest_t* request, uint32_t* bptNumber) override;
    veyapi::DexamReturn_t DexamBptClear(uint32_t bptNumber) override;
    veyapi::DexamReturn_t DexamBptConfigure(uint32_t bptNumber, uint32_t configuration) override;
    // No translation: overlay 0, space 0xFFFFFFFF, address 0.
    veyapi::DexamAddress_t PhysicalToVirtual(veyapi::DexamAddress_t address) override;

protected:
    // Name used in the hooks' diagnostics: the instance name or "<Unknown>".
    const char* diagnosticName() const;
    veyapi::DexamReturn_t fail(veyapi::DexamReturn_t status, const std::string& error);

private:
    struct Register {
        RegisterDescription description;
        uint32_t groupId;
        RegisterAccessor accessor;
        std::vector<const char*> symbolTexts;  // into description.symbols
    };
    struct Group {
        std::string name;
        uint32_t count;
    };
    struct Space {
        veyapi::DexamMemSpaceInfo_t info;
        std::vector<std::unique_ptr<MemoryBlock>> blocks;
    };
    struct Callback {
        veyapi::DexamCallbackObj* object;
        uint8_t enable[veyapi::DEXAM_CB_Count];
    };

    const Register* findRegister(uint32_t regNumber) const;
    Space* findSpace(uint32_t id);
    const ParameterAccessor* findParameterAccessor(uint32_t id) const;
    const veyapi::DexamParameterInfo_t* findParameter(uint32_t id) const;
    veyapi::DexamReturn_t memAccess(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                    uint8_t* readData, const uint8_t* writeData, uint32_t* actual, bool sideEffects);

    std::string instanceName_;
    veyapi::CAInterface* context_;
    veyapi::CAInterfaceRegistry registry_;
    veyapi::DexamTargetFeatures_t features_;
    uint32_t targetId_ = 0;
    std::string targetDescription_;
    std::string componentType_;
    std::string error_;
    bool complete_ = false;
    std::vector<Group> groups_;
    std::vector<std::unique_ptr<Register>> registers_;
    std::vector<Space> spaces_;
    std::vector<veyapi::DexamParameterInfo_t> parameters_;
    std::vector<ParameterAccessor> parameterAccessors_;
    std::vector<Callback> callbacks_;
};

}  // namespace kestel

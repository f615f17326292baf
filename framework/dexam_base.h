// The generic Dexam adapter every component's debug view derives from.
//
// An adapter describes its target once (features, registers with their
// accessors, memory spaces and blocks with theirs, parameters with theirs)
// and the base answers the listing, read and write operations from those
// descriptions. Operations the target does not offer answer
// DEXAM_STATUS_CmdNotSupported.
#pragma once

#include "framework/ca_interface_registry.h"
#include "framework/dexam_ports.h"
#include "framework/dexam_types.h"
#include "framework/dexam_unsupported.h"
#include "framework/parameters.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kestel {

class ComponentBase;
class SDexam;

// What an accessor answers: the number of the Dexam status it stands for.
enum AccessFuncResult : int {
    ACCESS_FUNC_OK = veyapi::DEXAM_STATUS_OK,
    ACCESS_FUNC_GeneralError = veyapi::DEXAM_STATUS_GeneralError,
    ACCESS_FUNC_IllegalArgument = veyapi::DEXAM_STATUS_IllegalArgument,
    ACCESS_FUNC_NotSupported = veyapi::DEXAM_STATUS_CmdNotSupported,
    ACCESS_FUNC_ArgNotSupported = veyapi::DEXAM_STATUS_ArgNotSupported,
    ACCESS_FUNC_ReadOnly = veyapi::DEXAM_STATUS_PermissionDenied,
    ACCESS_FUNC_WriteOnly = veyapi::DEXAM_STATUS_PermissionDenied,
};

// A register's read and write, bound to an object. Value registers pass
// their bytes little-endian in a buffer of the given size; text registers
// pass their text. A register whose functions are left empty is served from
// the variable behind value (a bool for 1 bit, an integer of 8 to 64 bits, a
// std::string for a text register), else by the view's register hooks with
// the tag.
struct RegisterAccessor {
    void* object = nullptr;
    uint32_t tag = 0;
    void* value = nullptr;
    int (*read)(void* object, uint32_t tag, uint8_t* bytes, std::size_t size, bool sideEffects) = nullptr;
    int (*write)(void* object, uint32_t tag, const uint8_t* bytes, std::size_t size, bool sideEffects) = nullptr;
    int (*readString)(void* object, uint32_t tag, std::string& text, bool sideEffects) = nullptr;
    int (*writeString)(void* object, uint32_t tag, const std::string& text, bool sideEffects) = nullptr;
};

struct RegisterDescription {
    // The groups the register belongs to, separated by commas.
    std::string group;
    std::string name;
    uint32_t regNumber = 0;
    uint32_t bitsWide = 32;
    uint32_t display = veyapi::DEXAM_REGTYPE_HEX;
    std::string description;
    uint32_t attribute = veyapi::DEXAM_REG_READ_WRITE;
    bool hasSideEffects = false;
    // Stored into each group that this register creates.
    bool groupFlag = false;
    std::vector<std::string> symbols;  // symbolic registers only
    // Whether a register breakpoint may trigger on reads and on writes.
    bool readBreakpoint = false;
    bool writeBreakpoint = false;
    uint32_t dwarfIndex = 0xFFFFFFFFu;
    // Bit position of the register's least significant bit in the value its
    // accessor transfers.
    uint32_t lsbOffset = 0;
    // A field of the compound register with this regNumber; it joins that
    // register's group. 0xFFFFFFFF: a register of its own.
    uint32_t compoundRegNumber = 0xFFFFFFFFu;
    // The register's functions are the next entry of the access table
    // handed to DexamBase::construct.
    bool hasAccessTable = false;
};

// A register's entry in a component's access table: thirteen pointers, the
// variable behind the register, then context and function of each of its
// six access functions. Value functions pass the register's bytes, least
// significant first; register functions pass 64-bit words, least
// significant first, and receive the register's regNumber.
struct RegisterAccessFunctions {
    void* value = nullptr;
    void* valueReadContext = nullptr;
    int (*valueRead)(void* context, void* value, uint8_t* bytes, bool sideEffects) = nullptr;
    void* valueWriteContext = nullptr;
    int (*valueWrite)(void* context, void* value, const uint8_t* bytes, bool sideEffects) = nullptr;
    void* registerReadContext = nullptr;
    int (*registerRead)(void* context, uint32_t regNumber, uint64_t* words, bool sideEffects) = nullptr;
    void* registerReadStringContext = nullptr;
    int (*registerReadString)(void* context, uint32_t regNumber, std::string& text, bool sideEffects) = nullptr;
    void* registerWriteContext = nullptr;
    int (*registerWrite)(void* context, uint32_t regNumber, const uint64_t* words, bool sideEffects) = nullptr;
    void* registerWriteStringContext = nullptr;
    int (*registerWriteString)(void* context, uint32_t regNumber, const std::string& text, bool sideEffects) = nullptr;
};
static_assert(sizeof(RegisterAccessFunctions) == 13 * sizeof(void*));

// What a register added from an access table keeps of it.
struct RegisterTableEntry {
    RegisterAccessFunctions functions;
    uint32_t regNumber;
    uint32_t bitsWide;
};


// A memory block's read and write: units of the space's addressable size,
// at an offset from the block's start.
struct MemoryAccessor {
    void* object = nullptr;
    int (*read)(void* object, uint32_t spaceId, uint32_t blockIndex, uint64_t offset, uint32_t units,
                uint32_t bytesPerUnit, uint8_t* data, bool sideEffects) = nullptr;
    int (*write)(void* object, uint32_t spaceId, uint32_t blockIndex, uint64_t offset, uint32_t units,
                 uint32_t bytesPerUnit, const uint8_t* data, bool sideEffects) = nullptr;
    // Optional: the physical address of a virtual one; 0 when translated.
    int (*translate)(void* object, uint32_t spaceId, uint64_t address, uint64_t* physical) = nullptr;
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

// The tables a generated adapter hands over in one call.
struct DexamTables {
    const RegisterDescription* registers = nullptr;
    std::size_t registerCount = 0;
    // One entry per register whose hasAccessTable is set, in table order.
    const RegisterAccessFunctions* accessTable = nullptr;
    const ParameterAccessor* parameterAccessors = nullptr;
    std::size_t parameterAccessorCount = 0;
    const veyapi::DexamParameterInfo_t* parameters = nullptr;
    std::size_t parameterCount = 0;
};

// Makes the component trace object a view carries and owns. The trace
// library installs its maker while it is loaded; without one a view has none.
using ComponentTraceMaker = std::unique_ptr<veyapi::CAInterface> (*)(veyapi::CAInterface* view);
void setComponentTraceMaker(ComponentTraceMaker maker);

// The values of a plain parameter store, by parameter id.
struct ParameterStore {
    std::map<uint32_t, int64_t> integers;
    std::map<uint32_t, std::string> texts;
};

class DexamBase : public veyapi::DexamUnsupported {
public:
    // Fans the view's reports out to the attached debuggers, in order of
    // attachment, each by its 16 enable flags. A debugger's callback runs
    // with the list's lock held; it may attach or detach on the same thread.
    class CallbackObj : public veyapi::DexamCallbackObj {
    public:
        static constexpr std::size_t kFlags = veyapi::DEXAM_CB_Count;
        enum Flag : std::size_t {
            AppliOpen = veyapi::DEXAM_CB_AppliOpen,
            AppliInput = veyapi::DEXAM_CB_AppliInput,
            AppliOutput = veyapi::DEXAM_CB_AppliOutput,
            AppliClose = veyapi::DEXAM_CB_AppliClose,
            String = veyapi::DEXAM_CB_String,
            ModeChange = veyapi::DEXAM_CB_ModeChange,
            Reset = veyapi::DEXAM_CB_Reset,
            CycleTick = veyapi::DEXAM_CB_CycleTick,
            KillInterface = veyapi::DEXAM_CB_KillInterface,
            Bypass = veyapi::DEXAM_CB_Bypass,
            LookupSymbol = veyapi::DEXAM_CB_LookupSymbol,
            Refresh = veyapi::DEXAM_CB_Refresh,
        };

        CallbackObj();
        void setOwner(DexamBase* owner) { owner_ = owner; }

        veyapi::DexamReturn_t addCallback(veyapi::DexamCallbackObj* callback, const uint8_t* enable);
        veyapi::DexamReturn_t removeCallback(veyapi::DexamCallbackObj* callback);
        bool anyEnabled(Flag flag);
        std::size_t size();

        veyapi::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override;
        uint32_t appliOpen(const char* fileName, const char* mode) override;
        void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
        void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) override;
        veyapi::DexamReturn_t appliClose(uint32_t streamId) override;
        void doString(const char* text) override;
        void modeChange(uint32_t mode, uint32_t bptNumber) override;
        void reset(uint32_t level) override;
        void cycleTick() override;
        void killInterface() override;
        veyapi::DexamReturn_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                     char* response) override;
        veyapi::DexamReturn_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                           char* response) override;
        void refresh(uint32_t reason) override;

    private:
        struct Entry {
            veyapi::DexamCallbackObj* callback;
            uint8_t enable[kFlags];
        };
        std::recursive_mutex mutex_;
        std::vector<Entry> entries_;
        veyapi::CAInterfaceRegistry registry_;
        DexamBase* owner_ = nullptr;
    };

    // owner: the component whose "dexamExec" and "simExec" ports the view
    // connects to (the engine); may be null and connected later.
    DexamBase(std::string instanceName, veyapi::CAInterface* context, ComponentBase* owner = nullptr);
    ~DexamBase() override;

    // Connects the execution-control port to owner's "dexamExec" and the
    // simulation-control port to its "simExec"; a null owner does nothing.
    void connectOwnerPorts(ComponentBase* owner);
    // Replaces the last error text: "Error in Dexam: " and the formatted message.
    void SetLastError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const std::string& lastError() const { return error_; }

    DexamExecutionControlProtocolWright& execControlPort() { return execControl_; }
    SimExecutionControlProtocolWright& simControlPort() { return simControl_; }
    DexamProtocol& dexamProtocolPort() { return dexamProtocol_; }
    // Made when first asked for: most views have no component implementing any of it.
    UserDexamImplementationProtocol& implementationPort() {
        if (!implementation_) implementation_ = std::make_unique<UserDexamImplementationProtocol>();
        return *implementation_;
    }
    CallbackObj& callbackObj() { return callbacks_; }
    SDexam* sdexam() const { return sdexam_.get(); }

    // ---- child view
    // The children's Dexam views by hierarchical instance name; the entry
    // named like this view's own component is skipped.
    void setChildMap(const std::map<std::string, veyapi::Dexam*>& children) { children_ = children; }
    // The next query imports the children's groups, registers and spaces.
    void markShowsChildren() { showsChildren_ = true; }

    // ---- reports from the simulation and the component
    virtual void callbackModeChangeRun();
    virtual void callbackModeChangeStop();
    virtual void callbackKillInterface();
    virtual void callbackMessage(const std::string& text);
    virtual void callbackReset(uint32_t level);
    virtual void callbackModeChange(uint32_t mode, uint32_t bptNumber);
    // A breakpoint hit reported by the component; a hit of the step
    // breakpoint ends the step without a Bpt mode change.
    virtual void callbackBreakpointHit(uint32_t bptNumber);
    // The component finished a single step: the next step may start.
    void stepCompleted();
    virtual void simShutdown();
    virtual void dexamRefresh(uint32_t reason);
    virtual void simStop();

    // The register access proper, on whichever thread runs it.
    veyapi::DexamReturn_t DoRegWrite(uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                                     uint8_t doSideEffects);
    veyapi::DexamReturn_t DoRegRead(uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                                    uint8_t doSideEffects);
    // The memory access proper, on whichever thread runs it.
    virtual veyapi::DexamReturn_t DoMemRead(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                            uint8_t* data, uint32_t* actual, uint8_t doSideEffects);
    virtual veyapi::DexamReturn_t DoMemWrite(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                             const uint8_t* data, uint32_t* actual, uint8_t doSideEffects);

    virtual veyapi::DexamReturn_t processBypassCommand(uint32_t commandLength, const char* command,
                                                       uint32_t maxResponseLength, char* response);
    virtual veyapi::DexamReturn_t SetParameterValues(uint32_t count, const veyapi::DexamParameterValue_t* values,
                                                     veyapi::DexamFactoryErrorMessage_t* error);

    DexamBase(const DexamBase&) = delete;
    DexamBase& operator=(const DexamBase&) = delete;

    // ---- descriptions
    // Returns false and adds nothing when the register is refused.
    bool AddRegister(const RegisterDescription& description, const RegisterAccessor& accessor);
    // Adds a generated adapter's registers and parameters, once: false, and
    // nothing added, when the description is already frozen (by an earlier
    // call or by the first query). A register named "PC_MEMSPACE" holds the
    // number of the memory space the PC addresses.
    bool construct(const DexamTables& tables);
    // The first register or memory query (or the features query) freezes
    // the description; its memory-space count is fixed from then on.
    bool isFrozen() const { return frozen_; }
    // The regNumber of the "PC_MEMSPACE" register from construct until the
    // next query, else -1.
    int64_t pcMemSpaceRegister() const { return pcMemSpaceRegister_; }
    // The PC and the system cycle count when a debugger last wrote the PC
    // register; cycles -2 and pc -1 when unset (cleared by every query and
    // by a reset).
    struct PcWrite {
        int64_t cycles = -2;
        int64_t pc = -1;
    };
    PcWrite lastPcWrite() const { return {lastPcCycles_, lastPc_}; }
    bool AddMemorySpace(const std::string& name, const std::string& description, uint32_t id, uint32_t bitsPerMau,
                        uint64_t maxAddress, uint64_t minAddress, bool isProgramMemory, bool isVirtualMemory,
                        bool isCache);
    // The block's description, whose accessor the caller then sets; null when
    // the space does not exist.
    struct MemoryBlock {
        veyapi::DexamMemBlockInfo_t info;
        MemoryAccessor accessor;
        // Declares the unit sizes, in multiples of the space's unit, that the
        // accessor serves: memory that copies bytes serves 1, 2, 4 and 8.
        void serveUnitMultiples(std::initializer_list<uint32_t> multiples);
    };
    MemoryBlock* AddMemoryBlock(uint32_t spaceId, const std::string& name, const std::string& description,
                                uint16_t parentId, uint64_t startAddr, uint64_t endAddr, uint32_t cyclesToAccess,
                                uint32_t readWrite);
    // Whether memory breakpoints in the space may trigger on reads and on writes.
    bool setSpaceBreakpoints(uint32_t spaceId, bool onRead, bool onWrite);
    // Appends the access records and the descriptions; either may be null.
    void SetParameterTables(const ParameterAccessor* accessors, std::size_t accessorCount,
                            const veyapi::DexamParameterInfo_t* infos, std::size_t count);
    // Parameters of a hand-written adapter: each takes its value from the
    // set or its default, once, and cannot be written afterwards. The view
    // owns the store.
    ParameterStore* CreatePlainParameterStore(std::span<const veyapi::DexamParameterInfo_t> group,
                                              const Params& values);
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

    // Reports an accessor result outside the status range on standard error.
    static veyapi::DexamReturn_t AccessFuncResultToDexamStatus(int result);
    // The same table without the report: register and memory accesses.
    static veyapi::DexamReturn_t accessStatus(int result) {
        return result >= 0 && result <= static_cast<int>(veyapi::DEXAM_STATUS_PermissionDenied)
                   ? static_cast<veyapi::DexamReturn_t>(result)
                   : veyapi::DEXAM_STATUS_GeneralError;
    }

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
    // The PC register's value, 0 when the target names none.
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc) override;
    veyapi::DexamReturn_t DexamGetPC(veyapi::DexamAddress_t* pc, uint8_t* isVirtual) override;
    veyapi::DexamReturn_t DexamExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual,
                                            veyapi::DexamExecMode_t* modes) override;
    veyapi::DexamReturn_t DexamExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                                  veyapi::DexamResetLevel_t* levels) override;
    veyapi::DexamReturn_t DexamExecSetMode(uint32_t mode) override;
    veyapi::DexamReturn_t DexamExecGetMode(uint32_t* mode) override;
    veyapi::DexamReturn_t DexamExecSingleStep(uint32_t count, uint8_t cycles, uint8_t stepOver) override;
    veyapi::DexamReturn_t DexamExecReset(uint32_t level) override;
    veyapi::DexamReturn_t DexamExecContinue() override;
    veyapi::DexamReturn_t DexamExecStop() override;
    veyapi::DexamReturn_t DexamExecLoadApplication(const char* file, uint8_t loadSymbols, uint8_t verbose,
                                                   const char* parameters) override;
    veyapi::DexamReturn_t DexamExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual,
                                                         const char** files) override;
    veyapi::DexamReturn_t DexamGetInstructionCount(uint64_t* count) override;
    veyapi::DexamReturn_t DexamGetCycleCount(uint8_t systemCycles, uint64_t* count) override;
    // No translation: overlay 0, space 0xFFFFFFFF, address 0.
    veyapi::DexamAddress_t PhysicalToVirtual(veyapi::DexamAddress_t address) override;
    // The block holding the address translates it; without a translation the
    // answer names no space.
    veyapi::DexamAddress_t VirtualToPhysical(veyapi::DexamAddress_t address) override;
    // The implementation port's disassembler, else none.
    veyapi::CAInterface* DexamGetDisassembler() override;

protected:
    // Name used in the hooks' diagnostics: the instance name or "<Unknown>".
    const char* diagnosticName() const;
    veyapi::DexamReturn_t fail(veyapi::DexamReturn_t status, const std::string& error);

private:
    struct Register {
        RegisterDescription description;
        RegisterAccessor accessor;
        // The object each function is called with: the accessor's own, the
        // variable of a default, or the view for its hooks.
        struct {
            void* read;
            void* write;
            void* readString;
            void* writeString;
        } objects{};
        std::vector<const char*> symbolTexts;  // into description.symbols
        std::vector<uint32_t> fields;          // regNumbers of a compound register's fields
        std::string text;                      // a string register's value, handed out 16 bytes at a time
    };
    // The children's views shown as this view's own, numbered after the local ones.
    struct ImportedGroup {
        std::string prefix;
        uint32_t childGroup;
        veyapi::Dexam* child;
        uint32_t firstRegNumber;
    };
    struct ImportedRegister {
        uint32_t childRegNumber;
        veyapi::Dexam* child;
        uint32_t run;  // registers left in the child group from this one
    };
    struct ImportedSpace {
        std::string prefix;
        uint32_t childSpaceId;
        veyapi::Dexam* child;
    };
    void importChildrenIfDue();
    // What every register, memory and features query does first: the child
    // import when due, the PC records cleared, the description frozen.
    void beginQuery();
    // The space a step breakpoint goes into: the one the PC_MEMSPACE
    // register names while it is known, else 0.
    uint32_t pcMemorySpace();
    uint32_t firstImportedRegNumber() const;
    uint32_t firstImportedSpaceId() const;
    const ImportedRegister* importedRegister(uint32_t regNumber) const;
    const ImportedSpace* importedSpace(uint32_t spaceId) const;
    int readRegisterValue(Register& r, const veyapi::DexamRegValue_t& request, uint8_t* out, bool sideEffects);
    int writeRegisterValue(Register& r, const veyapi::DexamRegValue_t& request, bool sideEffects);
    struct Group {
        std::string name;
        std::vector<std::size_t> members;  // positions in registers_, in order of addition
        bool flag = false;                 // the group flag of the register that created it
    };
    void chooseDefaultAccessors(Register& r, std::size_t position);
    struct Space {
        veyapi::DexamMemSpaceInfo_t info;
        bool readBreakpoint = false;
        bool writeBreakpoint = false;
        std::vector<std::unique_ptr<MemoryBlock>> blocks;
    };
    struct BreakpointRecord {
        uint32_t id;
        veyapi::DexamBptRequest_t request;
        uint32_t unitSize = 0;
        uint32_t valueWidth = 0;
        uint64_t currentValue = 0;
    };
    static constexpr int64_t kNoStep = -1;

    BreakpointRecord* findBreakpoint(uint32_t id);
    uint32_t allocateBreakpointId();
    uint64_t currentValue(const BreakpointRecord& record);
    void resampleBreakpoints();
    void removeStepBreakpoint();
    bool targetRunning();
    // A slave behaviour the view must reach: false, with the last error
    // text naming it, when nothing is bound to it. Asked of the typed
    // connector: once it has been called the answer is read, not worked out
    // again, since a debugger's thread and the simulation thread both ask.
    template <typename Behaviour>
    bool reachable(Behaviour& behaviour, const char* name) {
        return !behaviour.isUnbound() || unreachable(name);
    }
    // Sets the last error text for a behaviour nothing is bound to; false.
    bool unreachable(const char* name);
    // Runs the request on the simulation thread when the engine asks for
    // it, else at once on the calling thread; answers the engine's failure
    // or the request's own result.
    veyapi::DexamReturn_t carry(Runnable& request, const veyapi::DexamReturn_t& result);

    const Register* findRegister(uint32_t regNumber) const;
    Register* findRegister(uint32_t regNumber);
    Space* findSpace(uint32_t id);
    const ParameterAccessor* findParameterAccessor(uint32_t id) const;
    using KeptParameter = veyapi::KeptParameterInfo;
    const KeptParameter* findParameter(uint32_t id) const;
    veyapi::DexamReturn_t memAccess(veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                                    uint8_t* readData, const uint8_t* writeData, uint32_t* actual,
                                    uint8_t doSideEffects);
    // A space by the number debuggers use: its position in the list.
    Space* spaceAt(uint32_t position) { return position < spaces_.size() ? &spaces_[position] : nullptr; }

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
    std::vector<KeptParameter> parameters_;
    std::vector<ParameterAccessor> parameterAccessors_;
    std::vector<std::string> resetLevels_;
    std::vector<std::string> execModes_;
    DexamExecutionControlProtocolWright execControl_;
    SimExecutionControlProtocolWright simControl_;
    DexamProtocol dexamProtocol_;
    std::unique_ptr<UserDexamImplementationProtocol> implementation_;
    CallbackObj callbacks_;
    std::vector<BreakpointRecord> programBpts_;
    std::vector<BreakpointRecord> registerBpts_;
    std::vector<BreakpointRecord> memoryBpts_;
    uint32_t bptIdCounter_ = 0;
    // Pending step: 0 for an instruction-counted step, else the id of the
    // internal step breakpoint. Ended from the simulation thread.
    std::atomic<int64_t> stepBptId_{kNoStep};
    // The internal step breakpoint left behind by a finished step (set on
    // the simulation thread); removed on the debugger's thread, which owns
    // the lists.
    std::atomic<int64_t> staleStepBptId_{kNoStep};
    // The names handed out by the last DexamExecGetLoadedApplications.
    std::vector<std::string> loadedApplications_;
    int32_t refreshDepth_ = 0;
    std::unique_ptr<SDexam> sdexam_;
    std::unique_ptr<ParameterStore> plainStore_;
    std::unique_ptr<veyapi::CAInterface> trace_;
    bool showsChildren_ = false;
    // Queries clear the PC records from any debugger thread.
    std::atomic<bool> frozen_{false};
    std::atomic<int64_t> pcMemSpaceRegister_{-1};
    std::atomic<int64_t> lastPcCycles_{-2};
    std::atomic<int64_t> lastPc_{-1};
    void clearPcRecords() {
        pcMemSpaceRegister_ = -1;
        lastPcCycles_ = -2;
        lastPc_ = -1;
    }
    // The access-table entries of registers added by construct, by register.
    std::vector<std::unique_ptr<RegisterTableEntry>> tableAccess_;
    RegisterAccessor tableAccessor(const RegisterAccessFunctions& functions, const RegisterDescription& description);
    bool childrenImported_ = false;
    std::map<std::string, veyapi::Dexam*> children_;
    std::vector<ImportedGroup> importedGroups_;
    std::vector<ImportedRegister> importedRegisters_;
    std::vector<ImportedSpace> importedSpaces_;
};

// Requests carried to the simulation thread; the caller waits and reads the result.
class DexamMemReadRunnable : public Runnable {
public:
    DexamMemReadRunnable(DexamBase* base, veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                         uint8_t* data, uint32_t* actual, uint8_t doSideEffects)
        : base_(base), address_(address), units_(units), unitSize_(unitSize), data_(data), actual_(actual),
          doSideEffects_(doSideEffects) {}
    void run() override { result = base_->DoMemRead(address_, units_, unitSize_, data_, actual_, doSideEffects_); }
    veyapi::DexamReturn_t result = veyapi::DEXAM_STATUS_GeneralError;

private:
    DexamBase* base_;
    veyapi::DexamAddress_t address_;
    uint32_t units_, unitSize_;
    uint8_t* data_;
    uint32_t* actual_;
    uint8_t doSideEffects_;
};

class DexamMemWriteRunnable : public Runnable {
public:
    DexamMemWriteRunnable(DexamBase* base, veyapi::DexamAddress_t address, uint32_t units, uint32_t unitSize,
                          const uint8_t* data, uint32_t* actual, uint8_t doSideEffects)
        : base_(base), address_(address), units_(units), unitSize_(unitSize), data_(data), actual_(actual),
          doSideEffects_(doSideEffects) {}
    void run() override { result = base_->DoMemWrite(address_, units_, unitSize_, data_, actual_, doSideEffects_); }
    veyapi::DexamReturn_t result = veyapi::DEXAM_STATUS_GeneralError;

private:
    DexamBase* base_;
    veyapi::DexamAddress_t address_;
    uint32_t units_, unitSize_;
    const uint8_t* data_;
    uint32_t* actual_;
    uint8_t doSideEffects_;
};

// Registers, like memory, change on the simulation thread while the target runs.
class DexamRegReadRunnable : public Runnable {
public:
    DexamRegReadRunnable(DexamBase* base, uint32_t count, veyapi::DexamRegValue_t* values, uint32_t* actual,
                         uint8_t doSideEffects)
        : base_(base), count_(count), values_(values), actual_(actual), doSideEffects_(doSideEffects) {}
    void run() override { result = base_->DoRegRead(count_, values_, actual_, doSideEffects_); }
    veyapi::DexamReturn_t result = veyapi::DEXAM_STATUS_GeneralError;

private:
    DexamBase* base_;
    uint32_t count_;
    veyapi::DexamRegValue_t* values_;
    uint32_t* actual_;
    uint8_t doSideEffects_;
};

class DexamRegWriteRunnable : public Runnable {
public:
    DexamRegWriteRunnable(DexamBase* base, uint32_t count, const veyapi::DexamRegValue_t* values, uint32_t* actual,
                          uint8_t doSideEffects)
        : base_(base), count_(count), values_(values), actual_(actual), doSideEffects_(doSideEffects) {}
    void run() override { result = base_->DoRegWrite(count_, values_, actual_, doSideEffects_); }
    veyapi::DexamReturn_t result = veyapi::DEXAM_STATUS_GeneralError;

private:
    DexamBase* base_;
    uint32_t count_;
    const veyapi::DexamRegValue_t* values_;
    uint32_t* actual_;
    uint8_t doSideEffects_;
};

class DexamXfaceBypassRunnable : public Runnable {
public:
    DexamXfaceBypassRunnable(DexamBase* base, uint32_t commandLength, const char* command,
                             uint32_t maxResponseLength, char* response)
        : base_(base), commandLength_(commandLength), command_(command), maxResponseLength_(maxResponseLength),
          response_(response) {}
    void run() override { result = base_->processBypassCommand(commandLength_, command_, maxResponseLength_, response_); }
    veyapi::DexamReturn_t result = veyapi::DEXAM_STATUS_GeneralError;

private:
    DexamBase* base_;
    uint32_t commandLength_;
    const char* command_;
    uint32_t maxResponseLength_;
    char* response_;
};

}  // namespace kestel

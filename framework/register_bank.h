// A device's registers as one constant table and one routine that serves
// them: bus reads and writes, pure debugger reads, reset, the debugger's
// register view and checkpoint state all come from the table, so a device
// writes only the hooks where its registers do something.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestel {

// How the bus sees a register.
enum class RegAccess : uint8_t {
    RW,   // read-write: writes store the writable bits
    RO,   // read-only: writes are ignored
    WO,   // write-only: reads give 0 unless a read hook answers
    W1C,  // write-one-to-clear: each written 1 clears that writable bit
    RC,   // read-to-clear: a bus read returns the value, then the register is 0; writes ignored
};

// A named bit field, shown to debuggers inside its register.
struct FieldDef {
    const char* name;
    uint8_t lsb;
    uint8_t width;
    const char* description = "";
};

// One register of a device of type D. Hooks are members of D:
//   read:  uint32_t D::f(uint32_t stored)        what a bus read returns (may change the device)
//   peek:  uint32_t D::f(uint32_t stored) const  what that read would return, changing nothing
//   write: void D::f(uint32_t value, uint32_t previous)  after the value is stored
// A read hook is taken as pure unless sideEffects is set (RC registers always have side
// effects); a debugger read of a side-effecting register runs peek, or shows the stored value.
// A write narrower than the register carries zeros in its other bytes; keepBytes merges the
// stored bytes instead.
template <class D>
struct RegisterDef {
    const char* name;
    uint32_t offset;
    uint8_t bits = 32;  // 8, 16 or 32
    RegAccess access = RegAccess::RW;
    uint32_t reset = 0;
    uint32_t writeMask = 0xFFFFFFFFu;
    uint32_t (D::*read)(uint32_t) = nullptr;
    uint32_t (D::*peek)(uint32_t) const = nullptr;
    void (D::*write)(uint32_t, uint32_t) = nullptr;
    bool sideEffects = false;
    bool keepBytes = false;
    const char* description = "";
    std::span<const FieldDef> fields = {};
    bool hidden = false;  // served on the bus, kept out of the debugger's register view
    // The bits the device can hold there (0: every bit of the register): a restored value
    // setting others is refused.
    uint32_t held = 0;
    // Holds its reset value for good (an identification value): a restored value must too.
    bool constant = false;
};

enum class BankResult : uint8_t {
    Ok,
    Unmapped,  // no register at the offset
    Refused,   // bad width or alignment, or an access across registers
};

// Access sizes as a set: bit n stands for an access of 2^n bytes.
enum AccessSizes : uint8_t {
    kAccess8 = 1,
    kAccess16 = 2,
    kAccess32 = 4,
    kAccess64 = 8,
    kAccessAny = 0xF,
};

// What the bus makes of offsets no register holds, and which access sizes a device takes.
struct BankOptions {
    bool abortUnmapped = false;  // false: reads give 0, writes are ignored
    bool wordAlignedWrites = false;  // a write that does not start at a multiple of 4 aborts
    // Devices that take any access: a read of any width at any offset answers the 32-bit
    // register at offset & ~3 from the addressed byte (a read of 4 bytes or more, the whole
    // word; bytes beyond it 0); a write of any width reaches only the register that starts
    // exactly at the offset, with the access's low bytes. Nothing is refused.
    bool anyAccess = false;
    // Reads of plain registers (no read hook, no side effects, not write-only or read-to-clear)
    // are served from the bank's storage as memory, without a device call. The bus then
    // aligns a misaligned read down to its width instead of aborting it.
    bool directReads = false;
    // A size outside the set aborts wherever it lands, mapped or not.
    uint8_t readSizes = kAccessAny;
    uint8_t writeSizes = kAccessAny;
};

// The name of a standard identification register (peripheral and component ID bytes at
// 0xFD0 to 0xFFC), or null for any other offset.
constexpr const char* identificationRegisterName(uint32_t offset) {
    constexpr const char* kNames[] = {"PERIPHID4", "PERIPHID5", "PERIPHID6", "PERIPHID7",
                                      "PERIPHID0", "PERIPHID1", "PERIPHID2", "PERIPHID3",
                                      "COMPONENTID0", "COMPONENTID1", "COMPONENTID2", "COMPONENTID3"};
    return offset >= 0xFD0 && offset <= 0xFFC && offset % 4 == 0 ? kNames[(offset - 0xFD0) / 4] : nullptr;
}

// The table-independent part of a bank; RegisterBank<D> adds the typed table.
class RegisterBankCore {
public:
    struct Info {
        const char* name;
        uint32_t offset;
        uint8_t bytes;
        RegAccess access;
        uint32_t reset;
        uint32_t writeMask;
        bool hasRead;
        bool hasPeek;
        bool hasWrite;
        bool sideEffects;
        bool keepBytes;
        const char* description;
        std::span<const FieldDef> fields;
        bool hidden;
        uint32_t held;
        bool constant;
    };

    RegisterBankCore(const RegisterBankCore&) = delete;
    RegisterBankCore& operator=(const RegisterBankCore&) = delete;
    virtual ~RegisterBankCore() = default;

    // Bus accesses of 1, 2, 4 or 8 bytes at a byte offset, naturally aligned and within one
    // register; data is the access's bytes, least significant first, other bytes zero.
    template <bool Debug>
    BankResult readAs(uint64_t offset, unsigned bytes, uint64_t& data);
    BankResult read(uint64_t offset, unsigned bytes, uint64_t& data);
    BankResult debugRead(uint64_t offset, unsigned bytes, uint64_t& data);
    BankResult write(uint64_t offset, unsigned bytes, uint64_t data);

    // A whole, aligned 32-bit register read with no hook costs a table look-up.
    uint32_t read32(uint64_t offset, BankResult& result, bool debug = false) {
        if (offset < slotCount() * 4 && (offset & 3) == 0 && (options_.readSizes & kAccess32) != 0 &&
            accessHook_ == nullptr) {
            const int16_t i = slots_[offset >> 2];
            if (i >= 0 && plain_[i]) {
                result = BankResult::Ok;
                return window_[offset >> 2];
            }
            // A word register with a read hook: straight to it, without the general width
            // and lane decoding (which would find this same register).
            if (i >= 0 && !options_.anyAccess && infos_[i].offset == offset && infos_[i].bytes == 4) {
                result = BankResult::Ok;
                return debug ? peekValue(static_cast<std::size_t>(i)) : busRead(static_cast<std::size_t>(i));
            }
        }
        uint64_t data = 0;
        result = debug ? debugRead(offset, 4, data) : read(offset, 4, data);
        return static_cast<uint32_t>(data);
    }

    // All registers back to their reset values; no hook runs.
    void reset();

    std::size_t size() const { return infos_.size(); }
    const Info& info(std::size_t index) const { return infos_[index]; }
    // The index of the register that holds offset, or -1.
    int indexOf(uint64_t offset) const;
    int indexOf(const char* name) const;
    uint32_t value(std::size_t index) const { return load(infos_[index]); }
    // Sets the stored value; no hook runs, no mask applies.
    void setValue(std::size_t index, uint32_t v) { storeValue(infos_[index], v); }
    // The stored value of the register at offset, and setting it; no hook runs, no mask
    // applies. An offset no register holds reads 0 and is not stored.
    uint32_t get(uint64_t offset) const {
        const int i = indexOf(offset);
        return i < 0 ? 0 : value(static_cast<std::size_t>(i));
    }
    void set(uint64_t offset, uint32_t v) {
        const int i = indexOf(offset);
        if (i >= 0) setValue(static_cast<std::size_t>(i), v);
    }
    // What a bus read would return, changing nothing (the debugger's view).
    uint32_t peekValue(std::size_t index);
    // A whole-register write as the bus makes it, hooks included (the debugger's writes).
    void writeRegister(std::size_t index, uint32_t v);
    const BankOptions& options() const { return options_; }

    // Each register's stored value under its name, through a serializer that offers
    // field(const char*, uint32_t&) in both directions and refuse(name, why) for a restored
    // value the register cannot hold: wider than it, setting bits it does not hold, or another
    // than its constant.
    template <class S>
    void serialize(S& s) {
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            const Info& r = infos_[i];
            uint32_t v = value(i);
            s.field(r.name, v);
            if (!s.isWriting()) {
                if (r.bytes < 4 && (v >> (8 * r.bytes)) != 0)
                    s.refuse(r.name, "holds " + std::to_string(v) + ", wider than its " + std::to_string(8 * r.bytes) +
                                         "-bit register");
                if (r.constant && v != r.reset)
                    s.refuse(r.name, "holds " + hexText(v) + ", not its constant " + hexText(r.reset));
                if (r.held != 0 && (v & ~r.held) != 0)
                    s.refuse(r.name, "holds " + hexText(v) + ", setting bits outside the register's " + hexText(r.held));
            }
            setValue(i, v);
        }
    }

    // "0x1ff": a register's value as a refusal shows it.
    static std::string hexText(uint32_t v);

    // The registers' values laid out by offset, little-endian: what directReads serves.
    const uint8_t* storage() const { return reinterpret_cast<const uint8_t*>(window_.data()); }
    // Byte ranges [base, top) of adjacent plain registers.
    struct Range {
        uint64_t base;
        uint64_t top;
    };
    std::vector<Range> plainRanges() const;

protected:
    RegisterBankCore(std::vector<Info> infos, BankOptions options);

    using ReadHook = uint32_t (*)(RegisterBankCore& bank, std::size_t index, uint32_t stored);
    using WriteHook = void (*)(RegisterBankCore& bank, std::size_t index, uint32_t value, uint32_t previous);
    // A bus (not debugger) access: before a write is stored, with the data it carries; after a
    // read, with the register's whole value. mapped is false where no register holds the offset.
    using AccessHook = void (*)(RegisterBankCore& bank, uint64_t offset, bool write, uint32_t value, bool mapped);
    ReadHook readHook_ = nullptr;
    ReadHook peekHook_ = nullptr;
    WriteHook writeHook_ = nullptr;
    AccessHook accessHook_ = nullptr;
    // A word no row holds (a window the device computes): true when the device serves it.
    using WordHook = bool (*)(RegisterBankCore& bank, uint64_t wordOffset, bool write, uint32_t& value);
    WordHook wordHook_ = nullptr;

private:
    static uint32_t widthMask(unsigned bytes) { return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }
    uint32_t load(const Info& r) const {
        if (r.bytes == 4) return window_[r.offset >> 2];
        const uint8_t* b = storage() + r.offset;
        return r.bytes == 1 ? b[0] : uint32_t(b[0]) | uint32_t(b[1]) << 8;
    }
    void storeValue(const Info& r, uint32_t v) {
        if (r.bytes == 4) {
            window_[r.offset >> 2] = v;
            return;
        }
        uint8_t* b = reinterpret_cast<uint8_t*>(window_.data()) + r.offset;
        b[0] = static_cast<uint8_t>(v);
        if (r.bytes == 2) b[1] = static_cast<uint8_t>(v >> 8);
    }
    std::size_t slotCount() const { return slots_.size(); }
    // Finds the register and checks the access's width and alignment.
    BankResult locate(uint64_t offset, unsigned bytes, std::size_t& index, unsigned& shift) const;
    BankResult readAt(uint64_t offset, unsigned bytes, uint64_t& data, bool debug);
    // The register starting exactly at offset (anyAccess banks), or -1.
    int startingAt(uint64_t offset) const;
    void announce(uint64_t offset, bool write, uint32_t value, bool mapped) {
        if (accessHook_ != nullptr) accessHook_(*this, offset, write, value, mapped);
    }
    uint32_t busRead(std::size_t index);
    void store(std::size_t index, uint32_t v, uint32_t lanes);

    std::vector<Info> infos_;
    std::vector<uint32_t> window_;  // every register's value at its offset; sized once
    std::vector<uint8_t> plain_;   // 1: a bus read is the stored value
    std::vector<int16_t> slots_;   // per 32-bit word of the register window: index or -1
    BankOptions options_;
};

// Optional device hooks of a bank.
template <class D>
struct BankHooks {
    // Hears of every bus access (not the debugger's reads), mapped or not, for devices that
    // report their accesses: before a write is stored, with the data it carries; after a read,
    // with the register's offset and whole value (the access's offset and 0 where no register is).
    void (D::*accessed)(uint64_t offset, bool write, uint32_t value, bool mapped) = nullptr;
    // Serves the 32-bit word at a multiple of 4 that no row holds, for windows of computed words
    // (masked access): a read fills value (it must change nothing: debugger reads come here
    // too), a write takes it; false leaves the word unmapped. The bank's width and lane rules
    // apply as for a row.
    bool (D::*word)(uint64_t wordOffset, bool write, uint32_t& value) = nullptr;
};

// The bank of a device of type D over its constant table, which must outlive the bank.
template <class D>
class RegisterBank : public RegisterBankCore {
public:
    RegisterBank(D* owner, std::span<const RegisterDef<D>> table, BankOptions options = {}, BankHooks<D> hooks = {})
        : RegisterBankCore(infosOf(table), options), owner_(owner), table_(table), hooks_(hooks) {
        if (hooks_.accessed != nullptr)
            accessHook_ = [](RegisterBankCore& b, uint64_t offset, bool write, uint32_t value, bool mapped) {
                auto& self = static_cast<RegisterBank&>(b);
                (self.owner_->*(self.hooks_.accessed))(offset, write, value, mapped);
            };
        if (hooks_.word != nullptr)
            wordHook_ = [](RegisterBankCore& b, uint64_t offset, bool write, uint32_t& value) {
                auto& self = static_cast<RegisterBank&>(b);
                return (self.owner_->*(self.hooks_.word))(offset, write, value);
            };
        readHook_ = [](RegisterBankCore& b, std::size_t i, uint32_t v) {
            auto& self = static_cast<RegisterBank&>(b);
            return (self.owner_->*(self.table_[i].read))(v);
        };
        peekHook_ = [](RegisterBankCore& b, std::size_t i, uint32_t v) {
            auto& self = static_cast<RegisterBank&>(b);
            return (static_cast<const D*>(self.owner_)->*(self.table_[i].peek))(v);
        };
        writeHook_ = [](RegisterBankCore& b, std::size_t i, uint32_t v, uint32_t previous) {
            auto& self = static_cast<RegisterBank&>(b);
            (self.owner_->*(self.table_[i].write))(v, previous);
        };
    }

    const RegisterDef<D>& def(std::size_t index) const { return table_[index]; }

private:
    static std::vector<Info> infosOf(std::span<const RegisterDef<D>> table) {
        std::vector<Info> out;
        out.reserve(table.size());
        for (const RegisterDef<D>& r : table)
            out.push_back({r.name, r.offset, static_cast<uint8_t>(r.bits / 8), r.access, r.reset, r.writeMask,
                           r.read != nullptr, r.peek != nullptr, r.write != nullptr,
                           r.sideEffects || r.access == RegAccess::RC, r.keepBytes,
                           r.description ? r.description : "", r.fields, r.hidden, r.held, r.constant});
        return out;
    }

    D* owner_;
    std::span<const RegisterDef<D>> table_;
    BankHooks<D> hooks_;
};

// A read-only identification register row: {kestel::identificationRegister<Timer>(0xFE0, 0x22)}.
// Firmware reads it on the bus; the debugger's register view leaves it out.
template <class D>
constexpr RegisterDef<D> identificationRegister(uint32_t offset, uint32_t value) {
    return {.name = identificationRegisterName(offset), .offset = offset, .access = RegAccess::RO, .reset = value,
            .description = "Identification", .hidden = true, .constant = true};
}

// The usual block: peripheral ID 4 at 0xFD0, then peripheral IDs 0-3 and component IDs 0-3
// at 0xFE0 to 0xFFC, with their values in that order.
template <class D>
constexpr std::array<RegisterDef<D>, 9> identificationBlock(const std::array<uint8_t, 9>& values) {
    constexpr uint32_t kOffsets[] = {0xFD0, 0xFE0, 0xFE4, 0xFE8, 0xFEC, 0xFF0, 0xFF4, 0xFF8, 0xFFC};
    std::array<RegisterDef<D>, 9> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = identificationRegister<D>(kOffsets[i], values[i]);
    return rows;
}

// One table of a device's own rows followed by more (an identification block).
template <class D, std::size_t N, std::size_t M>
constexpr std::array<RegisterDef<D>, N + M> joinRegisters(const RegisterDef<D> (&own)[N],
                                                          const std::array<RegisterDef<D>, M>& more) {
    std::array<RegisterDef<D>, N + M> rows{};
    for (std::size_t i = 0; i < N; ++i) rows[i] = own[i];
    for (std::size_t i = 0; i < M; ++i) rows[N + i] = more[i];
    return rows;
}

} // namespace kestel

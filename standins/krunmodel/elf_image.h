// ELF32 little-endian RISC-V executables: checked parsing, loading through the memory interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "standins/krunmodel/memory_interface.h"

namespace krun {

// A bad file or a failed load; the message names the file and what is wrong.
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ElfSegment {
    uint32_t offset;   // in the file
    uint32_t address;  // physical (load) address
    uint32_t fileSize;
    uint32_t memSize;  // bytes beyond fileSize are zero-filled
    uint32_t flags;
    uint32_t header;   // index of its program header, as messages name it
};

struct ElfSymbol {
    std::string name;
    uint32_t value;
    uint32_t size;
    uint8_t type; // STT_*
    uint8_t bind; // STB_*
};

class ElfImage {
public:
    // Reads and checks a file; throws ElfError.
    static ElfImage readFile(const std::string& path);
    // Checks an image held in memory; `name` is used in messages.
    static ElfImage parse(const std::string& name, std::vector<uint8_t> bytes);

    // Writes every loadable segment; throws ElfError naming the segment and the address when
    // memory aborts. Every segment is checked against the memory first (by reads, which the
    // loader's memories serve without side effects), so an image that does not fit writes nothing.
    void load(MemoryInterface& memory, const Attributes& attrs = {}) const;

    const std::string& name() const { return name_; }
    uint32_t entry() const { return entry_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    // The function or object symbol with this name, or null.
    const ElfSymbol* findSymbol(const std::string& name) const;

private:
    std::string name_;
    std::vector<uint8_t> bytes_;
    uint32_t entry_ = 0;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
};

} // namespace krun

// Disassembly in the syntax of the cross toolchain's objdump: ABI register names and its
// pseudo-instructions. Branch and jump targets are absolute hex addresses.
#pragma once

#include <cstdint>
#include <string>

namespace krun {

// `bits` holds the instruction; `length` is 2 (compressed) or 4.
std::string disassemble(uint32_t pc, uint32_t bits, unsigned length);

// The name objdump gives a CSR, or its number in hex.
std::string csrName(uint16_t number);

extern const char* const kRegisterNames[32];

} // namespace krun

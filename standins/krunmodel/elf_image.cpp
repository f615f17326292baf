/*
 * Turns the bytes of a 32-bit little-endian RISC-V executable into a checked list of segments and
 * symbols, and copies those segments into a target memory. readFile gathers the bytes and hands
 * them to parse, which throws ElfError at the first thing it cannot accept, so a caller gets a
 * complete image or none. Segments hold offsets into the byte vector that the image keeps, and
 * load follows those offsets without checking bounds again, so it depends on the checks made in
 * parse.
 */
#include "standins/krunmodel/elf_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace krun {

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint16_t kEmRiscv = 243;
constexpr uint16_t kEtExec = 2;
constexpr uint16_t kPnXnum = 0xFFFF;
// Record sizes as stored in the file. Fields are read by byte offset, not through structs, so host
// padding and alignment play no part.
constexpr size_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;

// Neither reader checks bounds: the caller must already have shown that the bytes lie inside the
// vector.
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool inside(uint64_t offset, uint64_t size, size_t fileSize) { return offset <= fileSize && size <= fileSize - offset; }

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

// The file type is tested before opening, so a directory gets a clear message and a FIFO cannot
// block the open while it waits for a writer.
ElfImage ElfImage::readFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw ElfError(path + ": cannot open: " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        throw ElfError(path + ": not a regular file");
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw ElfError(path + ": cannot open: " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        throw ElfError(path + ": read error");
    return parse(path, std::move(bytes));
}

ElfImage ElfImage::parse(const std::string& name, std::vector<uint8_t> b) {
    // Builds the exception without throwing it; the throw stays at the call, where the compiler
    // sees that control ends.
    auto fail = [&](const std::string& what) { return ElfError(name + ": " + what); };
    // The size test comes first so that memcmp has four bytes to read. The literal is split
    // because E is a hex digit and would otherwise be taken into the \x7f escape.
    if (b.size() < 4 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0)
        throw fail("not an ELF file (bad magic)");
    // From here on the fixed header fields, at offsets below 52, can be read without further
    // tests.
    if (b.size() < kEhdrSize)
        throw fail("truncated ELF header (" + std::to_string(b.size()) + " bytes)");
    if (b[4] != 1)
        throw fail("not a 32-bit ELF file (class " + std::to_string(b[4]) + ")");
    if (b[5] != 1)
        throw fail("not a little-endian ELF file");
    if (b[6] != 1 || u32(b, 20) != 1)
        throw fail("unknown ELF version");
    if (u16(b, 18) != kEmRiscv)
        throw fail("not a RISC-V executable (machine " + std::to_string(u16(b, 18)) + ")");
    if (u16(b, 16) != kEtExec)
        throw fail("not an executable (type " + std::to_string(u16(b, 16)) + ")");

    ElfImage image;
    image.name_ = name;
    image.entry_ = u32(b, 24);
    const uint32_t phoff = u32(b, 28), shoff = u32(b, 32);
    const uint16_t phentsize = u16(b, 42), phnum = u16(b, 44), shentsize = u16(b, 46), shnum = u16(b, 48);

    if (phnum == 0)
        throw fail("no program headers");
    // 0xFFFF says the real count is kept elsewhere (extended numbering): no count of segments.
    if (phnum == kPnXnum)
        throw fail("extended program header numbering (65535) is not supported");
    if (phentsize != kPhdrSize)
        throw fail("program header size " + std::to_string(phentsize) + " is not " + std::to_string(kPhdrSize));
    // The product is taken in 64 bits. Two headers at offset 52 take 64 bytes, so the file must
    // have at least 116.
    if (!inside(phoff, uint64_t(phnum) * kPhdrSize, b.size()))
        throw fail("program headers (" + std::to_string(phnum) + " at offset " + hex(phoff) + ") past the end of the file");
    for (unsigned i = 0; i < phnum; ++i) {
        const size_t at = phoff + size_t(i) * kPhdrSize;
        if (u32(b, at) != kPtLoad)
            continue;
        // The address comes from offset 12, the physical address; the virtual address at offset 8
        // is not used. i counts skipped headers too, so messages give the index in the file's own
        // table.
        ElfSegment s{u32(b, at + 4), u32(b, at + 12), u32(b, at + 16), u32(b, at + 20), u32(b, at + 24), i};
        const std::string seg = "segment " + std::to_string(i);
        if (!inside(s.offset, s.fileSize, b.size()))
            throw fail(seg + " (offset " + hex(s.offset) + ", " + std::to_string(s.fileSize) +
                       " bytes) past the end of the file");
        if (s.fileSize > s.memSize)
            throw fail(seg + " has more file bytes (" + std::to_string(s.fileSize) + ") than memory bytes (" +
                       std::to_string(s.memSize) + ")");
        // The end may equal 2^32: 0x1000 bytes at 0xFFFFF000 are accepted, one byte more is not.
        // The sum needs 64 bits to show this.
        if (uint64_t(s.address) + s.memSize > (1ull << 32))
            throw fail(seg + " at " + hex(s.address) + " wraps past the end of the address space");
        image.segments_.push_back(s);
    }
    if (image.segments_.empty())
        throw fail("no loadable segment");
    // Two segments taking the same file bytes or the same memory mean a damaged file. Sorted by
    // start, some two ranges overlap exactly when some range starts before its predecessor ends.
    std::vector<std::pair<uint32_t, uint64_t>> ranges;
    ranges.reserve(image.segments_.size());
    // Returns the earlier range of an overlapping pair, with the later one right after it, so
    // callers may read p[0] and p[1]. The pointer holds until the next call refills ranges. Empty
    // ranges are left out, as they occupy nothing. With [0x1000, 0x2000) and [0x1800, 0x1900),
    // 0x1800 < 0x2000 reports the pair.
    auto firstOverlap = [&](auto start, auto size) -> const std::pair<uint32_t, uint64_t>* {
        ranges.clear();
        for (const ElfSegment& s : image.segments_)
            if (size(s))
                ranges.emplace_back(start(s), uint64_t(start(s)) + size(s));
        std::sort(ranges.begin(), ranges.end());
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].first < ranges[i - 1].second)
                return &ranges[i - 1];
        return nullptr;
    };
    if (auto p = firstOverlap([](const ElfSegment& s) { return s.offset; }, [](const ElfSegment& s) { return s.fileSize; }))
        throw fail("loadable segments overlap in the file (offsets " + hex(p[0].first) + " and " + hex(p[1].first) + ")");
    if (auto p = firstOverlap([](const ElfSegment& s) { return s.address; }, [](const ElfSegment& s) { return s.memSize; }))
        throw fail("loadable segments overlap in memory (" + hex(p[0].first) + " and " + hex(p[1].first) + ")");

    // Symbols, from the first symbol table and the string table it links to.
    if (shnum) {
        if (shentsize != kShdrSize)
            throw fail("section header size " + std::to_string(shentsize) + " is not " + std::to_string(kShdrSize));
        if (!inside(shoff, uint64_t(shnum) * kShdrSize, b.size()))
            throw fail("section headers (" + std::to_string(shnum) + " at offset " + hex(shoff) +
                       ") past the end of the file");
        for (unsigned i = 0; i < shnum; ++i) {
            const size_t sh = shoff + size_t(i) * kShdrSize;
            if (u32(b, sh + 4) != kShtSymtab)
                continue;
            // For a symbol table, link is the section index of the string table that holds its
            // names.
            const uint32_t off = u32(b, sh + 16), size = u32(b, sh + 20), link = u32(b, sh + 24);
            if (!inside(off, size, b.size()) || size % kSymSize)
                throw fail("symbol table (offset " + hex(off) + ", " + std::to_string(size) + " bytes) is damaged");
            if (link >= shnum)
                throw fail("symbol table links to missing section " + std::to_string(link));
            const size_t str = shoff + size_t(link) * kShdrSize;
            const uint32_t stroff = u32(b, str + 16), strsize = u32(b, str + 20);
            if (!inside(stroff, strsize, b.size()))
                throw fail("string table (offset " + hex(stroff) + ", " + std::to_string(strsize) +
                           " bytes) past the end of the file");
            // An empty table gives no iterations. One of 48 bytes gives two symbols, at off + 16
            // and off + 32.
            for (uint32_t at = off + kSymSize; at < off + size; at += kSymSize) { // entry 0 is null
                const uint32_t nameOff = u32(b, at);
                if (nameOff >= strsize)
                    throw fail("symbol name offset " + hex(nameOff) + " outside the string table");
                const char* s = reinterpret_cast<const char*>(b.data() + stroff + nameOff);
                // The search stops at the end of the string table, so a length equal to the bytes
                // left means that no terminator was found. With strsize 10 and nameOff 7, at most
                // 3 bytes are looked at.
                const size_t len = strnlen(s, strsize - nameOff);
                if (len == strsize - nameOff)
                    throw fail("symbol name at " + hex(nameOff) + " is not terminated");
                // The low four bits are the type and the high four the binding: 0x12 gives type 2,
                // bind 1.
                const uint8_t info = b[at + 12];
                image.symbols_.push_back({std::string(s, len), u32(b, at + 4), u32(b, at + 8), uint8_t(info & 0xF),
                                          uint8_t(info >> 4)});
            }
            break;
        }
    }
    // Moved last, because the reads above use b. Segments refer to the bytes by offset, so the
    // move leaves them valid.
    image.bytes_ = std::move(b);
    return image;
}

void ElfImage::load(MemoryInterface& memory, const Attributes& attrs) const {
    // Visits a segment in the accesses that store it: words where aligned, else bytes.
    auto eachAccess = [](const ElfSegment& s, auto&& access) {
        for (uint32_t i = 0; i < s.memSize;) {
            // Seven bytes at 0x1002 become bytes at 0x1002 and 0x1003, a word at 0x1004 and a byte
            // at 0x1008. Both passes use this split, so the reads probe exactly the accesses that
            // the stores will make.
            const unsigned size = ((s.address + i) & 3) == 0 && s.memSize - i >= 4 ? 4 : 1;
            if (!access(i, size)) return false;
            i += size;
        }
        return true;
    };
    auto refused = [&](const ElfSegment& s, uint32_t address) {
        return ElfError(name_ + ": segment " + std::to_string(s.header) + " (" + hex(s.address) + ", " +
                        std::to_string(s.memSize) + " bytes): memory at " + hex(address) + " refused the image");
    };
    for (const ElfSegment& s : segments_) {
        // Kept outside the lambda so that the address of the refused access is still known when
        // the error is built.
        uint32_t at = 0;
        if (!eachAccess(s, [&](uint32_t i, unsigned size) {
                uint32_t ignored = 0;
                at = s.address + i;
                return memory.load(at, size, ignored, attrs) != BusResult::Abort;
            }))
            throw refused(s, at);
    }
    // Memory that can be read may still refuse a store, so this pass checks too; segments and
    // words stored before such a refusal stay written.
    for (const ElfSegment& s : segments_) {
        uint32_t at = 0;
        if (!eachAccess(s, [&](uint32_t i, unsigned size) {
                uint32_t value = 0;
                // Bytes past fileSize stay zero, also within a word: with fileSize 6 and memSize
                // 8, the second word takes bytes 4 and 5 from the file and zeros above them.
                for (unsigned k = 0; k < size; ++k)
                    if (i + k < s.fileSize) value |= uint32_t(bytes_[s.offset + i + k]) << (8 * k);
                at = s.address + i;
                return memory.store(at, size, value, attrs) != BusResult::Abort;
            }))
            throw refused(s, at);
    }
}

// Returns the first match in table order, looking at object (1) and function (2) symbols, so a
// section or file symbol of the same name is passed over. The pointer refers into this image and
// must not outlive it.
const ElfSymbol* ElfImage::findSymbol(const std::string& name) const {
    for (const auto& s : symbols_)
        if (s.name == name && (s.type == 1 || s.type == 2))
            return &s;
    return nullptr;
}

} // namespace krun

// The ELF loader accepts the corpus and refuses damaged files with messages naming the fault.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "krun_fixture.h"

namespace krun::test {
namespace {

// An unopenable path yields an empty vector, not an error, so a caller that goes on to index the
// bytes has to check the size first.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Copies byte by byte because the offsets used here need not be aligned. Nothing checks the range:
// at + 4 must not exceed b.size(). The value matches the little-endian file on a little-endian
// host.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// File offsets of the program headers of type PT_LOAD.
std::vector<size_t> loadHeaders(const std::vector<uint8_t>& b) {
    // ELF32 header fields: the table's offset is at 28 and its entry count at 44. Entries are 32
    // bytes and open with their type, 1 being PT_LOAD. With the table at 52, entry 2 lies at 52 +
    // 64 = 116.
    std::vector<size_t> out;
    const uint32_t phoff = get32(b, 28);
    const uint16_t phnum = uint16_t(b[44] | b[45] << 8);
    for (unsigned i = 0; i < phnum; ++i)
        if (get32(b, phoff + 32 * i) == 1)
            out.push_back(phoff + 32 * i);
    return out;
}

// The first loadable header with file bytes.
size_t firstWithBytes(const std::vector<uint8_t>& b) {
    // Offset 16 of a program header is its size in the file. Headers that only reserve memory are
    // passed over, since the damage cases need one with file bytes behind it.
    for (size_t h : loadHeaders(b))
        if (get32(b, h + 16))
            return h;
    // 0 can mean "none" because the ELF header occupies offset 0, so no program header starts
    // there.
    return 0;
}

TEST(ElfImage, AcceptsAndLoadsTheCorpus) {
    for (const char* name : {"arith", "libc", "atomic", "irq", "user", "workload", "exitcode", "forms"}) {
        SCOPED_TRACE(name);
        const ElfImage image = ElfImage::readFile(firmwarePath(name));
        const ElfSymbol* start = image.findSymbol("_start");
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(image.entry(), start->value);
        EXPECT_NE(image.findSymbol("main"), nullptr);
        EXPECT_EQ(image.findSymbol("no_such_symbol"), nullptr);

        TestMemory memory;
        // Filling both regions with 0xAA first makes the zero-fill check below meaningful: a zero
        // found there was written by load(), not left over from fresh memory.
        for (uint32_t base : {0x10000000u, 0x20000000u})
            std::memset(memory.hostPointer(base, 0x100000), 0xAA, 0x100000);
        image.load(memory);
        const auto bytes = fileBytes(firmwarePath(name));
        ASSERT_FALSE(image.segments().empty());
        for (const ElfSegment& s : image.segments()) {
            const uint8_t* host = memory.hostPointer(s.address, s.memSize);
            ASSERT_NE(host, nullptr);
            // The first fileSize bytes must equal the file's. The rest, up to memSize, has no
            // bytes in the file and must read as zero.
            EXPECT_EQ(std::memcmp(host, bytes.data() + s.offset, s.fileSize), 0) << std::hex << s.address;
            for (uint32_t k = s.fileSize; k < s.memSize; ++k)
                ASSERT_EQ(host[k], 0) << "zero fill at " << std::hex << s.address + k;
        }
    }
}

// Moves the program header table to the end of the file and pads it to `count` headers with
// empty loadable ones; the last header is then `last` (when given).
void spreadHeaders(std::vector<uint8_t>& b, unsigned count, const uint8_t* last = nullptr) {
    // The table is copied out before b grows. `count` must be at least the present number of
    // headers, or resize() would cut real ones off. Added entries are zero apart from their type,
    // so they have no address, file bytes or memory.
    const uint32_t phoff = get32(b, 28);
    const unsigned phnum = b[44] | b[45] << 8;
    std::vector<uint8_t> table(b.begin() + phoff, b.begin() + phoff + 32 * phnum);
    table.resize(32 * size_t(count));
    for (unsigned i = phnum; i < count; ++i)
        put32(table, 32 * i, 1);
    // Overwrites the final slot, which is a padding entry as long as `count` exceeds the original
    // number.
    if (last)
        std::memcpy(&table[32 * (count - 1)], last, 32);
    // Must precede the insert: the size before appending is the offset at which the new table
    // starts. The old table stays in the file, no longer referred to.
    put32(b, 28, uint32_t(b.size()));
    put16(b, 44, uint16_t(count));
    b.insert(b.end(), table.begin(), table.end());
}

struct Damage {
    // Also becomes the suffix of the test's name, so it has to be unique and made of letters,
    // digits and underscores.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* message; // part of the error text
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, AreRefusedWithAClearMessage) {
    auto bytes = fileBytes(firmwarePath("exitcode"));
    // The edits index fixed header offsets without checks, so an absent or tiny file has to stop
    // the test here.
    ASSERT_GT(bytes.size(), 1000u);
    GetParam().apply(bytes);
    try {
        ElfImage::parse("damaged.elf", bytes);
        FAIL() << "accepted";
    } catch (const ElfError& e) {
        const std::string what = e.what();
        // rfind with position 0 matches only at the start, so the message must open with the name
        // given to parse().
        EXPECT_EQ(what.rfind("damaged.elf: ", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

// Each case alters a fresh copy of one good file. 0xFFFF is the count ELF reserves for extended
// numbering, which leaves 0xFFFE as the largest plain count. In segment_offset_wraps, 0xFFFFFFF0
// plus a size of 16 or more overflows 32 bits, and a sum kept in 32 bits would look like a small,
// valid end.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFiles,
    ::testing::Values(
        Damage{"empty", [](auto& b) { b.clear(); }, "bad magic"},
        Damage{"bad_magic", [](auto& b) { b[1] = 'X'; }, "bad magic"},
        Damage{"truncated_header", [](auto& b) { b.resize(40); }, "truncated ELF header"},
        Damage{"class_64", [](auto& b) { b[4] = 2; }, "not a 32-bit ELF file"},
        Damage{"big_endian", [](auto& b) { b[5] = 2; }, "not a little-endian"},
        Damage{"wrong_machine", [](auto& b) { put16(b, 18, 62); }, "not a RISC-V executable (machine 62)"},
        Damage{"relocatable", [](auto& b) { put16(b, 16, 1); }, "not an executable (type 1)"},
        Damage{"program_header_size", [](auto& b) { put16(b, 42, 56); }, "program header size 56"},
        Damage{"extended_program_header_count", [](auto& b) { spreadHeaders(b, 0xFFFF); },
               "extended program header numbering"},
        Damage{"overlap_among_many_empty_headers",
               [](auto& b) {
                   // Copied before spreadHeaders moves the table. The duplicate lands in the last
                   // slot, so two headers naming the same file bytes are separated by tens of
                   // thousands of empty ones, and comparing neighbours in table order would not
                   // find them.
                   std::vector<uint8_t> first(b.begin() + firstWithBytes(b), b.begin() + firstWithBytes(b) + 32);
                   spreadHeaders(b, 0xFFFE, first.data());
               },
               "overlap in the file"},
        Damage{"program_headers_past_end", [](auto& b) { put32(b, 28, uint32_t(b.size()) - 8); },
               "program headers"},
        Damage{"truncated_in_program_headers", [](auto& b) { b.resize(get32(b, 28) + 40); }, "past the end of the file"},
        Damage{"segment_past_end", [](auto& b) { put32(b, firstWithBytes(b) + 16, uint32_t(b.size())); },
               "past the end of the file"},
        Damage{"segment_offset_wraps", [](auto& b) { put32(b, firstWithBytes(b) + 4, 0xFFFFFFF0u); },
               "past the end of the file"},
        Damage{"truncated_in_segment_data", [](auto& b) { b.resize(get32(b, firstWithBytes(b) + 4) + 16); },
               "past the end of the file"},
        Damage{"file_bytes_beyond_memory_size",
               [](auto& b) { put32(b, firstWithBytes(b) + 20, get32(b, firstWithBytes(b) + 16) - 1); },
               "more file bytes"},
        Damage{"overlapping_offsets",
               [](auto& b) {
                   const auto h = loadHeaders(b);
                   // 0 means unset. The first header with file bytes goes to `first` and each
                   // later one replaces `second`, which ends as the last of them.
                   size_t first = 0, second = 0;
                   for (size_t x : h)
                       if (get32(b, x + 16))
                           (first ? second : first) = x;
                   ASSERT_NE(second, 0u);
                   // Offset 4 of a header is its file offset. If the first segment starts at
                   // 0x1000, the second now starts at 0x1004, inside it.
                   put32(b, second + 4, get32(b, first + 4) + 4);
               },
               "overlap in the file"},
        Damage{"overlapping_memory",
               [](auto& b) {
                   const auto h = loadHeaders(b);
                   ASSERT_GE(h.size(), 2u);
                   // Offset 12 is the physical address. The virtual address at offset 8 stays as
                   // it was, so the overlap expected here is one of physical addresses.
                   put32(b, h[1] + 12, get32(b, h[0] + 12));
               },
               "overlap in memory"},
        Damage{"wraps_address_space", [](auto& b) { put32(b, firstWithBytes(b) + 12, 0xFFFFFF00u); },
               "wraps past the end of the address space"},
        Damage{"no_loadable_segment",
               [](auto& b) {
                   // Type 0 marks an unused entry, so the table keeps its length but offers
                   // nothing to load.
                   for (size_t x : loadHeaders(b))
                       put32(b, x, 0);
               },
               "no loadable segment"},
        Damage{"section_headers_past_end", [](auto& b) { put32(b, 32, uint32_t(b.size())); }, "section headers"},
        Damage{"symbol_table_past_end",
               [](auto& b) {
                   // Section headers are 40 bytes, with the type at 4 and the size at 20; type 2
                   // is the symbol table. A size equal to the whole file runs past the end from
                   // any offset above 0.
                   const uint32_t shoff = get32(b, 32);
                   const unsigned shnum = b[48] | b[49] << 8;
                   for (unsigned i = 0; i < shnum; ++i)
                       if (get32(b, shoff + 40 * i + 4) == 2)
                           put32(b, shoff + 40 * i + 20, uint32_t(b.size()));
               },
               "symbol table"}),
    [](const auto& info) { return std::string(info.param.name); });

// The most headers a file can name, nearly all empty: accepted, and they load nothing.
TEST(ElfImage, ManyEmptyLoadHeadersAreAccepted) {
    const auto original = fileBytes(firmwarePath("exitcode"));
    auto bytes = original;
    spreadHeaders(bytes, 0xFFFE);
    const ElfImage image = ElfImage::parse("many.elf", bytes);
    const ElfImage plain = ElfImage::parse("plain.elf", original);
    // Empty loadable headers count as segments, other header types do not. With 5 original
    // headers, 3 of them loadable, this expects 65534 - 5 + 3 = 65532.
    ASSERT_EQ(image.segments().size(), 0xFFFE - (original[44] | original[45] << 8) + plain.segments().size());
    size_t withMemory = 0;
    for (const ElfSegment& s : image.segments())
        withMemory += s.memSize != 0;
    EXPECT_EQ(withMemory, plain.segments().size());
    TestMemory memory;
    // Passes by not throwing.
    image.load(memory);
}

TEST(ElfImage, UnreadablePathsNameTheFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"/nonexistent/fw.elf", "/nonexistent/fw.elf: cannot open: No such file or directory"},
        {KRUN_FIRMWARE_DIR, std::string(KRUN_FIRMWARE_DIR) + ": not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        try {
            ElfImage::readFile(path);
            ADD_FAILURE() << path;
        } catch (const ElfError& e) {
            // The whole text is compared here, not just a part of it.
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(ElfImage, RefusedMemoryNamesTheAddress) {
    const ElfImage image = ElfImage::readFile(firmwarePath("exitcode"));
    // Has no region added, so the image's lowest address is already refused.
    FlatMemory nothing;
    try {
        image.load(nothing);
        FAIL();
    } catch (const ElfError& e) {
        EXPECT_NE(std::string(e.what()).find("memory at 0x10000000 refused the image"), std::string::npos) << e.what();
    }
}

// An image whose later segment runs past the end of a memory is refused before anything is
// written: the memory under its first segment keeps what it held.
TEST(ElfImage, AnImageThatDoesNotFitWritesNothing) {
    std::vector<uint8_t> b = fileBytes(firmwarePath("exitcode"));
    const std::vector<size_t> headers = loadHeaders(b);
    ASSERT_GE(headers.size(), 2u);
    const size_t second = headers[1];
    const uint32_t regionEnd = 0x20000000u + 0x100000u;
    // Virtual and physical address move together. Sixteen bytes fit below the region's end, so the
    // first address refused is 0x20100000, not the segment's start.
    put32(b, second + 8, regionEnd - 16);
    put32(b, second + 12, regionEnd - 16);
    const ElfImage image = ElfImage::parse("past_the_end.elf", b);

    TestMemory memory;
    const uint32_t first = image.segments().front().address;
    // A known pattern under the first segment, which would fit by itself, reveals any write made
    // before the refusal.
    for (uint32_t a = first; a < first + 64; a += 4) memory.store(a, 4, 0xA5A5A5A5u, {});
    try {
        image.load(memory);
        FAIL() << "loaded";
    } catch (const ElfError& e) {
        // The message counts headers from 0 in the whole table, not just the loadable ones. The
        // trailing space keeps "segment 1 " from matching "segment 12".
        const std::string segment = "segment " + std::to_string((second - get32(b, 28)) / 32) + " ";
        EXPECT_NE(std::string(e.what()).find(segment), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("memory at 0x20100000 refused the image"), std::string::npos) << e.what();
    }
    for (uint32_t a = first; a < first + 64; a += 4) {
        uint32_t value = 0;
        ASSERT_EQ(memory.load(a, 4, value, {}), BusResult::Ok);
        EXPECT_EQ(value, 0xA5A5A5A5u) << "written at " << a;
    }
}

} // namespace
} // namespace krun::test

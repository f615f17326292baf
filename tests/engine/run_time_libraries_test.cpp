// The libraries a run loads with dlopen (the Ovren core the engine connects to, the core
// model the board loads and the hart library it brings) hold no thread-local variables.
// A thread that touches one would get a dynamic thread-local block, and the address-sanitized
// build's leak checker misreads some of those blocks: it then crashes at exit, now and then.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The file's program headers name a thread-local segment; `error` says why the file could not be read.
bool hasThreadLocalSegment(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG) != ELFMAG ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
        error = "not a 64-bit ELF file";
        return false;
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    if (!file.read(reinterpret_cast<char*>(segments.data()),
                   static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)))) {
        error = "program headers cut short";
        return false;
    }
    for (const Elf64_Phdr& segment : segments)
        if (segment.p_type == PT_TLS) return true;
    return false;
}

TEST(RunTimeLibraries, HoldNoThreadLocalVariables) {
    std::stringstream paths(VP_RUN_TIME_LIBRARIES);  // separated by ':'
    std::string path;
    while (std::getline(paths, path, ':')) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(hasThreadLocalSegment(path, error))
            << "its thread-local variables get dynamic blocks; keep the state elsewhere";
        EXPECT_EQ(error, "");
    }
}

}  // namespace

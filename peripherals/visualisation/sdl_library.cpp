/*
 * Fills a table of SDL function pointers at run time, from a shared library or from a lookup
 * function the caller supplies. Both constructors end in resolveAll, which walks one symbol table
 * and stores each result in the matching member. Failures are printed on standard error and leave
 * null pointers instead of throwing, so a pointer has to be tested before it is called.
 * checkSDLFunctions walks the same table again to report the gaps.
 */
#include "peripherals/visualisation/sdl_library.h"

#include <cstddef>
#include <cstdio>
#include <sstream>

namespace kestel {

namespace {

struct SymbolRow {
    const char* name;
    // Locates the member directly, so the rows need not follow the order in which SDLFunctions
    // declares its pointers.
    std::size_t offset;  // of the pointer in SDLFunctions
    bool checked;        // reported by the check when missing
};

// Builds the lookup string and the offset from one token, so they cannot disagree, and a name that
// is not a member fails to compile.
#define VP_SDL_ROW(name, checked) {#name, offsetof(SDLFunctions, name), checked}
// The order of resolution and of the messages.
constexpr SymbolRow kSymbols[] = {
    VP_SDL_ROW(SDL_Init, true),
    VP_SDL_ROW(SDL_Quit, true),
    VP_SDL_ROW(SDL_GetError, true),
    VP_SDL_ROW(SDL_RWFromFile, true),
    VP_SDL_ROW(SDL_GetWindowWMInfo, false),  // only the window icon needs it
    VP_SDL_ROW(SDL_CreateWindow, true),
    VP_SDL_ROW(SDL_CreateRenderer, true),
    VP_SDL_ROW(SDL_CreateTexture, true),
    VP_SDL_ROW(SDL_GetWindowID, true),
    VP_SDL_ROW(SDL_GetWindowFlags, true),
    VP_SDL_ROW(SDL_HideWindow, true),
    VP_SDL_ROW(SDL_CreateTextureFromSurface, true),
    VP_SDL_ROW(SDL_DestroyWindow, true),
    VP_SDL_ROW(SDL_DestroyRenderer, true),
    VP_SDL_ROW(SDL_DestroyTexture, true),
    VP_SDL_ROW(SDL_SetRelativeMouseMode, true),
    VP_SDL_ROW(SDL_RenderCopy, true),
    VP_SDL_ROW(SDL_UpdateTexture, true),
    VP_SDL_ROW(SDL_RenderPresent, true),
    VP_SDL_ROW(SDL_GetWindowPixelFormat, true),
    VP_SDL_ROW(SDL_ConvertSurface, true),
    VP_SDL_ROW(SDL_GetWindowSurface, true),
    VP_SDL_ROW(SDL_PeepEvents, true),
    VP_SDL_ROW(SDL_PumpEvents, true),
    VP_SDL_ROW(SDL_UpperBlit, true),
    VP_SDL_ROW(SDL_ShowCursor, true),
    VP_SDL_ROW(SDL_CreateRGBSurface, true),
    VP_SDL_ROW(SDL_CreateRGBSurfaceFrom, true),
    VP_SDL_ROW(SDL_LoadBMP_RW, true),
    VP_SDL_ROW(SDL_MapRGB, true),
    VP_SDL_ROW(SDL_SetColorKey, true),
    VP_SDL_ROW(SDL_FillRect, true),
    VP_SDL_ROW(SDL_PollEvent, true),
    VP_SDL_ROW(SDL_LockSurface, true),
    VP_SDL_ROW(SDL_UnlockSurface, true),
    VP_SDL_ROW(SDL_FreeSurface, true),
    VP_SDL_ROW(SDL_OpenAudio, true),
    VP_SDL_ROW(SDL_CloseAudio, true),
    VP_SDL_ROW(SDL_PauseAudio, true),
};
#undef VP_SDL_ROW
// Works because SDLFunctions holds nothing but pointers of one size. It compares counts only: a
// pointer added without a row stops the build, but a repeated row standing in for another does
// not.
static_assert(sizeof(kSymbols) / sizeof(kSymbols[0]) == sizeof(SDLFunctions) / sizeof(void*),
              "one row per function pointer");

// Treats a function pointer as a void*, which needs both to have the same size and representation.
void** slot(SDLFunctions* f, const SymbolRow& row) {
    return reinterpret_cast<void**>(reinterpret_cast<char*>(f) + row.offset);
}
void* const* slot(const SDLFunctions* f, const SymbolRow& row) {
    return reinterpret_cast<void* const*>(reinterpret_cast<const char*>(f) + row.offset);
}

// An address inside this module, so that its own directory is searched first.
void anchor() {}

} // namespace

SDLLibrary::SDLLibrary(const std::string& fileName) {
    std::ostringstream errors;
    handle_ = loadLibrarySearched(reinterpret_cast<const void*>(&anchor), fileName, &errors);
    if (handle_ == nullptr) {
        std::fprintf(stderr, "%s", errors.str().c_str());
        std::fflush(stderr);
        // Leaves before resolveAll, so a missing library gives the loader's errors alone and not a
        // further message for each symbol.
        return;
    }
    // Bitmaps sit beside the program; this module may live in a library directory of its own.
    if (kestel::programDirectory(programDirectory_) != 0) programDirectory_.clear();
    resolveAll();
}

SDLLibrary::SDLLibrary(Lookup lookup, void* context, const std::string& programDirectory)
    : lookup_(lookup), lookupContext_(context), programDirectory_(programDirectory) {
    // handle_ stays null on this path, so the destructor has nothing to free and fromHost() is
    // false.
    resolveAll();
}

SDLLibrary::~SDLLibrary() {
    // Unloading leaves the resolved pointers dangling, so windows, surfaces and other SDL objects
    // must be released first; SDL_Quit is not called here.
    if (handle_ != nullptr) freeLibrary(handle_);
}

void SDLLibrary::resolveAll() {
    for (const SymbolRow& row : kSymbols) resolveSDLSymbol(slot(this, row), row.name);
}

void SDLLibrary::resolveSDLSymbol(void** pointer, const char* name) {
    *pointer = lookup_ != nullptr ? lookup_(lookupContext_, name) : getProcAddressByName(handle_, name);
    // The null stays stored and the walk goes on, so one absent function does not keep the others
    // from resolving.
    if (*pointer == nullptr) {
        std::fprintf(stderr, "##########----- Could not resolve symbol '%s'\n", name);
        std::fflush(stderr);
    }
}

void SDLLibrary::checkSDLFunctions() const {
    for (const SymbolRow& row : kSymbols)
        if (row.checked && *slot(this, row) == nullptr)
            std::fprintf(stderr, "##########----- Error loading sdl function %s()\n", row.name);
}

} // namespace kestel

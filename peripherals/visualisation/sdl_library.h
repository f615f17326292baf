// SDL2 loaded at run time: the library handle, the program's directory (bitmaps are looked for
// there first) and one pointer per SDL function the window layer may call. A function that
// could not be resolved stays null and is never called.
#pragma once

#include "framework/host_os.h"
#include "peripherals/visualisation/sdl_api.h"

#include <cstdint>
#include <string>

namespace kestel {

// The pointers, declared in the order of the layer's interface.
struct SDLFunctions {
    int (*SDL_Init)(uint32_t) = nullptr;
    void (*SDL_Quit)() = nullptr;
    const char* (*SDL_GetError)() = nullptr;
    sdl::RWops* (*SDL_RWFromFile)(const char*, const char*) = nullptr;
    sdl::Window* (*SDL_CreateWindow)(const char*, int, int, int, int, uint32_t) = nullptr;
    sdl::Renderer* (*SDL_CreateRenderer)(sdl::Window*, int, uint32_t) = nullptr;
    sdl::Texture* (*SDL_CreateTexture)(sdl::Renderer*, uint32_t, int, int, int) = nullptr;
    sdl::Texture* (*SDL_CreateTextureFromSurface)(sdl::Renderer*, sdl::Surface*) = nullptr;
    uint32_t (*SDL_GetWindowID)(sdl::Window*) = nullptr;
    uint32_t (*SDL_GetWindowFlags)(sdl::Window*) = nullptr;
    void (*SDL_HideWindow)(sdl::Window*) = nullptr;
    void (*SDL_DestroyWindow)(sdl::Window*) = nullptr;
    void (*SDL_DestroyRenderer)(sdl::Renderer*) = nullptr;
    void (*SDL_DestroyTexture)(sdl::Texture*) = nullptr;
    int (*SDL_SetRelativeMouseMode)(int) = nullptr;
    int (*SDL_RenderCopy)(sdl::Renderer*, sdl::Texture*, const sdl::Rect*, const sdl::Rect*) = nullptr;
    int (*SDL_UpdateTexture)(sdl::Texture*, const sdl::Rect*, const void*, int) = nullptr;
    void (*SDL_RenderPresent)(sdl::Renderer*) = nullptr;
    uint32_t (*SDL_GetWindowPixelFormat)(sdl::Window*) = nullptr;
    sdl::Surface* (*SDL_ConvertSurface)(sdl::Surface*, const sdl::PixelFormat*, uint32_t) = nullptr;
    sdl::Surface* (*SDL_GetWindowSurface)(sdl::Window*) = nullptr;
    int (*SDL_PeepEvents)(sdl::Event*, int, int, uint32_t, uint32_t) = nullptr;
    void (*SDL_PumpEvents)() = nullptr;
    int (*SDL_GetWindowWMInfo)(sdl::Window*, sdl::SysWMinfo*) = nullptr;
    int (*SDL_UpperBlit)(sdl::Surface*, const sdl::Rect*, sdl::Surface*, sdl::Rect*) = nullptr;
    int (*SDL_ShowCursor)(int) = nullptr;
    sdl::Surface* (*SDL_CreateRGBSurface)(uint32_t, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    sdl::Surface* (*SDL_CreateRGBSurfaceFrom)(void*, int, int, int, int, uint32_t, uint32_t, uint32_t,
                                              uint32_t) = nullptr;
    sdl::Surface* (*SDL_LoadBMP_RW)(sdl::RWops*, int) = nullptr;
    uint32_t (*SDL_MapRGB)(const sdl::PixelFormat*, uint8_t, uint8_t, uint8_t) = nullptr;
    int (*SDL_SetColorKey)(sdl::Surface*, int, uint32_t) = nullptr;
    int (*SDL_FillRect)(sdl::Surface*, const sdl::Rect*, uint32_t) = nullptr;
    int (*SDL_PollEvent)(sdl::Event*) = nullptr;
    int (*SDL_LockSurface)(sdl::Surface*) = nullptr;
    void (*SDL_UnlockSurface)(sdl::Surface*) = nullptr;
    void (*SDL_FreeSurface)(sdl::Surface*) = nullptr;
    int (*SDL_OpenAudio)(sdl::AudioSpec*, sdl::AudioSpec*) = nullptr;
    void (*SDL_CloseAudio)() = nullptr;
    void (*SDL_PauseAudio)(int) = nullptr;
};

class SDLLibrary : public SDLFunctions {
public:
    // The SDL2 runtime's shared object name on this host.
    static constexpr const char* kLibraryName = "libSDL2-2.0.so.0";

    // Looks for the library beside this module, beside the program, then by the loader's own
    // search; a failure prints the loader's errors on standard error and leaves every pointer null.
    SDLLibrary() : SDLLibrary(kLibraryName) {}
    explicit SDLLibrary(const std::string& fileName);
    // Resolves every function through lookup (tests build the table from fakes); nothing is
    // loaded, and the messages are those of a load.
    using Lookup = void* (*)(void* context, const char* name);
    SDLLibrary(Lookup lookup, void* context, const std::string& programDirectory = "");
    // Loads nothing and says nothing: every pointer null. Where no window can be shown, SDL and
    // the display, sound and session libraries it pulls in stay out of the process.
    struct NothingLoaded {};
    explicit SDLLibrary(NothingLoaded) {}
    ~SDLLibrary();
    SDLLibrary(const SDLLibrary&) = delete;
    SDLLibrary& operator=(const SDLLibrary&) = delete;

    // Prints a line for every function left null, but for the window-system query.
    void checkSDLFunctions() const;

    bool loaded() const { return handle_ != nullptr || lookup_ != nullptr; }
    // The host's own SDL2, as opposed to a table built from given functions.
    bool fromHost() const { return handle_ != nullptr; }
    const std::string& programDirectory() const { return programDirectory_; }
    // The error text of the last SDL call, or "" when SDL_GetError is missing.
    const char* error() const { return SDL_GetError != nullptr ? SDL_GetError() : ""; }

private:
    void resolveAll();
    void resolveSDLSymbol(void** pointer, const char* name);

    LibraryHandle handle_ = nullptr;
    Lookup lookup_ = nullptr;
    void* lookupContext_ = nullptr;
    std::string programDirectory_;
};

} // namespace kestel

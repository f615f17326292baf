// A stand-in for SDL2 behind the window layer's function table: 32-bit surfaces in memory with
// real fills and blits, an event queue, and window focus and id that a test sets. Each
// function the table resolves is one of these; a test may leave some out.
#pragma once

#include "peripherals/visualisation/sdl_library.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fakesdl {

// The functions below act on one State, reached through g because the table hands out plain
// function pointers with no context argument. A test creates a Scope, sets the fields that steer
// the fakes (flags, files, queue, missing), gives the layer the table through library(), and then
// reads the counters, the recorded lists and the window's pixels. Window, renderer and texture
// handles are all the same surface pointer, so what is blitted or filled into the window surface
// can be read straight back with pixel().
struct State {
    std::deque<sdl::Event> queue;
    uint32_t windowFlags = sdl::kWindowInputFocus | sdl::kWindowMouseFocus;
    uint32_t windowId = 7;
    bool initFails = false;
    bool peekFails = false;
    int windowsCreated = 0;
    int windowsDestroyed = 0;
    int quits = 0;
    int fills = 0;
    int blits = 0;
    int presents = 0;
    std::vector<sdl::Rect> renderCopies;
    // FreeSurface frees only what it finds here, and Scope frees whatever is left at the end of
    // the test.
    std::set<sdl::Surface*> live;  // surfaces made and not freed
    sdl::Surface* window = nullptr;
    std::set<std::string> missing;  // functions the table leaves unresolved
    // The key must equal the requested path exactly. LoadBMP_RW copies the surface, so one entry
    // can be loaded repeatedly.
    std::map<std::string, sdl::Surface*> files;  // bitmaps by path
    std::vector<std::string> opened;  // paths asked for
};

// Null outside a Scope; the fakes that count, queue or allocate dereference it unchecked.
inline State* g = nullptr;

// One static format shared by all surfaces, with pixels laid out as 0xRRGGBB. FreeSurface
// therefore leaves the format alone.
inline sdl::PixelFormat* format32() {
    static sdl::PixelFormat f = [] {
        sdl::PixelFormat p{};
        p.BitsPerPixel = 32;
        p.BytesPerPixel = 4;
        p.Rmask = 0xFF0000, p.Gmask = 0xFF00, p.Bmask = 0xFF;
        p.Rshift = 16, p.Gshift = 8, p.Bshift = 0;
        return p;
    }();
    return &f;
}

inline sdl::Surface* makeSurface(int w, int h) {
    auto* s = new sdl::Surface{};
    s->format = format32();
    s->w = w, s->h = h, s->pitch = w * 4;
    // The trailing () zeroes the pixels, so a new surface starts black. Rows have no padding
    // (pitch is exactly w * 4), which the whole-surface memcpy calls and the y * w + x indexing
    // depend on.
    s->pixels = new uint32_t[std::size_t(w) * h]();
    s->clip_rect = {0, 0, w, h};
    g->live.insert(s);
    return s;
}

// Does no bounds check. On a surface 640 wide, (5, 2) reads element 2 * 640 + 5 = 1285.
inline uint32_t pixel(const sdl::Surface* s, int x, int y) {
    return static_cast<const uint32_t*>(s->pixels)[std::size_t(y) * s->w + x];
}

// Clips r to the surface; false when nothing is left.
inline bool clip(const sdl::Surface* s, sdl::Rect& r) {
    // Works on edges rather than sizes, so a negative origin also shortens the rectangle: {-2, 3,
    // 10, 4} on a 640 by 480 surface becomes {0, 3, 8, 4}. A rectangle wholly outside ends with a
    // width or height of zero or less.
    int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    int x1 = std::min(r.x + r.w, s->w), y1 = std::min(r.y + r.h, s->h);
    r = {x0, y0, x1 - x0, y1 - y0};
    return r.w > 0 && r.h > 0;
}

inline int Init(uint32_t) { return g->initFails ? -1 : 0; }
inline void Quit() { ++g->quits; }
inline const char* GetError() { return "fake error"; }
// The handle is the registered surface itself under another type, which LoadBMP_RW casts back. The
// path is recorded before the lookup, so failed opens show up in opened too.
inline sdl::RWops* RWFromFile(const char* path, const char*) {
    g->opened.push_back(path);
    auto it = g->files.find(path);
    return it == g->files.end() ? nullptr : reinterpret_cast<sdl::RWops*>(it->second);
}
inline sdl::Surface* LoadBMP_RW(sdl::RWops* rw, int) {
    auto* from = reinterpret_cast<sdl::Surface*>(rw);
    sdl::Surface* s = makeSurface(from->w, from->h);
    std::memcpy(s->pixels, from->pixels, std::size_t(from->w) * from->h * 4);
    return s;
}
inline sdl::Window* CreateWindow(const char*, int, int, int w, int h, uint32_t) {
    ++g->windowsCreated;
    g->window = makeSurface(w, h);
    return reinterpret_cast<sdl::Window*>(g->window);
}
inline sdl::Renderer* CreateRenderer(sdl::Window* w, int, uint32_t) { return reinterpret_cast<sdl::Renderer*>(w); }
inline sdl::Texture* CreateTexture(sdl::Renderer* r, uint32_t, int, int, int) {
    return reinterpret_cast<sdl::Texture*>(r);
}
inline uint32_t GetWindowID(sdl::Window*) { return g->windowId; }
inline uint32_t GetWindowFlags(sdl::Window*) { return g->windowFlags; }
inline void FreeSurface(sdl::Surface* s) {
    // Erasing from live doubles as the ownership test: a null pointer or a surface already freed
    // returns here before anything is deleted.
    if (s == nullptr || g->live.erase(s) == 0) return;
    delete[] static_cast<uint32_t*>(s->pixels);
    delete s;
}
// The window's pixels go with it, so a test must read them before this call.
inline void DestroyWindow(sdl::Window* w) {
    ++g->windowsDestroyed;
    FreeSurface(reinterpret_cast<sdl::Surface*>(w));
    g->window = nullptr;
}
inline void DestroyRenderer(sdl::Renderer*) {}
inline void DestroyTexture(sdl::Texture*) {}
inline int SetRelativeMouseMode(int) { return 0; }
// Records the source rectangle, which comes before the destination in SDL's argument order. It is
// dereferenced, so the caller must pass one even though SDL accepts null for the whole texture.
inline int RenderCopy(sdl::Renderer*, sdl::Texture*, const sdl::Rect* r, const sdl::Rect*) {
    g->renderCopies.push_back(*r);
    return 0;
}
inline int UpdateTexture(sdl::Texture*, const sdl::Rect*, const void*, int) { return 0; }
inline void RenderPresent(sdl::Renderer*) { ++g->presents; }
inline uint32_t GetWindowPixelFormat(sdl::Window*) { return 0x16362004; }
// A plain copy is enough because all surfaces share format32. The source stays with the caller.
inline sdl::Surface* ConvertSurface(sdl::Surface* s, const sdl::PixelFormat*, uint32_t) {
    sdl::Surface* c = makeSurface(s->w, s->h);
    std::memcpy(c->pixels, s->pixels, std::size_t(s->w) * s->h * 4);
    return c;
}
inline sdl::Surface* GetWindowSurface(sdl::Window* w) { return reinterpret_cast<sdl::Surface*>(w); }
// Ignores the requested action, count and type range: it copies the front event and leaves it
// queued, so repeated peeks see the same event until PollEvent removes it.
inline int PeepEvents(sdl::Event* e, int, int, uint32_t, uint32_t) {
    if (g->peekFails) return -1;
    if (g->queue.empty()) return 0;
    *e = g->queue.front();
    return 1;
}
inline void PumpEvents() {}
inline int GetWindowWMInfo(sdl::Window*, sdl::SysWMinfo*) { return 0; }
// Only the position of the destination rectangle counts, and it is not updated. Pixels outside
// either surface are skipped singly: 10 columns blitted to x = 635 on a 640-wide surface write
// columns 635 to 639 and drop the other five. No colour key is applied.
inline int UpperBlit(sdl::Surface* src, const sdl::Rect* from, sdl::Surface* dst, sdl::Rect* to) {
    ++g->blits;
    for (int y = 0; y < from->h; ++y)
        for (int x = 0; x < from->w; ++x) {
            const int sx = from->x + x, sy = from->y + y, dx = to->x + x, dy = to->y + y;
            if (sx < 0 || sy < 0 || sx >= src->w || sy >= src->h || dx < 0 || dy < 0 || dx >= dst->w || dy >= dst->h)
                continue;
            static_cast<uint32_t*>(dst->pixels)[std::size_t(dy) * dst->w + dx] = pixel(src, sx, sy);
        }
    return 0;
}
inline int ShowCursor(int) { return 0; }
inline sdl::Surface* CreateRGBSurface(uint32_t, int w, int h, int, uint32_t, uint32_t, uint32_t, uint32_t) {
    return makeSurface(w, h);
}
inline uint32_t MapRGB(const sdl::PixelFormat*, uint8_t r, uint8_t gr, uint8_t b) {
    return uint32_t(r) << 16 | uint32_t(gr) << 8 | b;
}
inline int SetColorKey(sdl::Surface*, int, uint32_t) { return 0; }
inline int FillRect(sdl::Surface* s, const sdl::Rect* rect, uint32_t colour) {
    // Counted before clipping, so a fill that falls wholly outside the surface still adds one.
    ++g->fills;
    sdl::Rect r = rect != nullptr ? *rect : sdl::Rect{0, 0, s->w, s->h};
    if (!clip(s, r)) return 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) static_cast<uint32_t*>(s->pixels)[std::size_t(y) * s->w + x] = colour;
    return 0;
}
inline int PollEvent(sdl::Event* e) {
    if (g->queue.empty()) return 0;
    *e = g->queue.front();
    g->queue.pop_front();
    return 1;
}
inline int LockSurface(sdl::Surface*) { return 0; }
inline void UnlockSurface(sdl::Surface*) {}

inline void* lookup(void*, const char* name) {
    if (g->missing.count(name)) return nullptr;
    // The casts to void* drop the signatures, so the compiler cannot check them: each fake must
    // keep the parameter and return types its caller uses.
    static const std::map<std::string, void*> table = {
        {"SDL_Init", (void*)&Init}, {"SDL_Quit", (void*)&Quit}, {"SDL_GetError", (void*)&GetError},
        {"SDL_RWFromFile", (void*)&RWFromFile}, {"SDL_CreateWindow", (void*)&CreateWindow},
        {"SDL_CreateRenderer", (void*)&CreateRenderer}, {"SDL_CreateTexture", (void*)&CreateTexture},
        {"SDL_GetWindowID", (void*)&GetWindowID}, {"SDL_GetWindowFlags", (void*)&GetWindowFlags},
        {"SDL_DestroyWindow", (void*)&DestroyWindow}, {"SDL_DestroyRenderer", (void*)&DestroyRenderer},
        {"SDL_DestroyTexture", (void*)&DestroyTexture}, {"SDL_SetRelativeMouseMode", (void*)&SetRelativeMouseMode},
        {"SDL_RenderCopy", (void*)&RenderCopy}, {"SDL_UpdateTexture", (void*)&UpdateTexture},
        {"SDL_RenderPresent", (void*)&RenderPresent}, {"SDL_GetWindowPixelFormat", (void*)&GetWindowPixelFormat},
        {"SDL_ConvertSurface", (void*)&ConvertSurface}, {"SDL_GetWindowSurface", (void*)&GetWindowSurface},
        {"SDL_PeepEvents", (void*)&PeepEvents}, {"SDL_PumpEvents", (void*)&PumpEvents},
        {"SDL_GetWindowWMInfo", (void*)&GetWindowWMInfo}, {"SDL_UpperBlit", (void*)&UpperBlit},
        {"SDL_ShowCursor", (void*)&ShowCursor}, {"SDL_CreateRGBSurface", (void*)&CreateRGBSurface},
        {"SDL_LoadBMP_RW", (void*)&LoadBMP_RW}, {"SDL_MapRGB", (void*)&MapRGB},
        {"SDL_SetColorKey", (void*)&SetColorKey}, {"SDL_FillRect", (void*)&FillRect},
        {"SDL_PollEvent", (void*)&PollEvent}, {"SDL_LockSurface", (void*)&LockSurface},
        {"SDL_UnlockSurface", (void*)&UnlockSurface}, {"SDL_FreeSurface", (void*)&FreeSurface},
    };
    auto it = table.find(name);
    // Functions the layer never calls resolve to a marker that must not be called.
    static char unused;
    return it != table.end() ? it->second : static_cast<void*>(&unused);
}

// Installs a fresh state for one test and removes it after.
struct Scope {
    State state;
    Scope() { g = &state; }
    ~Scope() {
        // Iterates over a copy because FreeSurface erases from live, which would invalidate the
        // iterator. It must run before g is cleared, since FreeSurface goes through g.
        for (sdl::Surface* s : std::set<sdl::Surface*>(state.live)) FreeSurface(s);
        g = nullptr;
    }
    std::unique_ptr<kestel::SDLLibrary> library(const std::string& dir = "/opt/vp") {
        return std::make_unique<kestel::SDLLibrary>(&lookup, nullptr, dir);
    }
};

// Everything else stays zero, so unlike the mouse events no window id is filled in.
inline sdl::Event keyEvent(bool down, int32_t scanCode) {
    sdl::Event e{};
    e.key.type = down ? sdl::kKeyDown : sdl::kKeyUp;
    e.key.keysym.scancode = scanCode;
    return e;
}
// Takes the window id from the state when the event is built, so it needs a live Scope, and a test
// that changes windowId must do so first.
inline sdl::Event buttonEvent(bool down, int32_t x, int32_t y, uint8_t button = 1) {
    sdl::Event e{};
    e.button.type = down ? sdl::kMouseButtonDown : sdl::kMouseButtonUp;
    e.button.windowID = g->windowId;
    e.button.button = button;
    e.button.x = x, e.button.y = y;
    return e;
}
// The relative motion is passed separately and not derived from successive positions.
inline sdl::Event motionEvent(int32_t x, int32_t y, int32_t dx = 0, int32_t dy = 0) {
    sdl::Event e{};
    e.motion.type = sdl::kMouseMotion;
    e.motion.windowID = g->windowId;
    e.motion.x = x, e.motion.y = y, e.motion.xrel = dx, e.motion.yrel = dy;
    return e;
}
// The id is explicit, so a test can address an event to a window other than the fake one.
inline sdl::Event windowEvent(uint8_t sub, uint32_t id) {
    sdl::Event e{};
    e.window.type = sdl::kWindowEvent;
    e.window.event = sub;
    e.window.windowID = id;
    return e;
}

} // namespace fakesdl

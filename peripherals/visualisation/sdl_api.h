// The parts of the SDL2 interface the window layer uses, declared from its published function
// signatures and record layouts (SDL 2.0.4 and later, 64-bit hosts). SDL2 is loaded at run
// time, so nothing here links against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdl {

// These types stay incomplete because only pointers to them cross the interface; their size and
// members are never needed here.
struct Window;
struct Renderer;
struct Texture;
struct RWops;
struct BlitMap;

struct Rect {
    int x, y, w, h;
};

struct Color {
    uint8_t r, g, b, a;
};

struct Palette {
    int ncolors;
    Color* colors;
    uint32_t version;
    int refcount;
};

// For each channel the mask selects its bits in a pixel, the shift gives the position of the
// lowest one, and the loss counts how many of 8 bits are dropped: a 5-bit channel has loss 3, so
// 255 packs as 255 >> 3 = 31.
struct PixelFormat {
    uint32_t format;
    Palette* palette;
    uint8_t BitsPerPixel;
    uint8_t BytesPerPixel;
    uint8_t padding[2];
    uint32_t Rmask, Gmask, Bmask, Amask;
    uint8_t Rloss, Gloss, Bloss, Aloss;
    uint8_t Rshift, Gshift, Bshift, Ashift;
    int refcount;
    PixelFormat* next;
};

struct Surface {
    uint32_t flags;
    PixelFormat* format;
    int w, h;
    // Bytes from one row to the next. Rows may be padded, so step by pitch and not by w times
    // BytesPerPixel.
    int pitch;
    void* pixels;
    void* userdata;
    int locked;
    void* list_blitmap;
    Rect clip_rect;
    BlitMap* map;
    int refcount;
};

struct WindowEvent {
    uint32_t type;
    uint32_t timestamp;
    uint32_t windowID;
    uint8_t event;
    uint8_t padding1, padding2, padding3;
    int32_t data1, data2;
};

struct Keysym {
    int32_t scancode;
    int32_t sym;
    uint16_t mod;
    uint32_t unused;
};

struct KeyboardEvent {
    uint32_t type;
    uint32_t timestamp;
    uint32_t windowID;
    uint8_t state, repeat, padding2, padding3;
    Keysym keysym;
};

struct MouseMotionEvent {
    uint32_t type;
    uint32_t timestamp;
    uint32_t windowID;
    uint32_t which;
    uint32_t state;
    int32_t x, y;
    int32_t xrel, yrel;
};

struct MouseButtonEvent {
    uint32_t type;
    uint32_t timestamp;
    uint32_t windowID;
    uint32_t which;
    uint8_t button, state, clicks, padding1;
    int32_t x, y;
};

// Every record starts with the same type word, so read type first and let it choose the member to
// use.
union Event {
    uint32_t type;
    WindowEvent window;
    KeyboardEvent key;
    MouseMotionEvent motion;
    MouseButtonEvent button;
    // Sets the size of the union, since the largest record above takes only 36 bytes. SDL writes
    // whole events through the pointer it is given, so a smaller union would be overrun.
    uint8_t padding[56];
};
static_assert(sizeof(Event) == 56, "the event record is 56 bytes");
// With 8-byte pointers, pitch ends at 28 and 4 bytes of alignment put pixels at 32.
static_assert(offsetof(Surface, pixels) == 32 && offsetof(Surface, refcount) == 88, "surface layout");
static_assert(offsetof(KeyboardEvent, keysym) == 16, "keyboard event layout");

struct Version {
    uint8_t major, minor, patch;
};

// Large enough for the window-system record of any back end.
struct SysWMinfo {
    // The caller fills this in before SDL_GetWindowWMInfo, which reads it to decide which layout
    // to write.
    Version version;
    uint8_t rest[253];
};

struct AudioSpec;

constexpr uint32_t kInitVideo = 0x20;
constexpr int kWindowPosUndefined = 0x1FFF0000;
constexpr uint32_t kWindowShown = 0x4;
constexpr uint32_t kWindowHidden = 0x8;
constexpr uint32_t kWindowInputFocus = 0x200;
constexpr uint32_t kWindowMouseFocus = 0x400;
constexpr uint32_t kRendererSoftware = 0x1;
constexpr int kTextureAccessStreaming = 1;
constexpr int kPeekEvent = 1;
constexpr uint32_t kFirstEvent = 0;
constexpr uint32_t kLastEvent = 0xFFFF;
constexpr uint32_t kQuit = 0x100;
constexpr uint32_t kWindowEvent = 0x200;
constexpr uint32_t kKeyDown = 0x300;
constexpr uint32_t kKeyUp = 0x301;
constexpr uint32_t kMouseMotion = 0x400;
constexpr uint32_t kMouseButtonDown = 0x401;
constexpr uint32_t kMouseButtonUp = 0x402;
// This and the next value are compared with WindowEvent::event, not with type.
constexpr uint8_t kWindowEventExposed = 3;
constexpr uint8_t kWindowEventClose = 14;
constexpr int kNumScancodes = 512;

} // namespace sdl

// The window layer board components draw through: one host window, images, rectangular
// regions for drawing or acting as keys, text in a built-in 7 x 8 font, presentation of
// only what changed, and the host's input reduced to one small event record. When the
// window system cannot be used the layer is unavailable and every operation does nothing
// and returns its neutral result.
#pragma once

#include <cstdint>

namespace kestel {

class SharedSurface;
class VisRenderRegion;

// A rectangle of a shared surface. Whoever obtained one owns it and gives it back with
// Visualisation::releaseImage; copies share the surface (a reference each).
struct VisPicture {
    SharedSurface* shared = nullptr;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    VisPicture() = default;
    VisPicture(SharedSurface* s, int32_t x_, int32_t y_, int32_t w, int32_t h);
    VisPicture(const VisPicture& other);
    VisPicture& operator=(const VisPicture&) = delete;
    ~VisPicture();
};

struct VisEvent {
    enum Type : int32_t { None = 0, KeyDown = 1, KeyUp = 2, ButtonDown = 3, ButtonUp = 4, Motion = 5, Quit = 6 };
    int32_t type = None;
    int32_t key = 0;  // key number, or a push button's key code
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t x = 0;  // relative to the region, clamped into it
    int32_t y = 0;
    int32_t button = 0;  // 1 left, 2 middle, 3 right
    VisRenderRegion* region = nullptr;
};

// Locked pixels of a region.
struct VisRasterInfo {
    uint8_t* pixels = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t redBits = 0;
    int32_t greenBits = 0;
    int32_t blueBits = 0;
    int32_t redShift = 0;
    int32_t greenShift = 0;
    int32_t blueShift = 0;
    int32_t bytesPerPixel = 0;
    bool redraw = false;  // invalidated since the last lock: draw it whole
    bool reserved = false;
};

class VisRegion {
public:
    virtual ~VisRegion() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void setArea(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

class VisPushButtonRegion : public VisRegion {
public:
    virtual void setNormalImage(const VisPicture* image) = 0;
    virtual void setPressedImage(const VisPicture* image) = 0;
    virtual void setHoverImage(const VisPicture* image) = 0;
    virtual void setKeyCode(int32_t code) = 0;
};

class VisRenderRegion : public VisRegion {
public:
    virtual VisRasterInfo* lock() = 0;
    virtual void unlock() = 0;
    virtual void update(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // The next x in window coordinates.
    virtual int32_t drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) = 0;
    virtual int32_t textWidth(const char* text) = 0;
    virtual void blit(const VisPicture* image, int32_t x, int32_t y) = 0;
    virtual uint32_t mapRGB(uint8_t red, uint8_t green, uint8_t blue) = 0;
    virtual void fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

class Visualisation {
public:
    virtual ~Visualisation() = default;
    virtual void configureWindow(int32_t width, int32_t height, int32_t depth) = 0;
    virtual VisPicture* createImage(uint32_t width, uint32_t height, const uint32_t* pixels) = 0;
    virtual VisPicture* loadImage(const char* fileName) = 0;
    virtual VisPicture* loadImageWithKey(const char* fileName, uint8_t red, uint8_t green, uint8_t blue) = 0;
    virtual VisPicture* createSubImage(const VisPicture* image, int32_t x, int32_t y, int32_t width,
                                       int32_t height) = 0;
    virtual void releaseImage(VisPicture* image) = 0;
    virtual void setBackground(const VisPicture* image, int32_t x, int32_t y) = 0;
    // Regions are owned by the caller and destroyed while the visualisation exists.
    virtual VisRenderRegion* createRenderRegion() = 0;
    virtual VisPushButtonRegion* createPushButtonRegion() = 0;
    // True when an event was taken off the queue, even one of type None.
    virtual bool pollEvent(VisEvent& event) = 0;
    virtual bool lockMouse(VisRegion* region) = 0;
    virtual void unlockMouse() = 0;
    virtual bool quitRequested() = 0;
    virtual bool isAvailable() = 0;
};

// The window title is the template with its first "%cpu%" replaced by the CPU name.
Visualisation* createVisualisation(const char* cpuName, const char* titleTemplate);

} // namespace kestel

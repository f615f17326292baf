// The window layer on SDL2: one window whose surface takes every drawing operation, a
// software renderer and a streaming texture that present the changed rectangle, images on
// shared reference-counted surfaces, render and push-button regions, event filtering and
// routing, and a font atlas per colour pair.
#pragma once

#include "peripherals/visualisation/sdl_library.h"
#include "peripherals/visualisation/visualisation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kestel {

class SDLVisualisation;
class SDLRenderRegion;
class SDLPushButtonRegion;

class SharedSurface {
public:
    // Made through SDLVisualisation::share, which keeps count of the live ones.
    SharedSurface(SDLVisualisation* owner, sdl::Surface* surface) : owner(owner), surface(surface) {}
    void addReference() { ++references; }
    // The last release frees the surface and this holder.
    void release();

    SDLVisualisation* owner;
    int32_t references = 1;
    sdl::Surface* surface;
};

struct VisFont {
    const SDLLibrary* library = nullptr;
    sdl::Surface* atlas = nullptr;
    uint16_t advance = 6;
    uint16_t glyphWidth = 7;
    uint16_t glyphHeight = 8;
};

// Key numbers by SDL scan code; rebuilt by every visualisation's construction.
extern int32_t scanCodeToKey[sdl::kNumScancodes];

// The rectangle (window coordinates), visibility and owner both kinds of region keep.
struct SDLRegionArea {
    SDLVisualisation* owner;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    bool contains(int32_t px, int32_t py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    // Each stores its value and has the owner realise the window (an area change only when shown).
    void setVisible(bool v);
    void setArea(int32_t x, int32_t y, int32_t width, int32_t height);
};

class SDLRenderRegion : public VisRenderRegion {
public:
    explicit SDLRenderRegion(SDLVisualisation* owner) : area_{owner} {}
    ~SDLRenderRegion() override;

    void setVisible(bool visible) override { area_.setVisible(visible); }
    void setArea(int32_t x, int32_t y, int32_t width, int32_t height) override { area_.setArea(x, y, width, height); }
    VisRasterInfo* lock() override;
    void unlock() override;
    void update(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) override;
    int32_t textWidth(const char* text) override;
    void blit(const VisPicture* image, int32_t x, int32_t y) override;
    uint32_t mapRGB(uint8_t red, uint8_t green, uint8_t blue) override;
    void fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height) override;

    const SDLRegionArea& area() const { return area_; }

private:
    friend class SDLVisualisation;
    SDLRegionArea area_;
    bool redraw_ = false;
    bool locked_ = false;
    VisRasterInfo info_{};
};

class SDLPushButtonRegion : public VisPushButtonRegion {
public:
    explicit SDLPushButtonRegion(SDLVisualisation* owner) : area_{owner} {}
    ~SDLPushButtonRegion() override;

    void setVisible(bool visible) override { area_.setVisible(visible); }
    void setArea(int32_t x, int32_t y, int32_t width, int32_t height) override { area_.setArea(x, y, width, height); }
    void setNormalImage(const VisPicture* image) override { setImage(0, image); }
    void setHoverImage(const VisPicture* image) override { setImage(1, image); }
    void setPressedImage(const VisPicture* image) override { setImage(2, image); }
    void setKeyCode(int32_t code) override { keyCode_ = code; }

    const SDLRegionArea& area() const { return area_; }
    int32_t keyCode() const { return keyCode_; }
    int32_t state() const { return state_; }
    // A new state is stored and drawn.
    void setState(int32_t state);

private:
    friend class SDLVisualisation;
    void setImage(int index, const VisPicture* image);
    void draw();

    SDLRegionArea area_;
    int32_t keyCode_ = 0;
    VisPicture* images_[3] = {};  // normal, hover, pressed
    int32_t state_ = 0;
};

class SDLVisualisation : public Visualisation {
public:
    explicit SDLVisualisation(const char* title);
    // The layer over a given function table (tests build one from fakes).
    SDLVisualisation(const char* title, std::unique_ptr<SDLLibrary> library);
    ~SDLVisualisation() override;

    void configureWindow(int32_t width, int32_t height, int32_t depth) override;
    VisPicture* createImage(uint32_t width, uint32_t height, const uint32_t* pixels) override;
    VisPicture* loadImage(const char* fileName) override;
    VisPicture* loadImageWithKey(const char* fileName, uint8_t red, uint8_t green, uint8_t blue) override;
    VisPicture* createSubImage(const VisPicture* image, int32_t x, int32_t y, int32_t width, int32_t height) override;
    void releaseImage(VisPicture* image) override { delete image; }
    void setBackground(const VisPicture* image, int32_t x, int32_t y) override;
    VisRenderRegion* createRenderRegion() override;
    VisPushButtonRegion* createPushButtonRegion() override;
    bool pollEvent(VisEvent& event) override;
    bool lockMouse(VisRegion* region) override;
    void unlockMouse() override;
    bool quitRequested() override { return quit_; }
    bool isAvailable() override { return available_; }

    // ---- used by the regions and images
    const SDLLibrary& library() const { return *library_; }
    sdl::Surface* surface() const { return surface_; }
    void realiseWindow();
    void markDirty(int32_t x, int32_t y, int32_t w, int32_t h);
    void restoreBackground(int32_t x, int32_t y, int32_t w, int32_t h);
    void presentDirty();
    bool lockSurface();
    void unlockSurface();
    const VisRasterInfo& rasterInfo() const { return rasterInfo_; }
    // Copies the image's rectangle (cut to w x h) to window (x, y).
    void blitImage(const VisPicture& image, int32_t w, int32_t h, int32_t x, int32_t y);
    int32_t drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y);
    bool hasFont() const { return fontCache_ != nullptr && !fontCache_->empty(); }
    // A holder of one reference to the surface (none: an empty image).
    SharedSurface* share(sdl::Surface* surface);
    void forgetSurface(SharedSurface* shared) { liveSurfaces_.erase(shared); }
    void forgetRegion(SDLRenderRegion* region);
    void forgetRegion(SDLPushButtonRegion* region);

    // What tests look at.
    bool dirty() const { return dirty_; }
    struct DirtyRect {
        int32_t left, top, right, bottom;
    };
    DirtyRect dirtyRect() const { return {dirtyLeft_, dirtyTop_, dirtyRight_, dirtyBottom_}; }
    std::size_t renderRegionCount() const { return renderRegions_.size(); }
    std::size_t buttonRegionCount() const { return buttonRegions_.size(); }
    const std::string& title() const { return title_; }

private:
    bool createWindowObjects(const char* title, int32_t width, int32_t height, bool shown);
    void destroyWindowObjects();
    VisPicture* loadFile(const std::string& path);
    void routeMouseEvent(VisEvent& event, const sdl::Event& e);
    const VisFont* font(uint32_t foreground, uint32_t background);
    bool ownsEvent(const sdl::Event& e);

    std::unique_ptr<SDLLibrary> library_;
    std::vector<SDLRenderRegion*> renderRegions_;
    std::vector<SDLPushButtonRegion*> buttonRegions_;
    VisPicture* background_ = nullptr;
    int32_t backgroundX_ = 0, backgroundY_ = 0;
    VisRegion* mouseHolder_ = nullptr;
    bool holderIsButton_ = false;
    VisRegion* pressedRegion_ = nullptr;
    SDLPushButtonRegion* hoverButton_ = nullptr;
    bool lastHitIsButton_ = false;
    bool sdlInitialised_ = false;
    bool available_ = false;
    bool quit_ = false;
    bool dirty_ = true;
    int32_t dirtyLeft_ = 0, dirtyTop_ = 0, dirtyRight_ = 640, dirtyBottom_ = 20;
    bool configurationPending_ = true;
    int32_t width_ = 640, height_ = 20, depth_ = 32;
    using FontKey = std::tuple<uint32_t, uint32_t, bool>;
    std::unique_ptr<std::map<FontKey, VisFont>> fontCache_;
    sdl::Window* window_ = nullptr;
    sdl::Renderer* renderer_ = nullptr;
    sdl::Texture* texture_ = nullptr;
    sdl::Surface* surface_ = nullptr;
    bool surfaceLocked_ = false;
    VisRasterInfo rasterInfo_{};
    std::string title_;
    std::set<SharedSurface*> liveSurfaces_;
};

// The title template with its first "%cpu%" replaced.
std::string visualisationTitle(const char* cpuName, const char* titleTemplate);

} // namespace kestel

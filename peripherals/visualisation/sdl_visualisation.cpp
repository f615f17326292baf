/*
 * Opens one SDL window, draws pictures, text and regions into its surface in memory, and turns SDL
 * events into VisEvent records. Drawing changes only the surface; markDirty gathers the changed
 * area into one rectangle, and pollEvent presents that rectangle before it reads the next event.
 * configureWindow must run before there is a visible window, because the constructor opens only a
 * hidden one to test the host. Regions and shared surfaces keep a raw pointer back to the
 * visualisation, whose destructor clears it, so clients may delete theirs in either order.
 */
#include "peripherals/visualisation/sdl_visualisation.h"

#include "peripherals/visualisation/vis_font.h"

#include <algorithm>
#include <csignal>
#if defined(VP_ASAN)
#include <dlfcn.h>
#include <link.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kestel {

// Indexed by scan code, holds the key number. It is one table for the whole process, and each
// SDLVisualisation constructor fills it again.
int32_t scanCodeToKey[sdl::kNumScancodes];

namespace {

struct KeyRow {
    int32_t scanCode;
    int32_t key;
};

// Scan code, key number; the list ends at the row whose key number is 130.
constexpr KeyRow kKeys[] = {
    {41, 1},   {58, 2},   {59, 3},   {60, 4},   {61, 5},   {62, 6},   {63, 7},   {64, 8},   {65, 9},   {66, 10},
    {67, 11},  {68, 12},  {69, 13},  {154, 14}, {71, 15},  {72, 16},  {104, 17}, {105, 18}, {106, 19}, {53, 20},
    {30, 21},  {31, 22},  {32, 23},  {33, 24},  {34, 25},  {35, 26},  {36, 27},  {37, 28},  {38, 29},  {39, 30},
    {45, 31},  {46, 32},  {42, 33},  {43, 34},  {20, 35},  {26, 36},  {8, 37},   {21, 38},  {23, 39},  {28, 40},
    {24, 41},  {12, 42},  {18, 43},  {19, 44},  {47, 45},  {48, 46},  {49, 47},  {224, 48}, {4, 49},   {22, 50},
    {7, 51},   {9, 52},   {10, 53},  {11, 54},  {13, 55},  {14, 56},  {15, 57},  {51, 58},  {52, 59},  {40, 60},
    {225, 61}, {29, 62},  {27, 63},  {6, 64},   {25, 65},  {5, 66},   {17, 67},  {16, 68},  {54, 69},  {55, 70},
    {56, 71},  {229, 72}, {57, 73},  {226, 74}, {44, 75},  {230, 76}, {228, 77}, {73, 78},  {74, 79},  {75, 80},
    {76, 81},  {77, 82},  {78, 83},  {82, 84},  {80, 85},  {81, 86},  {79, 87},  {83, 88},  {84, 89},  {85, 90},
    {50, 91},  {95, 92},  {96, 93},  {97, 94},  {86, 95},  {92, 96},  {93, 97},  {94, 98},  {87, 99},  {89, 100},
    {90, 101}, {91, 102}, {88, 103}, {98, 104}, {99, 105}, {118, 106}, {0, 130},
};

// Clears the table first, so a scan code without a row yields key 0. The row {41, 1}, for example,
// sets entry 41 to 1.
void rebuildScanCodeTable() {
    std::fill(std::begin(scanCodeToKey), std::end(scanCodeToKey), 0);
    for (const KeyRow& row : kKeys) {
        // Stops before the store; otherwise the closing row would write 130 into entry 0.
        if (row.key == 130) break;
        scanCodeToKey[row.scanCode] = row.key;
    }
}

void ignoreSignal(int) {}

// A desktop to open a window on: an X or Wayland display, or a video driver asked for by name.
// Without one SDL would fall back to an off-screen driver and draw a window nobody sees.
bool hostHasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as absent.
        if (v != nullptr && *v != 0) return true;
    }
    return false;
}

// SDL installs its own SIGINT/SIGTERM handlers only where the default is in place; a no-op
// handler during its initialisation keeps Ctrl+C with the program.
struct SignalGuard {
    struct sigaction previous[2];
    bool wasDefault[2] = {};
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    SignalGuard() {
        for (int i = 0; i < 2; ++i) {
            struct sigaction noop {};
            noop.sa_handler = ignoreSignal;
            sigemptyset(&noop.sa_mask);
            sigaction(kSignals[i], &noop, &previous[i]);
            // With SA_SIGINFO set the handler is kept in sa_sigaction, so comparing sa_handler
            // with SIG_DFL means something only when that flag is clear.
            wasDefault[i] = previous[i].sa_handler == SIG_DFL && (previous[i].sa_flags & SA_SIGINFO) == 0;
            // A handler the program had installed itself goes back at once; the no-op stays only
            // where the default was.
            if (!wasDefault[i]) sigaction(kSignals[i], &previous[i], nullptr);
        }
    }
    // Restores just the signals still on the no-op. The others were put back in the constructor.
    ~SignalGuard() {
        for (int i = 0; i < 2; ++i)
            if (wasDefault[i]) sigaction(kSignals[i], &previous[i], nullptr);
    }
};

sdl::Rect rect(int32_t x, int32_t y, int32_t w, int32_t h) { return {x, y, w, h}; }

int32_t clampTo(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }

} // namespace

// ---- images ---------------------------------------------------------------------------------

VisPicture::VisPicture(SharedSurface* s, int32_t x_, int32_t y_, int32_t w, int32_t h)
    : shared(s), x(x_), y(y_), width(w), height(h) {}

// A copy shares the pixels and counts its own reference. The constructor above counts none, so
// whoever calls it must hand over a reference it already holds.
VisPicture::VisPicture(const VisPicture& other)
    : shared(other.shared), x(other.x), y(other.y), width(other.width), height(other.height) {
    if (shared != nullptr) shared->addReference();
}

VisPicture::~VisPicture() {
    if (shared != nullptr) shared->release();
}

// Drops one reference; the last one frees the surface and deletes this record, so the caller must
// not touch it afterwards.
void SharedSurface::release() {
    if (--references > 0) return;
    // The owner is null once the visualisation is destroyed. Its destructor has dealt with the
    // surface by then, and only the record is left to delete.
    if (owner != nullptr) {
        if (surface != nullptr && owner->isAvailable() && owner->library().SDL_FreeSurface != nullptr)
            owner->library().SDL_FreeSurface(surface);
        owner->forgetSurface(this);
    }
    delete this;
}

// Registers the record in liveSurfaces_, which is how the destructor finds surfaces of pictures
// the client still holds. A null surface is allowed and makes an empty picture that blitImage
// skips.
SharedSurface* SDLVisualisation::share(sdl::Surface* surface) {
    auto* s = new SharedSurface(this, surface);
    liveSurfaces_.insert(s);
    return s;
}

// Replaces the first "%cpu%" only; 5 is the length of that marker. "Board %cpu%" with the name
// "X1" gives "Board X1". A null template or name counts as an empty string.
std::string visualisationTitle(const char* cpuName, const char* titleTemplate) {
    std::string title = titleTemplate != nullptr ? titleTemplate : "";
    const std::size_t at = title.find("%cpu%");
    if (at != std::string::npos) title.replace(at, 5, cpuName != nullptr ? cpuName : "");
    return title;
}

// In the address-sanitized build the libraries SDL loaded for the window (the host's display,
// graphics and session-bus libraries) stay loaded until the process ends: the leak checker names
// the library a leak comes from only while it is loaded, and the sanitized run's suppression file
// names those libraries. Elsewhere nothing is done.
static void keepHostLibrariesLoaded() {
#if defined(VP_ASAN)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD loads nothing new: it finds a library that is already loaded, and
            // RTLD_NODELETE then pins it. The main program is listed with an empty name and is
            // skipped.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // A non-zero result would end the walk over the libraries early.
            return 0;
        },
        nullptr);
#endif
}

// The caller owns the result. The temporary title lives until the constructor returns, which is
// long enough because the constructor copies it into title_.
Visualisation* createVisualisation(const char* cpuName, const char* titleTemplate) {
    return new SDLVisualisation(visualisationTitle(cpuName, titleTemplate).c_str());
}

// ---- construction ---------------------------------------------------------------------------

SDLVisualisation::SDLVisualisation(const char* title) : SDLVisualisation(title, nullptr) {}

// Decides once whether a window can be shown: available_ becomes true only if SDL starts and a
// hidden 1 by 1 window can be built with all its parts. Without that the object still works, but
// its drawing calls do nothing.
SDLVisualisation::SDLVisualisation(const char* title, std::unique_ptr<SDLLibrary> library) {
    rebuildScanCodeTable();
    // A given table is used as it is; the host's SDL is loaded only when there is a desktop to
    // show the window on.
    const bool display = library != nullptr || hostHasDisplay();
    if (library)
        library_ = std::move(library);
    else if (display)
        library_ = std::make_unique<SDLLibrary>();
    else
        library_ = std::make_unique<SDLLibrary>(SDLLibrary::NothingLoaded{});
    {
        // The inner block ends the guard's life right after SDL's start and the test window, so
        // the default signal actions are back before the constructor goes on.
        SignalGuard guard;
        if (display) library_->checkSDLFunctions();
        if (display && library_->SDL_Init != nullptr && library_->SDL_Init(sdl::kInitVideo) == 0) {
            sdlInitialised_ = true;
            available_ = createWindowObjects(title, 1, 1, false);
            // Needed after a failure too, since createWindowObjects leaves behind whatever it had
            // made before the failing step.
            destroyWindowObjects();
        }
    }
    // Stays null without a window, which font() takes to mean that no text can be drawn.
    if (available_) fontCache_ = std::make_unique<std::map<FontKey, VisFont>>();
    title_ = title != nullptr ? title : "";
}

SDLVisualisation::~SDLVisualisation() {
    const SDLLibrary& sdl = *library_;
    if (mouseHolder_ != nullptr && available_) {
        if (sdl.SDL_SetRelativeMouseMode) sdl.SDL_SetRelativeMouseMode(0);
        if (sdl.SDL_ShowCursor) sdl.SDL_ShowCursor(1);
    }
    // Must go while library_ and liveSurfaces_ are intact: it may drop the last reference, and
    // release() then calls back into this object.
    delete background_;
    background_ = nullptr;
    if (fontCache_) {
        // The glyph atlases are not in liveSurfaces_, so they are freed here.
        for (auto& [key, f] : *fontCache_)
            if (f.atlas != nullptr && sdl.SDL_FreeSurface) sdl.SDL_FreeSurface(f.atlas);
        fontCache_.reset();
    }
    // Regions and images the client still holds no longer reach this object; their surfaces go now.
    for (SDLRenderRegion* r : renderRegions_) r->area_.owner = nullptr;
    for (SDLPushButtonRegion* b : buttonRegions_) b->area_.owner = nullptr;
    for (SharedSurface* s : liveSurfaces_) {
        if (s->surface != nullptr && available_ && sdl.SDL_FreeSurface) sdl.SDL_FreeSurface(s->surface);
        s->surface = nullptr;
        // With the owner cleared, a later release() by the client makes no SDL call and only
        // deletes the record.
        s->owner = nullptr;
    }
    liveSurfaces_.clear();
    renderRegions_.clear();
    buttonRegions_.clear();
    // The window objects go before SDL_Quit, and library_ goes last because the function pointers
    // used here live in it.
    destroyWindowObjects();
    // SDL is shut down whenever it was started, even when the test window failed.
    if (sdlInitialised_ && sdl.SDL_Quit) sdl.SDL_Quit();
    available_ = false;
    library_.reset();
}

// Builds window, renderer, texture and window surface in that order, each depending on an earlier
// one. On failure it prints SDL's error and returns false, leaving the earlier handles set for
// destroyWindowObjects to release.
bool SDLVisualisation::createWindowObjects(const char* title, int32_t width, int32_t height, bool shown) {
    const SDLLibrary& sdl = *library_;
    auto fail = [&](const char* format) {
        std::fprintf(stderr, format, sdl.error());
        return false;
    };
    const uint32_t flags = shown ? (sdl::kWindowShown | sdl::kWindowInputFocus) : sdl::kWindowHidden;
    window_ = sdl.SDL_CreateWindow ? sdl.SDL_CreateWindow(title, sdl::kWindowPosUndefined, sdl::kWindowPosUndefined,
                                                          width, height, flags)
                                   : nullptr;
    if (window_ == nullptr) return fail("Window could not be created! SDL Error: %s\n");
    renderer_ = sdl.SDL_CreateRenderer ? sdl.SDL_CreateRenderer(window_, -1, sdl::kRendererSoftware) : nullptr;
    if (renderer_ == nullptr) return fail("Renderer could not be created! SDL Error: %s\n");
    // The texture takes the window's pixel format, so presentDirty can upload the surface's bytes
    // as they are.
    const uint32_t format = sdl.SDL_GetWindowPixelFormat ? sdl.SDL_GetWindowPixelFormat(window_) : 0;
    texture_ = sdl.SDL_CreateTexture
                   ? sdl.SDL_CreateTexture(renderer_, format, sdl::kTextureAccessStreaming, width, height)
                   : nullptr;
    if (texture_ == nullptr) return fail("Texture could not be created! SDL Error: %s\n");
    surface_ = sdl.SDL_GetWindowSurface ? sdl.SDL_GetWindowSurface(window_) : nullptr;
    if (surface_ == nullptr) return fail("Window surface could not be returned! SDL Error: %s\n");
    // A null rectangle means the whole surface, so a new window starts out cleared.
    if (sdl.SDL_FillRect) sdl.SDL_FillRect(surface_, nullptr, 0);
    keepHostLibrariesLoaded();
    return true;
}

// May be called at any time and repeatedly, since the handles are null after the first call. The
// texture goes before its renderer and the renderer before its window.
void SDLVisualisation::destroyWindowObjects() {
    const SDLLibrary& sdl = *library_;
    // The unlock needs surface_, which disappears together with the window.
    if (surfaceLocked_) unlockSurface();
    if (texture_ != nullptr && sdl.SDL_DestroyTexture) sdl.SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr && sdl.SDL_DestroyRenderer) sdl.SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr && sdl.SDL_DestroyWindow) sdl.SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    surface_ = nullptr;  // the window's own
}

// Replaces the window by one of the new size. The size is stored even without a display, and the
// pending flag makes realiseWindow finish the setup.
void SDLVisualisation::configureWindow(int32_t width, int32_t height, int32_t depth) {
    width_ = width;
    height_ = height;
    depth_ = depth;
    configurationPending_ = true;
    if (!available_) return;
    destroyWindowObjects();
    if (createWindowObjects(title_.c_str(), width, height, true)) realiseWindow();
}

// Completes a configureWindow once, then returns early until the next one, so the other methods
// can call it freely. The new surface is blank, so the background is painted again and the render
// regions are told to redraw.
void SDLVisualisation::realiseWindow() {
    if (!configurationPending_ || !available_) return;
    rasterInfo_.width = width_;
    rasterInfo_.height = height_;
    // The window-system record would carry a native icon; this host's windows take none.
    if (window_ != nullptr && library_->SDL_GetWindowWMInfo) {
        sdl::SysWMinfo info{};
        // SDL reads the version from the record to know its layout, so it has to be filled in
        // before the call.
        info.version = {2, 0, 4};
        library_->SDL_GetWindowWMInfo(window_, &info);
    }
    // Drops the rectangle that belonged to the previous window; restoreBackground below marks a
    // new one.
    dirty_ = false;
    if (background_ != nullptr)
        restoreBackground(backgroundX_, backgroundY_, background_->width, background_->height);
    // The flag reaches the client through the region's next lock(), which reports it once and
    // clears it.
    for (SDLRenderRegion* r : renderRegions_) r->redraw_ = true;
    configurationPending_ = false;
}

// ---- images ---------------------------------------------------------------------------------

VisPicture* SDLVisualisation::createImage(uint32_t width, uint32_t height, const uint32_t* pixels) {
    // Makes a picture with the window surface's colour masks, so pixel values are those of the
    // window's format. Without a window the result is null; if only SDL's surface creation fails,
    // it is an empty picture of size 0 by 0.
    if (!available_ || surface_ == nullptr) return nullptr;
    const SDLLibrary& sdl = *library_;
    const sdl::PixelFormat* f = surface_->format;
    sdl::Surface* s = sdl.SDL_CreateRGBSurface
                          ? sdl.SDL_CreateRGBSurface(0, static_cast<int>(width), static_cast<int>(height), 32,
                                                     f->Rmask, f->Gmask, f->Bmask, f->Amask)
                          : nullptr;
    if (s == nullptr) return new VisPicture(share(nullptr), 0, 0, 0, 0);
    if (pixels != nullptr && sdl.SDL_FillRect)
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const sdl::Rect r = rect(static_cast<int>(x), static_cast<int>(y), 1, 1);
                // Filling one pixel at a time leaves row padding to SDL. The source rows are
                // packed: with width 4, pixel x 1, y 2 is element 9. The 64-bit product keeps the
                // index from wrapping.
                sdl.SDL_FillRect(s, &r, pixels[uint64_t(y) * width + x]);
            }
    return new VisPicture(share(s), 0, 0, s->w, s->h);
}

// Returns null if the file can't be opened or read as a bitmap. If the conversion fails, the
// surface as loaded is used instead.
VisPicture* SDLVisualisation::loadFile(const std::string& path) {
    const SDLLibrary& sdl = *library_;
    if (!sdl.SDL_RWFromFile || !sdl.SDL_LoadBMP_RW) return nullptr;
    sdl::RWops* stream = sdl.SDL_RWFromFile(path.c_str(), "rb");
    // The 1 makes SDL close the stream, whether or not the load succeeds.
    sdl::Surface* loaded = stream != nullptr ? sdl.SDL_LoadBMP_RW(stream, 1) : nullptr;
    if (loaded == nullptr) return nullptr;
    sdl::Surface* copy = sdl.SDL_ConvertSurface ? sdl.SDL_ConvertSurface(loaded, loaded->format, 0) : nullptr;
    if (copy != nullptr) {
        if (sdl.SDL_FreeSurface) sdl.SDL_FreeSurface(loaded);
        loaded = copy;
    }
    return new VisPicture(share(loaded), 0, 0, loaded->w, loaded->h);
}

// Without a window the result is an empty picture, not null; null means an empty name or a file
// that failed to load.
VisPicture* SDLVisualisation::loadImage(const char* fileName) {
    if (!available_) return new VisPicture(share(nullptr), 0, 0, 0, 0);
    const std::string name = fileName != nullptr ? fileName : "";
    if (name.empty()) return nullptr;
    // A relative name is tried in the program's directory first and then as given, which means
    // relative to the current directory.
    if (name[0] != '/' && !library_->programDirectory().empty())
        if (VisPicture* p = loadFile(library_->programDirectory() + "/" + name)) return p;
    return loadFile(name);
}

// Unlike loadImage this returns null without a window, since there is no surface to set the key
// on, and it releases the empty picture itself.
VisPicture* SDLVisualisation::loadImageWithKey(const char* fileName, uint8_t red, uint8_t green, uint8_t blue) {
    VisPicture* p = loadImage(fileName);
    if (p == nullptr) return nullptr;
    if (p->shared == nullptr || p->shared->surface == nullptr) {
        releaseImage(p);
        return nullptr;
    }
    if (available_ && library_->SDL_SetColorKey && library_->SDL_MapRGB) {
        sdl::Surface* s = p->shared->surface;
        // The key belongs to the shared surface, so sub-images made from this picture have the
        // same transparent colour. It is mapped with the surface's own format, which may differ
        // from the window's.
        library_->SDL_SetColorKey(s, 1, library_->SDL_MapRGB(s->format, red, green, blue));
    }
    return p;
}

// Copies no pixels. Offsets add up, so a part at x 5 of a part at x 10 starts at x 15 of the
// surface. The area is not checked against the picture, and the caller must release the result.
VisPicture* SDLVisualisation::createSubImage(const VisPicture* image, int32_t x, int32_t y, int32_t width,
                                             int32_t height) {
    if (image == nullptr) return nullptr;
    // The constructor below takes over a reference without counting it, so it is added here.
    if (image->shared != nullptr) image->shared->addReference();
    return new VisPicture(image->shared, image->x + x, image->y + y, width, height);
}

void SDLVisualisation::setBackground(const VisPicture* image, int32_t x, int32_t y) {
    delete background_;
    // Keeps a copy that shares the surface, so the client may release its own picture straight
    // away.
    background_ = image != nullptr ? new VisPicture(*image) : nullptr;
    backgroundX_ = x;
    backgroundY_ = y;
    // A pending window paints the background as part of realiseWindow; otherwise the whole window
    // is repainted here.
    if (configurationPending_) realiseWindow();
    else restoreBackground(0, 0, width_, height_);
}

// Copies part of a picture to window coordinates, with SDL clipping to both surfaces. It marks
// nothing dirty, so the caller must do that for the change to be shown.
void SDLVisualisation::blitImage(const VisPicture& image, int32_t w, int32_t h, int32_t x, int32_t y) {
    if (!available_ || surface_ == nullptr || image.shared == nullptr || image.shared->surface == nullptr ||
        !library_->SDL_UpperBlit)
        return;
    const sdl::Rect from = rect(image.x, image.y, w, h);
    sdl::Rect to = rect(x, y, w, h);
    library_->SDL_UpperBlit(image.shared->surface, &from, surface_, &to);
}

// Repaints a window area from the background and marks it dirty. Without a background no pixel
// changes, but the area is still marked.
void SDLVisualisation::restoreBackground(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (background_ != nullptr) {
        // Turns window coordinates into picture coordinates: with the background placed at x 20,
        // window x 50 is picture x 30.
        VisPicture* part = createSubImage(background_, x - backgroundX_, y - backgroundY_, w, h);
        blitImage(*part, w, h, x, y);
        releaseImage(part);
    }
    markDirty(x, y, w, h);
}

// ---- regions --------------------------------------------------------------------------------

VisRenderRegion* SDLVisualisation::createRenderRegion() {
    // The caller owns the region; the list only refers to it, and the region's destructor takes it
    // out again. List order matters, because the first region containing the mouse position gets
    // the event.
    auto* r = new SDLRenderRegion(this);
    renderRegions_.push_back(r);
    return r;
}

VisPushButtonRegion* SDLVisualisation::createPushButtonRegion() {
    auto* r = new SDLPushButtonRegion(this);
    buttonRegions_.push_back(r);
    return r;
}

// Clears every pointer here that may refer to the region. One left behind would send a later mouse
// event to a deleted object.
void SDLVisualisation::forgetRegion(SDLRenderRegion* region) {
    std::erase(renderRegions_, region);
    if (mouseHolder_ == region) mouseHolder_ = nullptr;
    if (pressedRegion_ == region) pressedRegion_ = nullptr;
}

void SDLVisualisation::forgetRegion(SDLPushButtonRegion* region) {
    std::erase(buttonRegions_, region);
    if (mouseHolder_ == region) mouseHolder_ = nullptr;
    if (pressedRegion_ == region) pressedRegion_ = nullptr;
    // Only buttons have a hover state, so only this overload has to clear it.
    if (hoverButton_ == region) hoverButton_ = nullptr;
}

// ---- dirty rectangle and presentation -------------------------------------------------------

void SDLVisualisation::markDirty(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Keeps one bounding rectangle in window coordinates, with right and bottom exclusive. In a
    // window 100 wide, x 90 with width 20 becomes 90 to 100. Empty areas are ignored.
    if (w <= 0 || h <= 0 || !available_) return;
    const int32_t left = clampTo(x, 0, width_), right = clampTo(x + w, 0, width_);
    const int32_t top = clampTo(y, 0, height_), bottom = clampTo(y + h, 0, height_);
    if (!dirty_) {
        // After a presentation the old bounds are stale, so the first new area replaces them
        // instead of being merged.
        dirtyLeft_ = left, dirtyRight_ = right, dirtyTop_ = top, dirtyBottom_ = bottom;
    } else {
        dirtyLeft_ = std::min(dirtyLeft_, left);
        dirtyTop_ = std::min(dirtyTop_, top);
        dirtyRight_ = std::max(dirtyRight_, right);
        dirtyBottom_ = std::max(dirtyBottom_, bottom);
    }
    dirty_ = true;
}

// Uploads the whole surface, but copies only the dirty rectangle to the renderer. The bounds stay
// set afterwards, and ownsEvent relies on that when the window is exposed.
void SDLVisualisation::presentDirty() {
    realiseWindow();
    if (!available_ || !dirty_ || texture_ == nullptr || renderer_ == nullptr || surface_ == nullptr) return;
    const SDLLibrary& sdl = *library_;
    if (sdl.SDL_UpdateTexture) sdl.SDL_UpdateTexture(texture_, nullptr, surface_->pixels, surface_->pitch);
    const sdl::Rect r = rect(dirtyLeft_, dirtyTop_, dirtyRight_ - dirtyLeft_, dirtyBottom_ - dirtyTop_);
    if (sdl.SDL_RenderCopy) sdl.SDL_RenderCopy(renderer_, texture_, &r, &r);
    if (sdl.SDL_RenderPresent) sdl.SDL_RenderPresent(renderer_);
    dirty_ = false;
}

// ---- events ---------------------------------------------------------------------------------

bool SDLVisualisation::ownsEvent(const sdl::Event& e) {
    // Judges an event by window id where it tests one, and otherwise by the focus the window has
    // now. Key events and kQuit take the default branch, so they count only with input focus.
    const SDLLibrary& sdl = *library_;
    const uint32_t flags = window_ != nullptr && sdl.SDL_GetWindowFlags ? sdl.SDL_GetWindowFlags(window_) : 0;
    const uint32_t id = window_ != nullptr && sdl.SDL_GetWindowID ? sdl.SDL_GetWindowID(window_) : 0;
    switch (e.type) {
    case sdl::kWindowEvent:
        // Only a close request is compared with this window's id; the other window events are
        // accepted without that test.
        if (e.window.event == sdl::kWindowEventClose) return e.window.windowID == id;
        if (e.window.event == sdl::kWindowEventExposed) dirty_ = true;  // present the last rectangle again
        return true;
    case sdl::kMouseMotion: return e.motion.windowID == id;
    case sdl::kMouseButtonDown:
    case sdl::kMouseButtonUp: return (flags & sdl::kWindowMouseFocus) != 0;
    default: return (flags & sdl::kWindowInputFocus) != 0;
    }
}

// Takes at most one event off the queue. True means one was removed, even if it left nothing for
// the client in event, so a caller can loop until false to empty the queue.
bool SDLVisualisation::pollEvent(VisEvent& event) {
    event = VisEvent{};
    if (!available_) return false;
    const SDLLibrary& sdl = *library_;
    // Presenting here means that drawing becomes visible at the next poll, even if no event is
    // waiting.
    presentDirty();
    if (!sdl.SDL_PumpEvents || !sdl.SDL_PeepEvents || !sdl.SDL_PollEvent) return false;
    sdl.SDL_PumpEvents();
    sdl::Event e{};
    // Peeking leaves the event in the queue while ownsEvent looks at it; SDL_PollEvent below
    // removes it.
    const int n = sdl.SDL_PeepEvents(&e, 1, sdl::kPeekEvent, sdl::kFirstEvent, sdl::kLastEvent);
    if (n == 0) return false;
    if (n < 0) {
        std::fprintf(stderr, "Error reading the event queue: %s\n", sdl.error());
        return false;
    }
    const bool mine = ownsEvent(e);
    if (sdl.SDL_PollEvent(&e) == 0) return false;
    // Another window's event, or one that came without focus, is taken off and dropped, so it
    // never holds back the events behind it.
    if (!mine) return true;
    switch (e.type) {
    case sdl::kQuit:
        quit_ = true;
        event.type = VisEvent::Quit;
        break;
    case sdl::kWindowEvent:
        if (e.window.event == sdl::kWindowEventClose) {
            quit_ = true;
            event.type = VisEvent::Quit;
        }
        break;
    case sdl::kKeyDown:
    case sdl::kKeyUp: {
        const int32_t code = e.key.keysym.scancode;
        // Scan code 0 is SDL's unknown key and is dropped silently.
        if (code == 0) break;
        // Keeps the index into scanCodeToKey within the table.
        if (code < 0 || code >= sdl::kNumScancodes) {
            std::fprintf(stderr, "Warning! Undefined scan symbol: '%d'. Event will be discarded!\n", code);
            break;
        }
        event.type = e.type == sdl::kKeyDown ? VisEvent::KeyDown : VisEvent::KeyUp;
        event.key = scanCodeToKey[code];
        break;
    }
    case sdl::kMouseMotion:
        event.type = VisEvent::Motion;
        routeMouseEvent(event, e);
        break;
    case sdl::kMouseButtonDown:
        event.type = VisEvent::ButtonDown;
        routeMouseEvent(event, e);
        break;
    case sdl::kMouseButtonUp:
        event.type = VisEvent::ButtonUp;
        routeMouseEvent(event, e);
        break;
    default: break;
    }
    return true;
}

// Finds the region for a mouse event and fills in event. A press captures its region: motion and
// the release go there even if the pointer has left it. Otherwise the order is a button holding
// the mouse, a button under the pointer, a render region holding the mouse, then a render region
// under the pointer.
void SDLVisualisation::routeMouseEvent(VisEvent& event, const sdl::Event& e) {
    const bool press = e.type == sdl::kMouseButtonDown;
    const bool release = e.type == sdl::kMouseButtonUp;
    const int32_t px = e.type == sdl::kMouseMotion ? e.motion.x : e.button.x;
    const int32_t py = e.type == sdl::kMouseMotion ? e.motion.y : e.button.y;
    VisRegion* region = nullptr;
    if (press || pressedRegion_ == nullptr) {
        // holderIsButton_ keeps its value after unlockMouse, so it counts only together with a
        // non-null mouseHolder_.
        if (mouseHolder_ != nullptr && holderIsButton_) {
            region = mouseHolder_;
        } else {
            for (SDLPushButtonRegion* b : buttonRegions_)
                if (b->area().contains(px, py)) {
                    region = b;
                    break;
                }
        }
        lastHitIsButton_ = region != nullptr;
        if (region == nullptr) {
            region = mouseHolder_;
            if (region == nullptr)
                for (SDLRenderRegion* r : renderRegions_)
                    if (r->area().contains(px, py)) {
                        region = r;
                        break;
                    }
        }
        // A press outside all regions stores null, so later motion is searched for afresh.
        if (press) pressedRegion_ = region;
    } else {
        region = pressedRegion_;
    }
    // Cleared only after region was taken from it, so the release itself still reaches the pressed
    // region.
    if (release) pressedRegion_ = nullptr;
    // The pointer has moved on to something else, so the button it was over returns to state 0.
    if (hoverButton_ != nullptr && hoverButton_ != region) {
        hoverButton_->setState(0);
        hoverButton_ = nullptr;
    }
    if (region == nullptr) {
        event.type = VisEvent::None;
        return;
    }
    if (auto* button = dynamic_cast<SDLPushButtonRegion*>(region)) {
        // Motion over a button is not reported to the client; it only switches the button to state
        // 1 when the pointer arrives.
        if (!press && !release) {
            event.type = VisEvent::None;
            if (button != hoverButton_) {
                button->setState(1);
                hoverButton_ = button;
            }
            return;
        }
        // A button acts as a key: press and release become KeyDown and KeyUp with its key code,
        // and the mouse button number is not passed on.
        event.key = button->keyCode();
        event.type = press ? VisEvent::KeyDown : VisEvent::KeyUp;
        button->setState(press ? 2 : 1);
        return;
    }
    // Whatever is not a button is taken to be an SDLRenderRegion, so lockMouse must be given one
    // of these two types.
    auto* r = static_cast<SDLRenderRegion*>(region);
    event.region = r;
    // Coordinates are relative to the region and held inside it. With region x 10 and width 100,
    // px 150 gives 99 and px 5 gives 0. Applying max last gives 0 for a region of width 0, not -1.
    event.x = std::max(std::min(px - r->area().x, r->area().width - 1), 0);
    event.y = std::max(std::min(py - r->area().y, r->area().height - 1), 0);
    if (!press && !release) {
        // The movement comes from SDL unclamped, so it still tells the client about motion when
        // the position is stuck at an edge.
        event.dx = e.motion.xrel;
        event.dy = e.motion.yrel;
    } else {
        event.button = e.button.button;
    }
}

// Sends mouse events to one region until unlockMouse, with the cursor hidden and SDL in relative
// mode. The holder is recorded even without a window. The result tells whether it is a button; a
// null region gives false.
bool SDLVisualisation::lockMouse(VisRegion* region) {
    if (available_) {
        if (library_->SDL_ShowCursor) library_->SDL_ShowCursor(0);
        if (library_->SDL_SetRelativeMouseMode) library_->SDL_SetRelativeMouseMode(1);
    }
    mouseHolder_ = region;
    holderIsButton_ = dynamic_cast<SDLPushButtonRegion*>(region) != nullptr;
    return holderIsButton_;
}

void SDLVisualisation::unlockMouse() {
    if (available_) {
        if (library_->SDL_SetRelativeMouseMode) library_->SDL_SetRelativeMouseMode(0);
        if (library_->SDL_ShowCursor) library_->SDL_ShowCursor(1);
    }
    mouseHolder_ = nullptr;
}

// ---- surface locking ------------------------------------------------------------------------

bool SDLVisualisation::lockSurface() {
    // Finishes a pending window first, so that rasterInfo_ has the current size. Success must be
    // matched by unlockSurface; on failure the surface is not left locked.
    realiseWindow();
    if (!available_ || surface_ == nullptr || !library_->SDL_LockSurface) return false;
    if (library_->SDL_LockSurface(surface_) != 0) return false;
    // Read again on every lock, because SDL vouches for the pixel pointer only while the surface
    // is locked.
    rasterInfo_.pitch = surface_->pitch;
    rasterInfo_.pixels = static_cast<uint8_t*>(surface_->pixels);
    const sdl::PixelFormat* f = surface_->format;
    if (f->palette == nullptr) {
        // SDL stores how many of 8 bits a channel loses: a loss of 3 means 5 bits.
        rasterInfo_.redBits = 8 - f->Rloss;
        rasterInfo_.greenBits = 8 - f->Gloss;
        rasterInfo_.blueBits = 8 - f->Bloss;
        rasterInfo_.redShift = f->Rshift;
        rasterInfo_.greenShift = f->Gshift;
        rasterInfo_.blueShift = f->Bshift;
        rasterInfo_.bytesPerPixel = f->BytesPerPixel;
    } else if (f->BitsPerPixel < 8) {
        // Below 8 bits per pixel several pixels share a byte and can't be addressed one by one, so
        // the lock is undone and refused.
        if (library_->SDL_UnlockSurface) library_->SDL_UnlockSurface(surface_);
        return false;
    }
    surfaceLocked_ = true;
    return true;
}

void SDLVisualisation::unlockSurface() {
    if (surfaceLocked_ && available_ && surface_ != nullptr && library_->SDL_UnlockSurface)
        library_->SDL_UnlockSurface(surface_);
    surfaceLocked_ = false;
}

// ---- text -----------------------------------------------------------------------------------

const VisFont* SDLVisualisation::font(uint32_t foreground, uint32_t background) {
    // Returns the glyph atlas for a colour pair, drawing it on first use. Later calls with the
    // same colours find it in the cache. The pointer stays good as the cache grows, since std::map
    // does not move its elements.
    if (!fontCache_ || surface_ == nullptr) return nullptr;
    const FontKey key{foreground, background, false};
    auto it = fontCache_->find(key);
    if (it != fontCache_->end()) return &it->second;
    const SDLLibrary& sdl = *library_;
    if (!sdl.SDL_CreateRGBSurface || !sdl.SDL_FillRect) return nullptr;
    const sdl::PixelFormat* f = surface_->format;
    VisFont font;
    font.library = library_.get();
    // Room for 4 glyphs of 7 pixels across and 24 rows of 8 pixels: 28 by 192, or 96 glyphs.
    font.atlas = sdl.SDL_CreateRGBSurface(0, 4 * 7, 24 * 8, 32, f->Rmask, f->Gmask, f->Bmask, f->Amask);
    if (font.atlas == nullptr) return nullptr;
    for (int i = 0; i < kGlyphCount; ++i)
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 7; ++column) {
                // Bit 6 of a glyph row is the leftmost column and bit 0 the rightmost.
                const bool on = (kGlyphs[i][row] >> (6 - column)) & 1;
                const sdl::Rect r = rect((i % 4) * 7 + column, (i / 4) * 8 + row, 1, 1);
                sdl.SDL_FillRect(font.atlas, &r, on ? foreground : background);
            }
    return &fontCache_->emplace(key, font).first->second;
}

// Draws at window coordinates and returns the x position after the text, or x unchanged if nothing
// can be drawn. Positions are held in 16 bits and wrap beyond that. Nothing is marked dirty, so
// the client must follow up with update().
int32_t SDLVisualisation::drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) {
    uint16_t cx = static_cast<uint16_t>(x);
    const uint16_t cy = static_cast<uint16_t>(y);
    const VisFont* f = available_ ? font(foreground, background) : nullptr;
    if (f == nullptr || text == nullptr) return x;
    for (const char* p = text; *p != 0; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Other characters, the space included, only move the position on; what was under them
        // stays visible.
        if (c >= 33 && c <= 126 && library_->SDL_UpperBlit) {
            // 'A' is 65, so i is 33: column 1, row 8 of the atlas, which is the cell at x 7, y 64.
            const int i = c - 32;
            const sdl::Rect from = rect((i % 4) * 7, (i / 4) * 8, f->glyphWidth, f->glyphHeight);
            sdl::Rect to = rect(cx, cy + 1, f->glyphWidth, f->glyphHeight);
            library_->SDL_UpperBlit(f->atlas, &from, surface_, &to);
        }
        cx = static_cast<uint16_t>(cx + f->advance);
    }
    return cx;
}

// ---- render region --------------------------------------------------------------------------

SDLRenderRegion::~SDLRenderRegion() {
    // A null owner means the visualisation went first, and there is nothing left to unlock or
    // unregister.
    if (area_.owner == nullptr) return;
    if (locked_) unlock();
    area_.owner->forgetRegion(this);
}

void SDLRegionArea::setVisible(bool v) {
    visible = v;
    if (owner) owner->realiseWindow();
}

void SDLRegionArea::setArea(int32_t left, int32_t top, int32_t w, int32_t h) {
    x = left, y = top, width = w, height = h;
    if (visible && owner) owner->realiseWindow();
}

// Locks the window surface and returns a view of this region's part of it, or null. After a
// success, unlock() must follow. The result points into this object and is overwritten by the next
// lock().
VisRasterInfo* SDLRenderRegion::lock() {
    if (area_.owner == nullptr || !area_.owner->lockSurface()) return nullptr;
    info_ = area_.owner->rasterInfo();
    const int64_t windowWidth = info_.width, windowHeight = info_.height;
    const SDLRegionArea& a = area_;
    // The unsigned comparisons also reject a negative origin: x -1 becomes 4294967295, which is
    // beyond any window width. A region must therefore start inside the window, while its right
    // and bottom may stick out.
    if (int64_t(a.x) + a.width < 0 || int64_t(a.y) + a.height < 0 || uint32_t(windowWidth) < uint32_t(a.x) ||
        uint32_t(windowHeight) < uint32_t(a.y)) {
        info_.width = info_.height = 0;
        info_.redraw = false;
        redraw_ = locked_ = false;
        // lockSurface succeeded above, so the surface has to be released before returning null.
        area_.owner->unlockSurface();
        return nullptr;
    }
    // Moves the pointer to the region's top left pixel. The pitch stays that of the window, so
    // rows must be stepped by pitch and not by the region's width.
    info_.pixels += int64_t(a.x) * info_.bytesPerPixel + int64_t(a.y) * info_.pitch;
    // Cuts off what lies outside the window: x 600 with width 100 in a window 640 wide leaves 40.
    info_.width = int64_t(a.x) + a.width > windowWidth ? static_cast<int32_t>(windowWidth - a.x) : a.width;
    info_.height = int64_t(a.y) + a.height > windowHeight ? static_cast<int32_t>(windowHeight - a.y) : a.height;
    info_.redraw = redraw_;
    redraw_ = false;
    locked_ = true;
    return &info_;
}

void SDLRenderRegion::unlock() {
    if (locked_ && area_.owner) area_.owner->unlockSurface();
    locked_ = false;
}

// Marks part of the region for presentation, given in region coordinates and clipped to the
// region. In a region 100 wide, x 90 with width 20 marks 90 to 100. If nothing is left, markDirty
// ignores the call.
void SDLRenderRegion::update(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (area_.owner == nullptr) return;
    const int32_t left = std::max(x, 0), top = std::max(y, 0);
    const int32_t right = std::min(x + width, area_.width), bottom = std::min(y + height, area_.height);
    area_.owner->markDirty(area_.x + left, area_.y + top, right - left, bottom - top);
}

// Takes region coordinates but returns a window coordinate, with area_.x included, also when the
// visualisation is gone.
int32_t SDLRenderRegion::drawText(uint32_t foreground, uint32_t background, const char* text, int32_t x, int32_t y) {
    if (area_.owner == nullptr) return area_.x + x;
    return area_.owner->drawText(foreground, background, text, area_.x + x, area_.y + y);
}

// Counts 6 pixels for every byte, printable or not, so "abc" gives 18. This agrees with drawText
// only while the font's advance is 6.
int32_t SDLRenderRegion::textWidth(const char* text) {
    if (area_.owner == nullptr || !area_.owner->hasFont() || text == nullptr) return 0;
    return static_cast<int32_t>(6 * std::strlen(text));
}

void SDLRenderRegion::blit(const VisPicture* image, int32_t x, int32_t y) {
    if (area_.owner == nullptr || image == nullptr || x > area_.width || y > area_.height) return;
    // Cuts the picture at the region's right edge: in a region 100 wide, a picture 50 wide at x 80
    // keeps 20. The bottom edge is treated the same way.
    const int32_t w = x + image->width > area_.width ? area_.width - x : image->width;
    const int32_t h = y + image->height > area_.height ? area_.height - y : image->height;
    if (w <= 0 || h <= 0) return;
    area_.owner->blitImage(*image, w, h, area_.x + x, area_.y + y);
    area_.owner->markDirty(area_.x + x, area_.y + y, w, h);
}

// The value is valid for the current window surface's format only. It is 0 when there is no
// surface to map for.
uint32_t SDLRenderRegion::mapRGB(uint8_t red, uint8_t green, uint8_t blue) {
    if (area_.owner == nullptr || !area_.owner->isAvailable() || area_.owner->surface() == nullptr ||
        !area_.owner->library().SDL_MapRGB)
        return 0;
    return area_.owner->library().SDL_MapRGB(area_.owner->surface()->format, red, green, blue);
}

// Fills straight on the window surface without clipping to the region or marking it dirty, so
// update() must follow. Position and size are narrowed to 16 bits and have to fit that range.
void SDLRenderRegion::fillRect(uint32_t colour, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (area_.owner == nullptr || !area_.owner->isAvailable() || area_.owner->surface() == nullptr ||
        !area_.owner->library().SDL_FillRect)
        return;
    const sdl::Rect r = rect(static_cast<int16_t>(area_.x + x), static_cast<int16_t>(area_.y + y),
                             static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    area_.owner->library().SDL_FillRect(area_.owner->surface(), &r, colour);
}

// ---- push-button region ---------------------------------------------------------------------

SDLPushButtonRegion::~SDLPushButtonRegion() {
    // These are the button's own copies, made in setImage; deleting them drops their references
    // but leaves the client's pictures alone.
    for (VisPicture*& image : images_) {
        delete image;
        image = nullptr;
    }
    if (area_.owner != nullptr) area_.owner->forgetRegion(this);
}

// The index is a button state and must lie within images_. The copy shares its surface with the
// client's picture, and the button is redrawn only if it is visible and in that state.
void SDLPushButtonRegion::setImage(int index, const VisPicture* image) {
    delete images_[index];
    images_[index] = image != nullptr ? new VisPicture(*image) : nullptr;
    if (area_.visible && state_ == index) draw();
}

// routeMouseEvent uses 0 for idle, 1 for pointer over the button and 2 for pressed. An unchanged
// state returns early, which saves a redraw.
void SDLPushButtonRegion::setState(int32_t state) {
    if (state == state_) return;
    state_ = state;
    draw();
}

void SDLPushButtonRegion::draw() {
    if (area_.owner == nullptr) return;
    if (const VisPicture* image = images_[state_]) {
        area_.owner->blitImage(*image, image->width, image->height, area_.x, area_.y);
        area_.owner->markDirty(area_.x, area_.y, image->width, image->height);
    } else {
        // A state without a picture shows the window background, which also wipes the picture of
        // the previous state.
        area_.owner->restoreBackground(area_.x, area_.y, area_.width, area_.height);
    }
}

} // namespace kestel

// The window layer over a fake SDL: the loader's messages, the unavailable layer, event
// filtering and routing, the scan-code table, the dirty rectangle, lock clipping, the font and
// shared images.
#include "peripherals/visualisation/sdl_visualisation.h"

#include "visualisation_fake_sdl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace kestel;
using fakesdl::Scope;

namespace {

// Standard error held for one step.
struct CapturedStderr {
    // GoogleTest allows one stderr capture at a time, and only text() ends it. Each object
    // therefore needs exactly one text() call before the next CapturedStderr is built; a second
    // start while one is open aborts the program.
    CapturedStderr() { testing::internal::CaptureStderr(); }
    std::string text() { return testing::internal::GetCapturedStderr(); }
};

// A configured 640 x 782 window over the fake.
struct Window {
    // The layer calls into the fake even from its destructor, so the Scope must be declared before
    // the Window and outlive it. Configuring here also leaves the window dirty, which is why the
    // tests that check the dirty rectangle drain once first.
    explicit Window(Scope& scope) : vis("DIVU core", scope.library()) { vis.configureWindow(640, 782, 24); }
    // Takes every queued event, keeping what each gave.
    std::vector<VisEvent> drain() {
        std::vector<VisEvent> out;
        // One VisEvent serves all calls, since pollEvent rewrites it each time. Even with an empty
        // queue the loop makes one call, and that call presents a dirty rectangle, so tests also
        // use drain() to flush drawing. Consumed events that mean nothing are kept as None
        // entries.
        VisEvent e;
        while (vis.pollEvent(e)) out.push_back(e);
        return out;
    }
    SDLVisualisation vis;
};

// The order is part of the expectation: the test below builds its text by walking this table.
// SDL_GetWindowWMInfo is left out because its absence gives only the "Could not resolve" line and
// no check line.
const char* const kCheckedFunctions[] = {
    "SDL_Init", "SDL_Quit", "SDL_GetError", "SDL_RWFromFile", "SDL_CreateWindow", "SDL_CreateRenderer",
    "SDL_CreateTexture", "SDL_GetWindowID", "SDL_GetWindowFlags", "SDL_HideWindow", "SDL_CreateTextureFromSurface",
    "SDL_DestroyWindow", "SDL_DestroyRenderer", "SDL_DestroyTexture", "SDL_SetRelativeMouseMode", "SDL_RenderCopy",
    "SDL_UpdateTexture", "SDL_RenderPresent", "SDL_GetWindowPixelFormat", "SDL_ConvertSurface",
    "SDL_GetWindowSurface", "SDL_PeepEvents", "SDL_PumpEvents", "SDL_UpperBlit", "SDL_ShowCursor",
    "SDL_CreateRGBSurface", "SDL_CreateRGBSurfaceFrom", "SDL_LoadBMP_RW", "SDL_MapRGB", "SDL_SetColorKey",
    "SDL_FillRect", "SDL_PollEvent", "SDL_LockSurface", "SDL_UnlockSurface", "SDL_FreeSurface", "SDL_OpenAudio",
    "SDL_CloseAudio", "SDL_PauseAudio",
};

} // namespace

// ---- loader ---------------------------------------------------------------------------------

TEST(SDLLoader, MissingLibraryPrintsTheLoadErrorsAndEveryCheckLineAndTheLayerIsInert) {
    CapturedStderr err;
    SDLVisualisation vis("DIVU", std::make_unique<SDLLibrary>("libvp-no-such-sdl.so.0"));
    const std::string text = err.text();
    std::string expected;
    for (const char* name : kCheckedFunctions) expected += std::string("##########----- Error loading sdl function ") + name + "()\n";
    // Stops the test before text.size() - expected.size() could wrap around: both are unsigned,
    // and substr would throw on the huge start position.
    ASSERT_GE(text.size(), expected.size());
    // Only the tail is compared exactly. The lines in front carry the system loader's own wording,
    // so for them the test checks just the number of lines and the library name.
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected) << "38 check lines, in the table's order";
    const std::string load = text.substr(0, text.size() - expected.size());
    EXPECT_EQ(std::count(load.begin(), load.end(), '\n'), 3) << "one line per load attempt:\n" << load;
    EXPECT_NE(load.find("libvp-no-such-sdl.so.0"), std::string::npos);

    EXPECT_FALSE(vis.isAvailable());
    VisEvent e;
    // A non-zero type is planted first to prove that a failed poll resets the event to None
    // instead of leaving the caller's old contents in it.
    e.type = 5;
    EXPECT_FALSE(vis.pollEvent(e));
    EXPECT_EQ(e.type, 0);
    // The two image calls differ when the layer is unavailable: loadImage gives a zero-width
    // picture that still has to be released, while createImage gives null.
    VisPicture* empty = vis.loadImage("led_on.bmp");
    ASSERT_NE(empty, nullptr) << "an empty image, not none";
    EXPECT_EQ(empty->width, 0);
    vis.releaseImage(empty);
    EXPECT_EQ(vis.createImage(2, 2, nullptr), nullptr);
    std::unique_ptr<VisRenderRegion> r(vis.createRenderRegion());
    EXPECT_EQ(r->mapRGB(1, 2, 3), 0u);
    EXPECT_EQ(r->lock(), nullptr);
    // drawText returns the x position after the text. Nothing is drawn here, so the advance is
    // zero and the 4 passed in comes back.
    EXPECT_EQ(r->drawText(1, 0, "abc", 4, 5), 4);
    EXPECT_EQ(r->textWidth("abc"), 0);
}

TEST(SDLLoader, UnresolvedFunctionsAreReportedAtLoadAndByTheCheck) {
    struct Case {
        const char* missing;
        std::string expected;
    };
    // Two stages report separately. A symbol that fails to resolve gives the first line; the later
    // check adds a second line only for functions in kCheckedFunctions. SDL_PauseAudio is in that
    // table and gives both, SDL_GetWindowWMInfo gives one.
    const Case cases[] = {
        {"SDL_GetWindowWMInfo", "##########----- Could not resolve symbol 'SDL_GetWindowWMInfo'\n"},
        {"SDL_PauseAudio", "##########----- Could not resolve symbol 'SDL_PauseAudio'\n"
                           "##########----- Error loading sdl function SDL_PauseAudio()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // Each case gets its own Scope, so the function missing in one case is present again in
        // the next.
        Scope scope;
        scope.state.missing = {c.missing};
        CapturedStderr err;
        SDLVisualisation vis("DIVU", scope.library());
        EXPECT_EQ(err.text(), c.expected);
        EXPECT_TRUE(vis.isAvailable()) << "the window works without it";
    }
}

TEST(SDLLoader, RealLibraryLoadsByItsSonameAndResolvesEveryFunction) {
    CapturedStderr err;
    SDLLibrary lib;
    // The capture is ended before the skip can leave the test; left open, it would abort the next
    // test that starts one.
    const std::string text = err.text();
    if (!lib.loaded()) GTEST_SKIP() << "the SDL2 runtime is not installed: " << text;
    EXPECT_EQ(text, "");
    EXPECT_NE(lib.SDL_Init, nullptr);
    EXPECT_NE(lib.SDL_PauseAudio, nullptr);
    EXPECT_FALSE(lib.programDirectory().empty());
    SDLLibrary second;  // a second load and unload leave the first one's functions usable
    // Loading the same shared library twice in one process yields the same mapping, so both
    // objects must hold the same address for a function.
    EXPECT_EQ(second.SDL_GetError, lib.SDL_GetError);
}

// ---- construction, title, availability ------------------------------------------------------

TEST(SDLVisualisation, TitleReplacesOnlyTheFirstCpuMarker) {
    // The replacement text comes first and the title with the marker second. A title without the
    // marker comes back unchanged.
    EXPECT_EQ(visualisationTitle("core0", "DIVU %cpu%"), "DIVU core0");
    EXPECT_EQ(visualisationTitle("a", "%cpu%-%cpu%"), "a-%cpu%");
    EXPECT_EQ(visualisationTitle("a", "plain"), "plain");
}

TEST(SDLVisualisation, FailingInitialisationLeavesTheLayerUnavailableWithoutAMessage) {
    Scope scope;
    scope.state.initFails = true;
    CapturedStderr err;
    {
        SDLVisualisation vis("DIVU", scope.library());
        EXPECT_FALSE(vis.isAvailable());
        vis.configureWindow(640, 782, 24);
        // Configuring an unavailable layer is a quiet no-op: it does not even attempt a window, so
        // callers need not check isAvailable() first.
        EXPECT_EQ(scope.state.windowsCreated, 0);
    }
    // Read after the inner block, so that anything the destructor printed would be caught too.
    EXPECT_EQ(err.text(), "");
    // SDL_Quit is paired with a successful SDL_Init; since the initialisation failed, the
    // destructor must not call it.
    EXPECT_EQ(scope.state.quits, 0);
}

TEST(SDLVisualisation, TestWindowIsMadeAndDestroyedAtConstructionThenTheShownOneAtConfigure) {
    Scope scope;
    {
        SDLVisualisation vis("DIVU", scope.library());
        EXPECT_TRUE(vis.isAvailable());
        EXPECT_EQ(scope.state.windowsCreated, 1);
        EXPECT_EQ(scope.state.windowsDestroyed, 1);
        vis.configureWindow(640, 782, 24);
        EXPECT_EQ(scope.state.windowsCreated, 2);
        ASSERT_NE(scope.state.window, nullptr);
        EXPECT_EQ(scope.state.window->w, 640);
    }
    // Checked after the block because the shown window is destroyed, and SDL_Quit called, by the
    // layer's destructor. The counts are then two windows made, two destroyed and one quit.
    EXPECT_EQ(scope.state.windowsDestroyed, 2);
    EXPECT_EQ(scope.state.quits, 1);
}

// ---- events ---------------------------------------------------------------------------------

TEST(SDLVisualisationEvents, EventsWithoutFocusAreDroppedSoTheQueueNeverStalls) {
    Scope scope;
    Window w(scope);
    std::unique_ptr<VisRenderRegion> region(w.vis.createRenderRegion());
    region->setArea(0, 0, 640, 782);
    scope.state.windowFlags = 0;  // neither input nor mouse focus
    // The close event names window 99, whereas the layer's own window answers to id 7, as the
    // second half of this test shows. It must be ignored for its id as well as for the missing
    // focus.
    scope.state.queue = {fakesdl::keyEvent(true, 41), sdl::Event{.type = sdl::kQuit},
                         fakesdl::buttonEvent(true, 5, 5), fakesdl::windowEvent(sdl::kWindowEventClose, 99),
                         fakesdl::motionEvent(3, 4)};
    std::vector<VisEvent> got = w.drain();
    // A dropped event must still make pollEvent return true with type None. If it returned false,
    // drain() would stop at the first one and the rest would stay queued.
    ASSERT_EQ(got.size(), 5u) << "each event is taken off the queue";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].type, VisEvent::None) << i;
    EXPECT_EQ(got[4].type, VisEvent::Motion) << "motion needs only the window id";
    EXPECT_FALSE(w.vis.quitRequested()) << "another window's close and an unfocused quit do not end the run";
    EXPECT_TRUE(scope.state.queue.empty());

    // With both focus flags set the same key now passes, and a close carrying id 7 both yields a
    // Quit event and makes quitRequested() stay true for later callers.
    scope.state.windowFlags = sdl::kWindowInputFocus | sdl::kWindowMouseFocus;
    scope.state.queue = {fakesdl::keyEvent(true, 41), fakesdl::windowEvent(sdl::kWindowEventClose, 7)};
    got = w.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, VisEvent::KeyDown);
    EXPECT_EQ(got[1].type, VisEvent::Quit);
    EXPECT_TRUE(w.vis.quitRequested());
}

TEST(SDLVisualisationEvents, ScanCodesBecomeKeyNumbers) {
    Scope scope;
    Window w(scope);
    struct Case {
        int32_t scanCode;
        int32_t type;
        int32_t key;
        bool warns;
    };
    // The cases cover three outcomes. Mapped codes give their key number, for example 41 gives 1.
    // Code 70 has no key number, yet still arrives as KeyDown with key 0. Codes 0 and 600 are
    // consumed as None, and only 600 prints the warning.
    const Case cases[] = {
        {41, VisEvent::KeyDown, 1, false},  {53, VisEvent::KeyDown, 20, false}, {39, VisEvent::KeyDown, 30, false},
        {70, VisEvent::KeyDown, 0, false},  {0, VisEvent::None, 0, false},      {600, VisEvent::None, 0, true},
        {118, VisEvent::KeyDown, 106, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanCode);
        scope.state.queue = {fakesdl::keyEvent(true, c.scanCode)};
        CapturedStderr err;
        std::vector<VisEvent> got = w.drain();
        // Taken before the ASSERT below, which can leave the test: the capture must be closed by
        // then.
        const std::string text = err.text();
        ASSERT_EQ(got.size(), 1u) << "consumed";
        EXPECT_EQ(got[0].type, c.type);
        EXPECT_EQ(got[0].key, c.key);
        EXPECT_EQ(text, c.warns ? "Warning! Undefined scan symbol: '600'. Event will be discarded!\n" : "");
    }
    // Releases go through the same table as presses; code 20 gives key 35 with type KeyUp.
    scope.state.queue = {fakesdl::keyEvent(false, 20)};
    std::vector<VisEvent> up = w.drain();
    EXPECT_EQ(up.at(0).type, VisEvent::KeyUp);
    EXPECT_EQ(up.at(0).key, 35) << "Q";

    // Together the four checks prove a one-to-one numbering. The count of mapped entries equals
    // the count of distinct keys, so no two codes share a key; 106 distinct integers between 1 and
    // 106 leave no gap.
    std::set<int32_t> keys;
    int mapped = 0;
    for (int32_t k : scanCodeToKey)
        if (k != 0) ++mapped, keys.insert(k);
    EXPECT_EQ(mapped, 106);
    EXPECT_EQ(keys.size(), 106u);
    EXPECT_EQ(*keys.begin(), 1);
    EXPECT_EQ(*keys.rbegin(), 106);
}

TEST(SDLVisualisationEvents, QueueReadErrorIsReported) {
    Scope scope;
    Window w(scope);
    scope.state.peekFails = true;
    CapturedStderr err;
    VisEvent e;
    // An error has to end the polling loop just as an empty queue does; returning true would keep
    // a caller's while loop spinning on the same failure.
    EXPECT_FALSE(w.vis.pollEvent(e));
    EXPECT_EQ(err.text(), "Error reading the event queue: fake error\n");
}

TEST(SDLVisualisationEvents, RenderRegionCapturesTheMouseFromPressToRelease) {
    Scope scope;
    Window w(scope);
    std::unique_ptr<VisRenderRegion> panel(w.vis.createRenderRegion());
    std::unique_ptr<VisRenderRegion> lcd(w.vis.createRenderRegion());
    panel->setArea(0, 0, 640, 522);
    // The LCD covers columns 160 to 479 and rows 522 to 781, directly below the panel. Region
    // coordinates are window coordinates minus this corner: a press at (170, 530) arrives as (10,
    // 8).
    lcd->setArea(160, 522, 320, 260);
    struct Step {
        sdl::Event event;
        int32_t type;
        VisRenderRegion* region;
        int32_t x, y, button, dx;
    };
    // From press to release the LCD receives everything, and positions outside it are clamped to
    // its edge pixels. Motion at (5, 5) would be (-155, -517) and becomes (0, 0); the release at
    // (700, 900) would be (540, 378) and becomes (319, 259). Once released, motion at (20, 30)
    // goes to the panel again. Button 3 captures just as button 1 does.
    const Step steps[] = {
        {fakesdl::motionEvent(10, 20, 2, 0), VisEvent::Motion, panel.get(), 10, 20, 0, 2},
        {fakesdl::buttonEvent(true, 170, 530), VisEvent::ButtonDown, lcd.get(), 10, 8, 1, 0},
        {fakesdl::motionEvent(5, 5), VisEvent::Motion, lcd.get(), 0, 0, 0, 0},
        {fakesdl::buttonEvent(false, 5, 5), VisEvent::ButtonUp, lcd.get(), 0, 0, 1, 0},
        {fakesdl::buttonEvent(true, 200, 600, 3), VisEvent::ButtonDown, lcd.get(), 40, 78, 3, 0},
        {fakesdl::buttonEvent(false, 700, 900, 3), VisEvent::ButtonUp, lcd.get(), 319, 259, 3, 0},
        {fakesdl::motionEvent(20, 30), VisEvent::Motion, panel.get(), 20, 30, 0, 0},
    };
    for (const Step& s : steps) {
        scope.state.queue = {s.event};
        std::vector<VisEvent> got = w.drain();
        ASSERT_EQ(got.size(), 1u);
        SCOPED_TRACE(testing::Message() << "event at " << s.event.button.x << "," << s.event.button.y);
        EXPECT_EQ(got[0].type, s.type);
        EXPECT_EQ(got[0].region, s.region);
        EXPECT_EQ(got[0].x, s.x);
        EXPECT_EQ(got[0].y, s.y);
        EXPECT_EQ(got[0].button, s.button);
        EXPECT_EQ(got[0].dx, s.dx);
    }
}

TEST(SDLVisualisationEvents, PushButtonHoversPressesAndReleasesWithItsKeyCode) {
    Scope scope;
    Window w(scope);
    // Each image is filled with one distinct value, so a single pixel read from the window tells
    // which of the three is on show.
    uint32_t normal[4] = {1, 1, 1, 1}, hover[4] = {2, 2, 2, 2}, pushed[4] = {3, 3, 3, 3};
    VisPicture* images[3] = {w.vis.createImage(2, 2, normal), w.vis.createImage(2, 2, hover),
                             w.vis.createImage(2, 2, pushed)};
    std::unique_ptr<VisPushButtonRegion> button(w.vis.createPushButtonRegion());
    button->setArea(100, 100, 2, 2);
    button->setVisible(true);
    button->setNormalImage(images[0]);
    button->setHoverImage(images[1]);
    button->setPressedImage(images[2]);
    button->setKeyCode(7);
    for (VisPicture* p : images) w.vis.releaseImage(p);  // the button keeps its own copies
    // state() belongs to the concrete SDL class. In the steps below it is 0 for normal, 1 for
    // hover and 2 for pressed.
    auto* b = static_cast<SDLPushButtonRegion*>(button.get());
    struct Step {
        sdl::Event event;
        int32_t type;
        int32_t key;
        int32_t state;
        uint32_t shown;  // the pixel at the button
    };
    // Motion over the button is swallowed as None. Once pressed, the button stays pressed while
    // the pointer is elsewhere, and the release at (300, 300) still sends KeyUp, so a key can
    // never stick down. That release falls back to hover although the pointer is outside; only the
    // next motion restores normal.
    const Step steps[] = {
        {fakesdl::motionEvent(100, 100), VisEvent::None, 0, 1, 2},
        {fakesdl::buttonEvent(true, 101, 101), VisEvent::KeyDown, 7, 2, 3},
        {fakesdl::motionEvent(300, 300), VisEvent::None, 0, 2, 3},
        {fakesdl::buttonEvent(false, 300, 300), VisEvent::KeyUp, 7, 1, 2},
        {fakesdl::motionEvent(310, 300), VisEvent::None, 0, 0, 1},
    };
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        scope.state.queue = {s.event};
        std::vector<VisEvent> got = w.drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, s.type);
        EXPECT_EQ(got[0].key, s.key);
        EXPECT_EQ(b->state(), s.state);
        EXPECT_EQ(fakesdl::pixel(scope.state.window, 100, 100), s.shown);
    }
}

TEST(SDLVisualisationEvents, DestroyedPushButtonLeavesTheRouting) {
    Scope scope;
    Window w(scope);
    auto* button = w.vis.createPushButtonRegion();
    button->setArea(0, 0, 10, 10);
    button->setKeyCode(3);
    EXPECT_EQ(w.vis.buttonRegionCount(), 1u);
    // The layer keeps a list of buttons for routing, so the destructor must take the button out of
    // it; otherwise the next press would be offered to a deleted object.
    delete button;
    EXPECT_EQ(w.vis.buttonRegionCount(), 0u);
    std::unique_ptr<VisRenderRegion> region(w.vis.createRenderRegion());
    region->setArea(0, 0, 640, 782);
    scope.state.queue = {fakesdl::buttonEvent(true, 5, 5)};
    std::vector<VisEvent> got = w.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, VisEvent::ButtonDown) << "the press reaches the region under the old button";
    EXPECT_EQ(got[0].region, region.get());
}

// ---- drawing --------------------------------------------------------------------------------

TEST(SDLVisualisationDrawing, DirtyRectangleGrowsIsClampedAndIsPresentedOnce) {
    Scope scope;
    Window w(scope);
    std::unique_ptr<VisRenderRegion> lcd(w.vis.createRenderRegion());
    lcd->setArea(160, 522, 320, 260);
    w.drain();  // presents what configuring dirtied
    scope.state.renderCopies.clear();
    lcd->update(-10, -10, 20, 20);  // clipped to the region, then moved into the window
    EXPECT_TRUE(w.vis.dirty());
    EXPECT_EQ(w.vis.dirtyRect().left, 160);
    EXPECT_EQ(w.vis.dirtyRect().top, 522);
    // Traced: (-10, -10) with size 20 x 20 covers -10 to 10, and clipping to the region leaves 0
    // to 10. Adding the corner (160, 522) gives 160 to 170 and 522 to 532. Right and bottom are
    // exclusive.
    EXPECT_EQ(w.vis.dirtyRect().right, 170);
    EXPECT_EQ(w.vis.dirtyRect().bottom, 532);
    lcd->update(300, 250, 100, 100);  // grows; the region's bottom passes the window's
    // The second update would reach x = 160 + 400 = 560 but stops at the region's right edge, 480,
    // well inside the 640-wide window. Left and top stay at 160 and 522 because the rectangle is
    // the union of both updates.
    EXPECT_EQ(w.vis.dirtyRect().right, 480);
    EXPECT_EQ(w.vis.dirtyRect().bottom, 782);
    lcd->update(5, 5, 0, 7);  // empty: nothing
    w.drain();
    // Two updates before one drain are merged into a single copy of 480 - 160 = 320 by 782 - 522 =
    // 260 pixels.
    ASSERT_EQ(scope.state.renderCopies.size(), 1u);
    EXPECT_EQ(scope.state.renderCopies[0].x, 160);
    EXPECT_EQ(scope.state.renderCopies[0].w, 320);
    EXPECT_EQ(scope.state.renderCopies[0].h, 260);
    EXPECT_FALSE(w.vis.dirty());
    w.drain();
    EXPECT_EQ(scope.state.renderCopies.size(), 1u) << "nothing new, nothing presented";
    scope.state.queue = {fakesdl::windowEvent(sdl::kWindowEventExposed, 7)};
    w.drain();
    // The extra drain shows that one exposure adds exactly one copy: the total is two after both
    // calls.
    w.drain();
    ASSERT_EQ(scope.state.renderCopies.size(), 2u) << "an exposure presents the last rectangle again";
    EXPECT_EQ(scope.state.renderCopies[1].x, 160);
}

TEST(SDLVisualisationDrawing, BlitIsCutAtTheRegionEdgesAndSkippedPastThem) {
    Scope scope;
    Window w(scope);
    std::unique_ptr<VisRenderRegion> r(w.vis.createRenderRegion());
    r->setArea(10, 10, 20, 20);
    std::vector<uint32_t> red(16, 0xFF0000);
    VisPicture* image = w.vis.createImage(4, 4, red.data());
    w.drain();
    r->blit(image, 18, 18);  // 2 x 2 of it fit
    // Region position (18, 18) is window position (28, 28). The 4 x 4 image would reach column 31,
    // but the region ends before column 30, so (29, 29) is the last pixel drawn.
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 29, 29), 0xFF0000u);
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 30, 30), 0u) << "cut at the region's edge";
    EXPECT_EQ(w.vis.dirtyRect().right, 30);
    w.drain();
    const int blits = scope.state.blits;
    r->blit(image, 20, 0);  // at the region's width: nothing
    r->blit(nullptr, 0, 0);
    EXPECT_EQ(scope.state.blits, blits);
    EXPECT_FALSE(w.vis.dirty());
    w.vis.releaseImage(image);
}

TEST(SDLVisualisationDrawing, LockClipsTheRegionToTheWindowAndReportsRedraw) {
    Scope scope;
    Window w(scope);
    struct Case {
        int32_t x, y, width, height;
        bool locks;
        int32_t w, h;
    };
    // Sizes are what remains up to the window's edge: at (600, 700) that is 640 - 600 = 40 and 782
    // - 700 = 82. A corner exactly at (640, 782) still locks, with an empty 0 x 0 raster, so
    // callers must cope with zero sizes; one column further, 641, is refused.
    const Case cases[] = {
        {0, 0, 640, 782, true, 640, 782},  {600, 700, 100, 100, true, 40, 82}, {-50, 0, 40, 10, false, 0, 0},
        {641, 0, 10, 10, false, 0, 0},     {640, 782, 5, 5, true, 0, 0},       {-10, 0, 20, 10, false, 0, 0},  // a corner left of the window compares as far right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
        std::unique_ptr<VisRenderRegion> r(w.vis.createRenderRegion());
        r->setArea(c.x, c.y, c.width, c.height);
        VisRasterInfo* info = r->lock();
        ASSERT_EQ(info != nullptr, c.locks);
        if (!info) continue;
        EXPECT_EQ(info->width, c.w);
        EXPECT_EQ(info->height, c.h);
        EXPECT_EQ(info->bytesPerPixel, 4);
        EXPECT_EQ(info->redShift, 16);
        // The raster starts at the region's corner, not the window's. With 4 bytes a pixel and
        // rows of 640 pixels, the corner (600, 700) lies 600 * 4 + 700 * 2560 = 1794400 bytes in.
        EXPECT_EQ(info->pixels, static_cast<uint8_t*>(scope.state.window->pixels) + c.x * 4 + c.y * 640 * 4);
        r->unlock();
    }
    std::unique_ptr<VisRenderRegion> r(w.vis.createRenderRegion());
    r->setArea(0, 0, 10, 10);
    r->setVisible(true);
    // This first lock uses up whatever redraw flag the new region carries, so the flag seen after
    // configureWindow can only come from the new window.
    VisRasterInfo* first = r->lock();
    ASSERT_NE(first, nullptr);
    r->unlock();
    w.vis.configureWindow(640, 782, 24);
    VisRasterInfo* again = r->lock();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->redraw) << "a new window invalidates every region";
    r->unlock();
    // redraw is reported by one lock only. A painter that ignores it there will not be told again.
    EXPECT_FALSE(r->lock()->redraw);
    r->unlock();
}

TEST(SDLVisualisationDrawing, TextUsesTheFontAtlasAndAdvancesSixPixels) {
    Scope scope;
    Window w(scope);
    std::unique_ptr<VisRenderRegion> r(w.vis.createRenderRegion());
    r->setArea(100, 200, 300, 50);
    // The order matters: the font is built by the first drawText, and until then widths are zero.
    EXPECT_EQ(r->textWidth("abc"), 0) << "no font built yet";
    const uint32_t fg = r->mapRGB(192, 192, 192), bg = r->mapRGB(0, 0, 1);
    // The result is a window coordinate: region 100 plus text 10, then four bytes of 6 pixels
    // each, 134 in all. The control byte and the space advance like any other character. The cells
    // start at 110, 116, 122 and 128.
    EXPECT_EQ(r->drawText(fg, bg, "I\x01 |", 10, 5), 110 + 4 * 6);
    EXPECT_EQ(r->textWidth("abc"), 18);
    // "I" is drawn one row down: its top bar spans columns 2..4 of the cell.
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 112, 206), fg);
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 110, 206), bg);
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 112, 205), 0u) << "the row above the glyph stays";
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 118, 206), 0u) << "a control byte draws nothing";
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 122, 206), 0u) << "a space draws nothing";
    EXPECT_EQ(fakesdl::pixel(scope.state.window, 131, 206), fg) << "'|' in the fourth cell";
    // Building an atlas costs fill calls, so an unchanged count after a second text in the same
    // two colours shows that the first atlas was reused.
    const int fills = scope.state.fills;
    r->drawText(fg, bg, "again", 0, 0);
    EXPECT_EQ(scope.state.fills, fills) << "one atlas per colour pair";
    EXPECT_FALSE(w.vis.dirty() && w.vis.dirtyRect().top == 200) << "text marks nothing dirty";
}

TEST(SDLVisualisationDrawing, SharedSurfacesCountReferencesAndFreeOnTheLastRelease) {
    Scope scope;
    sdl::Surface* file = fakesdl::makeSurface(3, 2);
    scope.state.files["/opt/vp/led_on.bmp"] = file;
    scope.state.files["absolute.bmp"] = file;
    auto w = std::make_unique<Window>(scope);
    // Counted after the window exists, so the later comparisons see only the surfaces that images
    // add or free.
    const std::size_t before = scope.state.live.size();
    VisPicture* image = w->vis.loadImage("led_on.bmp");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(scope.state.opened.back(), "/opt/vp/led_on.bmp") << "the program's directory first";
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->shared->references, 1);
    EXPECT_EQ(scope.state.live.size(), before + 1) << "the loaded copy replaced the converted one";
    // A sub-image copies no pixels: it keeps its own offset and size and takes a reference on the
    // same surface. The count goes 1, 2 and, with the background, 3; the two releases leave 1, and
    // clearing the background frees it.
    VisPicture* part = w->vis.createSubImage(image, 1, 1, 2, 1);
    EXPECT_EQ(image->shared->references, 2);
    EXPECT_EQ(part->x, 1);
    w->vis.setBackground(image, 0, 0);
    EXPECT_EQ(image->shared->references, 3);
    w->vis.releaseImage(image);
    w->vis.releaseImage(part);
    EXPECT_EQ(scope.state.live.size(), before + 1) << "the background still holds it";
    w->vis.setBackground(nullptr, 0, 0);
    EXPECT_EQ(scope.state.live.size(), before) << "freed with the last reference";

    scope.state.opened.clear();
    EXPECT_EQ(w->vis.loadImage("/nowhere/x.bmp"), nullptr);
    EXPECT_EQ(scope.state.opened, std::vector<std::string>{"/nowhere/x.bmp"}) << "absolute names are tried as given";
    VisPicture* bare = w->vis.loadImage("absolute.bmp");
    ASSERT_NE(bare, nullptr) << "then the bare name";
    EXPECT_EQ(w->vis.loadImageWithKey("missing.bmp", 0, 0, 0), nullptr);

    // An image still held when the window layer goes is released safely afterwards.
    w.reset();
    // The layer is gone, so releaseImage can no longer be called; the picture's own destructor has
    // to drop the last reference.
    delete bare;
    EXPECT_EQ(scope.state.live.size(), 1u) << "only the test's own file surface is left";
}

TEST(SDLVisualisationDrawing, RestoringWithoutABackgroundOnlyMarksTheArea) {
    Scope scope;
    Window w(scope);
    w.drain();
    const int blits = scope.state.blits;
    // The arguments are a position and a size: 7 x 8 at (5, 6) ends before row 6 + 8 = 14. Earlier
    // dirt was drained first, or it would be merged into this rectangle.
    w.vis.restoreBackground(5, 6, 7, 8);
    EXPECT_EQ(scope.state.blits, blits);
    EXPECT_TRUE(w.vis.dirty());
    EXPECT_EQ(w.vis.dirtyRect().left, 5);
    EXPECT_EQ(w.vis.dirtyRect().bottom, 14);
}

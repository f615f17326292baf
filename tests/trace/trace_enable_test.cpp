// What makes a source enabled, what it tells on changes, counters, callbacks,
// watchers and the observable enabled state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace {

struct Hooked : kestel::EventSource<uint32_t> {
    std::vector<std::string> log;
    Hooked() { addEventFieldType("V", "", kestel::FIELD_UNSIGNED, 4); }
    void enabledChanged(bool on) override { log.push_back(on ? "enabled" : "disabled"); }
    void configurationChanged(bool counters, bool callbacks) override {
        log.push_back(std::string("config") + (counters ? " counters" : "") + (callbacks ? " callbacks" : ""));
    }
};

void noop(void*, const Sylt::v1::EventClass*, const void*) {}

TEST(TraceEnable, SourceWithoutListenersRecordsNothing) {
    Hooked src;
    src.fire(1);
    src.fire(2);
    EXPECT_FALSE(src.isEnabled());
    EXPECT_EQ(src.eventCount(), 0u);
    EXPECT_TRUE(src.log.empty());
}

TEST(TraceEnable, CountersEnableAndCount) {
    Hooked src;
    bool mirror = true;
    src.addEnabledMirror(&mirror);
    EXPECT_FALSE(mirror);

    uint64_t c64 = 0;
    uint32_t c32 = 10;
    EXPECT_EQ(src.registerCounter64(&c64), 0u);
    EXPECT_TRUE(src.isEnabled());
    EXPECT_TRUE(mirror);
    EXPECT_EQ(src.registerCounter32(&c32), 0u);
    for (int i = 0; i < 3; ++i) src.fire(i);
    EXPECT_EQ(c64, 3u);
    EXPECT_EQ(c32, 13u);
    EXPECT_EQ(src.eventCount(), 3u);

    uint32_t stranger = 0;
    EXPECT_EQ(src.unregisterCounter32(&stranger), 3u);
    EXPECT_EQ(src.unregisterCounter64(reinterpret_cast<uint64_t*>(&stranger)), 3u);
    EXPECT_EQ(src.unregisterCounter64(&c64), 0u);
    EXPECT_TRUE(src.isEnabled());
    EXPECT_EQ(src.unregisterCounter32(&c32), 0u);
    EXPECT_FALSE(src.isEnabled());
    EXPECT_FALSE(mirror);
    src.fire(9);
    EXPECT_EQ(c32, 13u);

    const std::vector<std::string> want = {"config counters", "enabled", "config counters",
                                           "config counters", "config counters", "disabled"};
    EXPECT_EQ(src.log, want);
}

TEST(TraceEnable, CallbacksEnableUnderTheFiringLockRules) {
    Hooked src;
    kestel::KestelEventClass* c = src.createEventClass(1);
    EXPECT_EQ(c->removeCallback(&noop, nullptr), 3u) << "empty list";
    int calls = 0;
    auto count = [](void* u, const Sylt::v1::EventClass*, const void*) { ++*static_cast<int*>(u); };

    src.setFiringLock(true);
    EXPECT_EQ(c->addCallback(count, &calls), 1u);
    EXPECT_FALSE(src.isEnabled());
    src.setFiringLock(false);

    EXPECT_EQ(c->addCallback(count, &calls), 0u);
    EXPECT_EQ(c->addCallback(count, &calls), 0u) << "the same pair twice is called twice";
    EXPECT_TRUE(src.isEnabled());
    src.fire(1);
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(c->removeCallback(&noop, nullptr), 3u);
    src.setFiringLock(true);
    EXPECT_EQ(c->removeCallback(count, &calls), 1u);
    src.setFiringLock(false);
    EXPECT_EQ(c->removeCallback(count, &calls), 0u);
    EXPECT_TRUE(src.isEnabled());
    EXPECT_EQ(c->removeCallback(count, &calls), 0u);
    EXPECT_FALSE(src.isEnabled());
    EXPECT_EQ(src.log.back(), "disabled");
    EXPECT_EQ(src.log.front(), "config callbacks");
    EXPECT_EQ(c->eventClassQuery(1, 2), 1u);
}

TEST(TraceEnable, CallbacksRunInRegistrationOrderAcrossClasses) {
    Hooked src;
    std::vector<std::string> order;
    struct Tag {
        std::vector<std::string>* out;
        const char* name;
    } t1{&order, "c1a"}, t2{&order, "c1b"}, t3{&order, "c2"};
    auto note = [](void* u, const Sylt::v1::EventClass*, const void*) {
        auto* t = static_cast<Tag*>(u);
        t->out->push_back(t->name);
    };
    kestel::KestelEventClass* c1 = src.createEventClass(1);
    kestel::KestelEventClass* c2 = src.createEventClass(1);
    c2->addCallback(note, &t3);
    c1->addCallback(note, &t1);
    c1->addCallback(note, &t2);
    src.fire(5);
    EXPECT_EQ(order, (std::vector<std::string>{"c1a", "c1b", "c2"}));
}

struct Watcher : kestel::EventCounter {
    std::vector<uint32_t> firedAt;
    kestel::EventSourceBase* src = nullptr;
    uint32_t rearm = 0;
    void reachedZero() override {
        firedAt.push_back(src->eventCount());
        if (rearm) src->addWatcher(this, rearm);
    }
};

TEST(TraceEnable, WatchersFireAtTheNthEvent) {
    Hooked src;
    uint64_t counter = 0;
    src.registerCounter64(&counter);
    src.fire(0); // watchers start from wherever the count is

    Watcher two, five, every3;
    two.src = five.src = every3.src = &src;
    every3.rearm = 3;
    src.addWatcher(&two, 2);
    src.addWatcher(&five, 5);
    src.addWatcher(&every3, 3);
    for (int i = 0; i < 10; ++i) src.fire(i);

    EXPECT_EQ(two.firedAt, (std::vector<uint32_t>{3}));
    EXPECT_EQ(five.firedAt, (std::vector<uint32_t>{6}));
    EXPECT_EQ(every3.firedAt, (std::vector<uint32_t>{4, 7, 10}));
}

TEST(TraceEnable, WatcherAloneEnablesAndMayGoAwayFirst) {
    Hooked src;
    {
        Watcher w;
        w.src = &src;
        src.addWatcher(&w, 1);
        EXPECT_TRUE(src.isEnabled());
        src.fire(1);
        EXPECT_EQ(w.firedAt, (std::vector<uint32_t>{1}));
    } // destroyed while registered
    src.fire(2);
    Watcher later;
    later.src = &src;
    src.addWatcher(&later, 2);
    src.removeWatcher(&later);
    EXPECT_EQ(later.followedSource(), nullptr);
    src.updateEnabled();
    EXPECT_FALSE(src.isEnabled());
}

struct Listener : kestel::ObservableState::Observer {
    std::vector<std::string>* log;
    std::string name;
    kestel::ObservableState* state = nullptr;
    Listener* removeOnChange = nullptr;
    Listener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void stateChanged(uint8_t v) override {
        log->push_back(name + "=" + std::to_string(v));
        if (removeOnChange) state->removeObserver(removeOnChange);
    }
    void stateDestroyed() override { log->push_back(name + " gone"); }
};

TEST(TraceEnable, ObservableStateNotifiesEveryObserverOnChange) {
    std::vector<std::string> log;
    std::vector<Listener> ls;
    ls.reserve(6);
    for (int i = 0; i < 6; ++i) ls.emplace_back(&log, "o" + std::to_string(i));
    {
        kestel::ObservableState s(0);
        for (auto& l : ls) s.addObserver(&l);
        s.setValue(0);
        EXPECT_TRUE(log.empty()) << "same value notifies nobody";

        // o1 removes o4 (in the overflow list) in the middle of a round.
        ls[1].state = &s;
        ls[1].removeOnChange = &ls[4];
        s.setValue(1);
        EXPECT_EQ(log, (std::vector<std::string>{"o0=1", "o1=1", "o2=1", "o3=1", "o5=1"}));
        EXPECT_EQ(s.observerCount(), 5u);
        ls[1].removeOnChange = nullptr;
        s.removeObserver(&ls[0]);
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"o1 gone", "o2 gone", "o3 gone", "o5 gone"}));
}

TEST(TraceEnable, EnabledStateListenersHearChanges) {
    std::vector<std::string> log;
    Listener l(&log, "L");
    Hooked src;
    src.enabledState().addObserver(&l);
    kestel::KestelEventClass* c = src.createEventClass(1);
    c->addCallback(&noop, nullptr);
    c->addCallback(&noop, &log);
    c->removeCallback(&noop, nullptr);
    c->removeCallback(&noop, &log);
    src.enabledState().removeObserver(&l);
    EXPECT_EQ(log, (std::vector<std::string>{"L=1", "L=0"}));
}

} // namespace

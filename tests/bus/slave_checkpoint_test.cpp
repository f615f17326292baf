// Saving and restoring a slave's memory through the checkpoint interfaces,
// and the refusal of damaged checkpoints.

#include <gtest/gtest.h>


#include "../trace/checkpoint_test_streams.h"
#include "bus/slave_memory_checkpoint.h"
#include "trace/write_snooper.h"

#include <cstring>
#include <unistd.h>
#include "slave_fixture.h"

#include "tests/common/quiet_trace_consumer.h"

using namespace slavetest;

namespace {

// The device's trace list, where the checkpoint lists its sources.
struct Owner : kestel::ComponentTrace {
    veyapi::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actual) override {
        // The pointer handed out is this very object, so sources the checkpoint lists here are the
        // ones `traceSourceByName` on `owner` finds later. Other names go on to the base class.
        if (std::string(name) == "kestel.ComponentTrace") return this;
        return kestel::ComponentTrace::ObtainInterface(name, revision, actual);
    }
};

// A slave with its checkpoint object beside it, as a memory device holds them.
struct Memory {
    // `cp` gets the slave's size but not the slave itself; the control connection made in the body
    // is its link to the slave's pages. Both sizes must agree, since the bounds check in `restore`
    // is expected to name the slave's size.
    explicit Memory(uint64_t size = 0x100000) : slave("top.ram", nullptr, size, 3), cp(&owner, size) {
        cp.control().connectTo(&slave.control());
        slave.setAccess(0, ~uint64_t(0), ACCESSTYPE_RW, ACCESSMODE_MEMORY);
    }
    // Members are built in this order and destroyed in reverse. `cp` takes the address of `owner`
    // and is connected to `slave`, so it has to come last.
    Owner owner;
    BusSlave slave;
    PVBusSlaveMemoryCP cp;
};

// Records the checkpoint's messages.
struct Messages : vp_test::QuietTraceConsumer {
    // One entry per string field. The damage test counts entries, so a refusal has to arrive as
    // exactly one string.
    std::vector<std::string> texts;
    void writeString(void*, uint32_t, const char* v) override { texts.push_back(v); }
};

// The document with the first region's base replaced.
std::string withBase(const std::string& root, const std::string& base) {
    const std::size_t key = root.find("\"base\"");
    const std::size_t from = root.find_first_of("0123456789", key);
    const std::size_t to = root.find_first_not_of("0123456789", from);
    return root.substr(0, from) + base + root.substr(to);
}

} // namespace

TEST(SlaveCheckpoint, RoundTripRestoresEverySavedRegionIntoAFreshSlave) {
    cptest::TempDir dir;
    cptest::DirectoryStreams out(dir.path(), "ram");
    {
        // This slave is gone before the second one is built, so the restored bytes have to come
        // from the files.
        Memory m;
        m.slave.setAccess(0x2800, 0x3000, ACCESSTYPE_RW, ACCESSMODE_DEVICE); // split page, device half
        for (uint64_t a : {0x0ull, 0x1FFCull, 0x2000ull, 0x2FF8ull, 0xFF000ull}) {
            uint8_t* p = m.slave.getWriteStorage(a, nullptr);
            // The bytes count up from bits 8 to 15 of the address, so each address starts with a
            // different value: 0x1FFC puts 0x1F, 0x20, 0x21, 0x22 in the last four bytes of its
            // page.
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(a >> 8) + static_cast<uint8_t>(i);
        }
        ASSERT_TRUE(m.cp.save(&out));
    }
    const std::string root = cptest::readFile(out.path("root"));
    EXPECT_NE(root.find("\"regions\""), std::string::npos) << root;
    // Pages 0x0, 0x1000 and 0xFF000 are stored whole and page 0x2000 as two pieces of 0x800,
    // 0x4000 bytes in all. The device half counts too: its access mode does not keep its bytes out
    // of the checkpoint.
    EXPECT_EQ(cptest::readFile(out.path("data")).size(), 0x1000u * 3 + 0x1000u) << "three pages and two halves";

    // The device half is not set up here, so the pieces saved from the split page are restored
    // into a slave configured differently from the one that saved them.
    Memory fresh;
    cptest::DirectoryStreams in(dir.path(), "ram");
    ASSERT_TRUE(fresh.cp.restore(&in));
    for (uint64_t a : {0x0ull, 0x1FFCull, 0x2000ull, 0x2FF8ull, 0xFF000ull}) {
        const uint8_t* p = fresh.slave.getReadStorage(a, nullptr);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p[i], static_cast<uint8_t>(static_cast<uint8_t>(a >> 8) + i)) << std::hex << a;
    }
    // Five addresses but four pages, because 0x2000 and 0x2FF8 share one.
    EXPECT_EQ(fresh.slave.pageCount(), 4u);
}

TEST(SlaveCheckpoint, AnEmptySlaveSavesNoRegionsAndSavingAllocatesNoStorage) {
    cptest::TempDir dir;
    cptest::DirectoryStreams out(dir.path(), "ram");
    Memory m;
    ASSERT_TRUE(m.cp.save(&out));
    EXPECT_EQ(cptest::readFile(out.path("data")), "");

    // Pages only read so far share the fill pattern; saving them makes no copy.
    m.slave.getReadStorage(0x5000, nullptr);
    m.slave.getReadStorage(0x9000, nullptr);
    // Counted after the reads, so that blocks the reads themselves needed are not blamed on the
    // save.
    const std::size_t before = m.slave.storageBlockCount();
    cptest::DirectoryStreams again(dir.path(), "two");
    ASSERT_TRUE(m.cp.save(&again));
    EXPECT_EQ(m.slave.storageBlockCount(), before);
    // A page that was only read is still saved in full: two pages of 0x1000 bytes.
    EXPECT_EQ(cptest::readFile(again.path("data")).size(), 0x2000u);
}

TEST(SlaveCheckpoint, ADamagedCheckpointIsRefusedBeforeAnyMemoryChanges) {
    struct Case {
        const char* name;
        std::function<void(std::string& root, std::string& data)> damage;
        const char* message;
        uint64_t slaveSize = 0x100000;  // 0: the whole address space
    };
    // The bases sit on the edges of the checks. 1048576 is 0x100000, the first address outside;
    // 1044481 is 0xFF001, whose 0x1000 bytes end one byte too far. The largest 64-bit base appears
    // twice: a sized slave refuses the base itself, while a slave of size 0 has no such bound and
    // must notice that base plus size wraps.
    const Case cases[] = {
        {"base outside the slave",
         [](std::string& r, std::string&) { r = withBase(r, "1048576"); },
         "root: field \"regions[0].base\" holds 0x100000, past the slave's 0x100000 bytes"},
        {"base past the slave's end",
         [](std::string& r, std::string&) { r = withBase(r, "18446744073709551615"); },
         "root: field \"regions[0].base\" holds 0xffffffffffffffff, past the slave's 0x100000 bytes"},
        {"size past the slave's end",
         [](std::string& r, std::string&) { r = withBase(r, "1044481"); },
         "root: field \"regions[0].size\" holds 0x1000, which from base 0xff001 passes the slave's 0x100000 bytes"},
        {"base and size wrap",
         [](std::string& r, std::string&) { r = withBase(r, "18446744073709551615"); },
         "root: field \"regions[0].size\" holds 0x1000, which from base 0xffffffffffffffff passes the end of the "
         "address space",
         0},
        {"truncated data", [](std::string&, std::string& d) { d.resize(d.size() - 1); },
         "data: shorter than the 4096 bytes of the regions listed in root"},
    };
    cptest::TempDir dir;
    {
        Memory m(0x100000);
        // Touching a single page gives a checkpoint with one region of 0x1000 bytes, which is why
        // the messages speak of regions[0] and 4096 bytes.
        uint8_t* p = m.slave.getWriteStorage(0x4000, nullptr);
        p[0] = 0x77;
        cptest::DirectoryStreams out(dir.path(), "good");
        ASSERT_TRUE(m.cp.save(&out));
    }
    const std::string goodRoot = cptest::readFile(dir.path() + "/good-root");
    const std::string goodData = cptest::readFile(dir.path() + "/good-data");
    for (const Case& c : cases) {
        std::string root = goodRoot, data = goodData;
        c.damage(root, data);
        // Tells a damage function that changed nothing apart from a restore that accepted bad
        // input.
        ASSERT_TRUE(root != goodRoot || data != goodData) << c.name << ": the damage applies";
        cptest::writeFile(dir.path() + "/bad-root", root);
        cptest::writeFile(dir.path() + "/bad-data", data);
        Memory m(c.slaveSize);
        Messages messages;
        kestel::EventSourceBase* source = m.owner.traceSourceByName("CHECKPOINT_MESSAGE");
        ASSERT_NE(source, nullptr);
        source->connectDirectConsumer(&messages, &messages, true);
        cptest::DirectoryStreams in(dir.path(), "bad");
        const bool ok = m.cp.restore(&in);
        // Disconnected before the checks, because a failing ASSERT leaves the test at once and
        // `messages` is destroyed before `m`, which owns the source.
        source->connectDirectConsumer(nullptr, nullptr, false);
        EXPECT_FALSE(ok) << c.name;
        ASSERT_EQ(messages.texts.size(), 1u) << c.name;
        EXPECT_EQ(messages.texts[0].rfind("Error: ", 0), 0u) << messages.texts[0];
        EXPECT_NE(messages.texts[0].find(c.message), std::string::npos) << messages.texts[0];
        // In the truncated case root is intact and only the data falls short, so the page count is
        // not checked for it.
        if (std::string(c.name) != "truncated data") {
            EXPECT_EQ(m.slave.pageCount(), 0u) << c.name << ": nothing was touched";
        }
    }
}

TEST(SlaveCheckpointDeathTest, RestoresIntoPagesTheWriteSnooperGuards) {
    // A fresh process, so that the snooper can be switched on. A read(2)
    // straight into a guarded page fails with EFAULT; the restore must not
    // hand the page to the kernel.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    namespace ws = kestel::WriteSnooper_MT_AS;
    // The child reports through its exit code: 2 the save failed, 3 the snooper is off, 4 the
    // restore failed, 5 the first or last byte of the page is wrong, 6 the guard did not notice
    // the write. Both variables are set before the child touches its first slave page.
    EXPECT_EXIT(
        {
            setenv("PELORUN_WRITE_SNOOPER", "1", 1);
            setenv("PELORUN_WRITE_SNOOPER_NO_WARN", "1", 1);
            cptest::TempDir dir;
            {
                Memory m;
                uint8_t* p = m.slave.getWriteStorage(0x4000, nullptr);
                std::memset(p, 0x77, 0x1000);
                cptest::DirectoryStreams out(dir.path(), "ram");
                if (!m.cp.save(&out)) _exit(2);
            }
            Memory m;
            uint8_t* p = m.slave.getWriteStorage(0x4000, nullptr);
            if (!ws::isWriteSnooperEnabled()) _exit(3);
            const ws::WriteGuard g = ws::snoopPage(p);
            cptest::DirectoryStreams in(dir.path(), "ram");
            const bool ok = m.cp.restore(&in);
            _exit(!ok ? 4 : p[0] != 0x77 || p[0xFFF] != 0x77 ? 5 : !ws::guardChanged(g) ? 6 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

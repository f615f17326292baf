/*
 * Saving walks the slave's regions through the control port, listing each base and size in the
 * document while the bytes go to the data stream. The stream carries no addresses, so restoring
 * must follow the list's order. Restoring first checks the whole list for range, wrapping and
 * overlap, then opens the stream and copies the bytes back, and at last makes sure that the stream
 * ends there.
 */
#include "bus/slave_memory_checkpoint.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

struct Region {
    uint64_t base;
    uint32_t size;
};

// Closes the data stream on every way out.
struct OpenStream {
    cp::StreamInterface* streams;
    uint32_t handle;
    ~OpenStream() {
        if (handle != cp::StreamInterface::kInvalidHandle) streams->closeStream(handle);
    }
};

} // namespace

PVBusSlaveMemoryCP::PVBusSlaveMemoryCP(veyapi::CAInterface* owner, uint64_t slaveSize)
    : cp::BaseCheckpoint(owner), slave_size_(slaveSize) {}

// Mode 0 saves and any other value restores; both need the document and the streams.
void PVBusSlaveMemoryCP::doCheckpoint(cp::StreamInterface* streams, int32_t m) {
    cp::SerializationInterface& s = readCheckpointDocument("root");
    if (!streams) throw std::runtime_error("Couldn't open data stream");
    if (m == 0)
        saveRegions(s, streams);
    else
        restoreRegions(s, streams);
}

void PVBusSlaveMemoryCP::saveRegions(cp::SerializationInterface& s, cp::StreamInterface* streams) {
    // No guard object holds the iterator, so each throw below has to close it first; the stream is
    // closed by data.
    const uint32_t iter = control_.getRegionIterHandle();
    OpenStream data{streams, streams->openStream("data", 1)};
    if (data.handle == cp::StreamInterface::kInvalidHandle) {
        control_.closeRegionIterHandle(iter);
        throw std::runtime_error("Couldn't open data stream");
    }
    s.start_array("regions", nullptr);
    pv::PVBusSlaveRegionInfo info;
    while (control_.getNextRegionInfo(iter, &info)) {
        uint64_t base = info.start;
        uint32_t size = static_cast<uint32_t>(info.end - info.start);
        s.start_object(nullptr);
        s.field("base", base);
        s.field("size", size);
        s.end_object(nullptr);
        // Storage may come in pieces, limit being the address just past the piece at g. For a
        // region 0x0 to 0x1800 and a first limit of 0x1000, the loop writes 0x1000 bytes, then
        // asks again for the other 0x800.
        for (uint64_t g = info.start; g < info.end;) {
            uint64_t limit = 0;
            const uint8_t* p = control_.getReadStorage(g, &limit);
            const uint64_t next = std::min(info.end, limit);
            // A limit that does not pass g would leave the loop standing still or wrap the length,
            // so it fails like a missing pointer.
            if (!p || next <= g || !streams->writeFully(data.handle, p, static_cast<uint32_t>(next - g))) {
                control_.closeRegionIterHandle(iter);
                throw std::runtime_error("Couldn't write to data stream");
            }
            g = next;
        }
    }
    s.end_array("regions");
}

void PVBusSlaveMemoryCP::restoreRegions(cp::SerializationInterface& s, cp::StreamInterface* streams) {
    // The whole list is read and checked before any byte of memory changes.
    uint64_t count = 0;
    std::vector<Region> regions;
    s.start_array("regions", &count);
    for (uint64_t i = 0; i < count; ++i) {
        Region r{0, 0};
        s.start_object(nullptr);
        s.field("base", r.base);
        if (slave_size_ && r.base >= slave_size_)
            s.refuse("base", "holds " + hex(r.base) + ", past the slave's " + hex(slave_size_) + " bytes");
        s.field("size", r.size);
        // Compares without forming the sum, which could wrap: at base 0xFFFFFFFFFFFFFF00 only 0xFF
        // is left, so a size of 0x200 is refused. The copy loop relies on this for its end.
        if (r.size > ~uint64_t(0) - r.base)
            s.refuse("size", "holds " + hex(r.size) + ", which from base " + hex(r.base) +
                                 " passes the end of the address space");
        // The subtraction cannot wrap, as a base at or past the slave's size is refused above. A
        // slave of 0x1000 bytes leaves 0x100 at base 0xF00.
        if (slave_size_ && r.size > slave_size_ - r.base)
            s.refuse("size", "holds " + hex(r.size) + ", which from base " + hex(r.base) + " passes the slave's " +
                                 hex(slave_size_) + " bytes");
        s.end_object(nullptr);
        regions.push_back(r);
    }
    s.end_array("regions");
    // Regions that overlap would put the saved bytes of one where the other's lie. The one that
    // starts inside the other is refused (of two at one base, the later listed).
    std::vector<std::size_t> byBase(regions.size());
    for (std::size_t i = 0; i < byBase.size(); ++i) byBase[i] = i;
    // Only indices are sorted: regions must stay in list order, the order of the bytes in the
    // stream.
    std::sort(byBase.begin(), byBase.end(), [&](std::size_t a, std::size_t b) {
        return regions[a].base != regions[b].base ? regions[a].base < regions[b].base : a < b;
    });
    for (std::size_t k = 1; k < byBase.size(); ++k) {
        const Region& before = regions[byBase[k - 1]];
        const Region& after = regions[byBase[k]];
        // Comparing neighbours is enough: if each starts at or past the end of the one before, no
        // two overlap. After a region at 0x0 of size 0x1000, base 0x800 is refused, while base
        // 0x1000 only touches it and passes.
        if (after.base - before.base < before.size)
            s.refuse(("regions[" + std::to_string(byBase[k]) + "].base").c_str(),
                     "holds " + hex(after.base) + ", inside region " + std::to_string(byBase[k - 1]) + " (" +
                         hex(before.base) + " to " + hex(before.base + before.size - 1) + ")");
    }
    uint64_t total = 0;
    for (const Region& r : regions) total += r.size;

    OpenStream data{streams, streams->openStream("data", 0)};
    if (data.handle == cp::StreamInterface::kInvalidHandle) throw std::runtime_error("Couldn't open data stream");
    // The bytes pass through a buffer of our own: storage may be a page the
    // write snooper guards, and a read(2) straight into it would fail with
    // EFAULT instead of faulting into the snooper.
    uint8_t bounce[4096];
    for (const Region& r : regions) {
        const uint64_t end = r.base + r.size;
        for (uint64_t g = r.base; g < end;) {
            uint64_t limit = 0;
            uint8_t* p = control_.getWriteStorage(g, &limit);
            const uint64_t next = std::min({end, limit, g + sizeof bounce});
            if (!p || next <= g) throw std::runtime_error("Slave memory at " + hex(g) + " has no storage to restore into");
            const uint32_t n = static_cast<uint32_t>(next - g);
            // A chunk reaches memory only once it has arrived whole; chunks before it stay written
            // when this throws.
            if (!streams->transferFully(data.handle, bounce, n))
                throw std::runtime_error(streams->streamLocation("data") + ": shorter than the " + std::to_string(total) +
                                         " bytes of the regions listed in " + streams->streamLocation("root"));
            std::memcpy(p, bounce, n);
            g = next;
        }
    }
    // Bytes past the regions belong to no memory: the file is not the one its list describes.
    uint8_t extra = 0;
    // Zero means the stream ended where the list does, a positive answer that a byte was left
    // over, a negative one that the read failed.
    const int32_t more = streams->readBuf(data.handle, &extra, 1);
    if (more != 0)
        throw std::runtime_error(streams->streamLocation("data") +
                                 (more > 0 ? ": longer than the " + std::to_string(total) +
                                                 " bytes of the regions listed in " + streams->streamLocation("root")
                                           : std::string(": cannot be read to its end")));
}

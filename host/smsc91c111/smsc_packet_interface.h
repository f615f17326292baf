#pragma once
// Host side of the Ethernet controller: the packet interface base, the no-network interface and
// the holder that also implements the controller's internal loopback.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cp {
class SerializationInterface;
}

namespace kestel::smsc {

struct Frame {
    std::vector<uint8_t> data;
    uint16_t status = 0;
};

class PktInterface {
public:
    virtual ~PktInterface() = default;
    virtual void setMacAddress(const uint8_t mac[6]) = 0;
    virtual void setPromiscuous(bool on) = 0;
    virtual void setReceiveEnable(bool on) = 0;
    virtual void setAllMulticast(bool on) = 0;
    virtual void setMulticastTable(const uint8_t table[8]) = 0;
    virtual bool open(const std::string& argument, bool promiscuous) = 0;
    virtual void reset() = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool send(const uint8_t* data, uint32_t length) = 0;
    virtual bool hasFrame() const = 0;
    virtual uint32_t headLength() const = 0;
    virtual Frame take() = 0;
};

class PktNone : public PktInterface {
public:
    void setMacAddress(const uint8_t*) override {}
    void setPromiscuous(bool) override {}
    void setReceiveEnable(bool) override {}
    void setAllMulticast(bool) override {}
    void setMulticastTable(const uint8_t*) override {}
    bool open(const std::string&, bool) override { return true; }
    void reset() override {}
    bool start() override { return true; }
    void stop() override {}
    bool send(const uint8_t*, uint32_t) override { return true; }
    bool hasFrame() const override { return false; }
    uint32_t headLength() const override { return 0; }
    Frame take() override { return {}; }
};

// Builds the interface of a kind; returns null for a kind this build does not offer.
using InterfaceMaker = std::function<std::unique_ptr<PktInterface>(const std::string& kind)>;

class HSIF {
public:
    static constexpr size_t kRingSize = 128;  // holds at most kRingSize - 1 frames
    using Warn = std::function<void(const std::string&)>;

    HSIF();
    // Chooses the interface; on any failure warns once, naming the kind, and falls back to none.
    void select(const std::string& kind, const std::string& argument, bool promiscuous,
                const InterfaceMaker& maker = {}, const Warn& warn = {});
    void setMacAddress(const uint8_t mac[6]) { iface_->setMacAddress(mac); }
    void setPromiscuous(bool on) { iface_->setPromiscuous(on); }
    void setAllMulticast(bool on) { iface_->setAllMulticast(on); }
    void setMulticastTable(const uint8_t table[8]) { iface_->setMulticastTable(table); }
    void setReceiveEnable(bool on);
    void reset();
    void setLoopback(bool on);
    bool loopback() const { return loopback_; }
    bool send(const uint8_t* data, uint32_t length);
    bool hasFrame() const;
    uint32_t headLength() const;
    Frame take();
    // Hands the head frame to use in place, then frees it; the loopback ring keeps its buffers.
    template <class Use>
    void consume(Use&& use) {
        if (!loopback_) {
            const Frame f = iface_->take();
            use(f);
            return;
        }
        if (rd_ == wr_) return;
        use(static_cast<const Frame&>(ring_[rd_]));
        rd_ = (rd_ + 1) % kRingSize;
    }
    const std::string& kind() const { return kind_; }
    // The frames the internal loopback holds; the host interface's own are not the
    // controller's state.
    void serializeLoopback(cp::SerializationInterface& s);
    PktInterface& interface() { return *iface_; }

private:
    void drain();
    std::unique_ptr<PktInterface> iface_;
    std::string kind_ = "none";
    bool rxEnable_ = false;
    bool loopback_ = false;
    std::array<Frame, kRingSize> ring_;
    size_t rd_ = 0, wr_ = 0;
};

// MAC addresses of the host's non-loopback adapters, in list order, up to `wanted`.
bool getHostMACAddresses(std::vector<std::array<uint8_t, 6>>& out, size_t wanted);

}  // namespace kestel::smsc

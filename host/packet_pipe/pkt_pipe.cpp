#include "host/packet_pipe/pkt_pipe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestel::smsc {

namespace {
// Reported once per program run, whichever pipe loses a frame.
std::atomic<bool> gLostReported{false};
}  // namespace

PktPipe::PktPipe(Listener* listener, pipe::PipeOutput output) : listener_(listener), output_(std::move(output)) {}

PktPipe::~PktPipe() { stop(); }

bool PktPipe::open(const std::string& argument, bool) {
    const std::size_t colon = argument.rfind(':');
    const std::string hostPart = colon == std::string::npos ? std::string() : argument.substr(0, colon);
    const std::string portPart = colon == std::string::npos ? argument : argument.substr(colon + 1);
    host_ = hostPart.empty() ? kDefaultHost : hostPart;
    long port = kDefaultPort;
    if (!portPart.empty()) {
        char* end = nullptr;
        errno = 0;
        port = std::strtol(portPart.c_str(), &end, 10);
        if (end == portPart.c_str() || *end != '\0' || errno != 0) port = -1;  // not a number
    }
    if (port < kMinPort || port > kMaxPort) {
        output_.err("Invalid port number " + argument + ". Use a number between " + std::to_string(kMinPort) +
                    " and " + std::to_string(kMaxPort) + "\n");
        return false;
    }
    port_ = static_cast<uint16_t>(port);
    sock_ = std::make_unique<pipe::ClientSock>(host_, port_, output_);
    if (!sock_->initialise()) {
        output_.err("Unable to open packet pipe on port " + std::to_string(port_) + "\n");
        sock_.reset();
        return false;
    }
    return true;
}

bool PktPipe::start() {
    setup_.emplace();
    if (!sock_) throw pipe::SocketNotOpenError();
    if (!sock_->connect()) return false;
    welcomed_ = false;
    running_.store(true, std::memory_order_release);
    receiver_ = std::thread([this] { receiveLoop(); });
    sock_->turnOffNagle();
    return true;
}

void PktPipe::stop() {
    running_.store(false, std::memory_order_release);
    if (sock_) sock_->stop();
    if (receiver_.joinable()) receiver_.join();
    if (sock_) sock_->close();
    setup_.reset();
}

void PktPipe::receiveLoop() {
    pipe::InternalPacketStream stream(*sock_);
    std::vector<uint8_t> message;
    while (running_.load(std::memory_order_acquire)) {
        if (!stream.read(message) || !handle(message)) break;
    }
    // However the connection ended, nothing more is received.
    running_.store(false, std::memory_order_release);
}

bool PktPipe::handle(const std::vector<uint8_t>& m) {
    if (m[0] != pipe::kMagic) {
        output_.err("Invalid message received. Aborting connection.\n");
        return false;
    }
    const std::size_t payload = m.size() - pipe::kHeaderSize;
    switch (m[1]) {
    case pipe::kServerWelcome:
        // The client reads 12 bytes of it: a shorter one is malformed.
        if (payload < pipe::kWelcomeRead) {
            output_.err("Welcome message too short at " + std::to_string(m.size()) + ". Needs at least " +
                        std::to_string(pipe::kHeaderSize + pipe::kWelcomeRead) + ". Aborting connection.\n");
            return false;
        }
        welcomed_ = true;
        return true;
    case pipe::kData:
        // Without its status word the frame length would wrap.
        if (payload < pipe::kStatusSize) {
            output_.err("Data message too short at " + std::to_string(m.size()) + ". Needs at least " +
                        std::to_string(pipe::kHeaderSize + pipe::kStatusSize) + ". Aborting connection.\n");
            return false;
        }
        if (welcomed_)
            queue(m.data() + pipe::kHeaderSize + pipe::kStatusSize, static_cast<uint32_t>(payload - pipe::kStatusSize),
                  static_cast<uint16_t>(m[4] | (m[5] << 8)));
        return true;
    case pipe::kClose:
        running_.store(false, std::memory_order_release);
        return false;
    default:
        return true;  // other types are ignored
    }
}

void PktPipe::queue(const uint8_t* data, uint32_t length, uint16_t status) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t next = (w + 1) % kRingSize;
    if (next == read_.load(std::memory_order_acquire)) {
        if (!gLostReported.exchange(true)) output_.err("Receive lost due to full buffer\n");
        return;
    }
    ring_[w] = Frame{std::vector<uint8_t>(data, data + length), status};
    write_.store(next, std::memory_order_release);
    if (listener_ != nullptr) listener_->frameQueued();
}

bool PktPipe::hasFrame() const {
    return read_.load(std::memory_order_relaxed) != write_.load(std::memory_order_acquire);
}

uint32_t PktPipe::headLength() const {
    return hasFrame() ? static_cast<uint32_t>(ring_[read_.load(std::memory_order_relaxed)].data.size()) : 0;
}

Frame PktPipe::take() {
    if (!hasFrame()) return {};
    const std::size_t r = read_.load(std::memory_order_relaxed);
    Frame f = std::move(ring_[r]);
    ring_[r] = Frame{};
    read_.store((r + 1) % kRingSize, std::memory_order_release);
    return f;
}

void PktPipe::discardReceived() {
    while (hasFrame()) take();
}

void PktPipe::sendSetup() {
    if (setup_ && sock_) sock_->sendAll(pipe::setupMessage(*setup_));
}

void PktPipe::setMacAddress(const uint8_t mac[6]) {
    if (!setup_) return;
    std::memcpy(setup_->mac.data(), mac, 6);
    sendSetup();
}

void PktPipe::setPromiscuous(bool on) {
    if (!setup_) return;
    setup_->promiscuousOff = on ? 0 : 1;
    sendSetup();
}

void PktPipe::setReceiveEnable(bool on) {
    if (!setup_) return;
    setup_->receiveEnable = on ? 1 : 0;
    sendSetup();
    discardReceived();
}

void PktPipe::setAllMulticast(bool on) {
    if (!setup_) return;
    setup_->allMulticast = on ? 1 : 0;
    sendSetup();
}

void PktPipe::setMulticastTable(const uint8_t table[8]) {
    if (!setup_) return;
    std::memcpy(setup_->multicastTable.data(), table, 8);
    sendSetup();
}

bool PktPipe::send(const uint8_t* data, uint32_t length) {
    // A frame the message cannot carry, or no connection, is a failure, not a silent success.
    if (!sock_ || !sock_->connected() || length > pipe::kMaxFrame) return false;
    return sock_->sendAll(pipe::dataMessage(data, length));
}

}  // namespace kestel::smsc

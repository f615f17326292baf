#include "host/usernet/user_net.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace kestel {

using namespace UserNetProxy;

namespace {

// The same bound as the transmit ring of the other back ends: 16 chunks of 131200 bytes.
constexpr std::size_t kQueueBytes = 16 * 131200;

std::string trimmedLower(const std::string& piece) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = piece.size();
    while (b < e && blank(piece[b])) ++b;
    while (e > b && blank(piece[e - 1])) --e;
    std::string out = piece.substr(b, e - b);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

UserNetOptionPairs parseUserNetOptions(const std::string& text) {
    UserNetOptionPairs pairs;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        piece = trimmedLower(piece);
        if (piece.empty()) continue;
        const std::size_t split = piece.find_first_of("=:");
        if (split == std::string::npos) pairs.emplace_back(piece, "");
        else pairs.emplace_back(piece.substr(0, split), piece.substr(split + 1));
    }
    return pairs;
}

bool parseUserNetSubnet(const std::string& text, UserNetSubnet& subnet) {
    static constexpr struct {
        const char* format;
        int octets;
    } kForms[] = {{"%d.%d.%d.%d/%d", 4}, {"%d.%d.%d/%d", 3}, {"%d.%d/%d", 2}, {"%d/%d", 1}};
    for (const auto& form : kForms) {
        int v[5] = {0, 0, 0, 0, 0};
        const int n = form.octets == 4   ? std::sscanf(text.c_str(), form.format, &v[0], &v[1], &v[2], &v[3], &v[4])
                      : form.octets == 3 ? std::sscanf(text.c_str(), form.format, &v[0], &v[1], &v[2], &v[4])
                      : form.octets == 2 ? std::sscanf(text.c_str(), form.format, &v[0], &v[1], &v[4])
                                         : std::sscanf(text.c_str(), form.format, &v[0], &v[4]);
        if (n != form.octets + 1) continue;
        uint32_t address = 0;
        for (int i = 0; i < 4; ++i) {
            // An octet outside 0-255 would spill into its neighbours.
            if (v[i] < 0 || v[i] > 255) return false;
            address = address << 8 | static_cast<uint32_t>(v[i]);
        }
        int prefix = v[4];
        if (prefix < 1) prefix = 24;
        if (prefix > 29) prefix = 29;
        subnet.prefix = prefix;
        subnet.network = address & (~uint32_t{0} << (32 - prefix));
        return true;
    }
    return false;
}

UserNet::UserNet(Settings settings, FrameOutput toGuest, void* toGuestContext)
    : settings_(std::move(settings)), toGuest_(toGuest), toGuestContext_(toGuestContext),
      options_(parseUserNetOptions(settings_.options)) {}

UserNet::~UserNet() = default;

std::ostream& UserNet::messages() { return settings_.messages != nullptr ? *settings_.messages : std::cerr; }

bool UserNet::optionIsOn(const std::string& key) const {
    for (const auto& [k, v] : options_)
        if (k == key) return v.empty() || v == "1" || v == "true" || v == "t" || v == "on";
    return false;
}

void UserNet::restart() {
    stack_.reset();
    world_.reset();
    world_ = std::make_unique<UserNetWorld>(UserNetWorld::Settings{settings_.dumpPoints, settings_.dumpStream}, toGuest_,
                                            toGuestContext_);
    UserNetStack::Settings stackSettings;
    stackSettings.offloadFlags = settings_.offloadFlags;
    stackSettings.allowHostLoopback = optionIsOn("ip.allow_host_loopback");
    stack_ = std::make_unique<UserNetStack>(*world_, stackSettings);

    UserNetSubnet subnet{0xAC143300, 24};
    if (!parseUserNetSubnet(settings_.subnet, subnet)) {
        messages() << "Unable to parse subnet specifier '" << settings_.subnet << "', using default '172.20.51.0/24'."
                   << std::endl;
        subnet = UserNetSubnet{0xAC143300, 24};
    }
    stack_->setSubnet(subnet.network, subnet.prefix);
    const HostResolverSettings resolver = readHostResolverSettings(settings_.resolverFile);
    for (const Ipv4Address server : resolver.nameServers) stack_->addDnsServer(server);
    stack_->setSearchList(resolver.searchList);

    std::lock_guard<std::mutex> hold(queueLock_);
    toStack_.clear();
    queuedBytes_ = 0;
}

bool UserNet::send(const uint8_t* data, std::size_t length) {
    if (length == 0 || length > kMaxFrame) return false;
    {
        std::lock_guard<std::mutex> hold(queueLock_);
        if (queuedBytes_ + length > kQueueBytes) return false;
        toStack_.emplace_back(data, data + length);
        queuedBytes_ += length;
    }
    wake();
    return true;
}

void UserNet::wake() {
    if (world_) world_->wake();
}

bool UserNet::pollOnce() {
    if (!world_ || !world_->wait()) return false;
    while (true) {
        std::vector<uint8_t> frame;
        {
            std::lock_guard<std::mutex> hold(queueLock_);
            if (toStack_.empty()) break;
            frame = std::move(toStack_.front());
            toStack_.pop_front();
            queuedBytes_ -= frame.size();
        }
        stack_->etherin(frame);
    }
    return true;
}

}  // namespace kestel

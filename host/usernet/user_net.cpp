#include "host/usernet/user_net.h"

#include "framework/host_os.h"
#include "framework/value_conversion.h"
#include "host/bridge/host_bridge.h"

#include <arpa/inet.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace kestel {

using namespace UserNetProxy;

namespace {

constexpr UserNetSubnet kDefaultSubnet{0xAC143300, 24};

// The ","-separated pieces of a list, trimmed and lower-cased; empty ones are left out.
std::vector<std::string> listPieces(const std::string& list) {
    std::vector<std::string> pieces;
    std::stringstream in(list);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        piece = kestel::trimSpace(piece);
        for (char& c : piece)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

UserNetOptionPairs parseUserNetOptions(const std::string& text) {
    UserNetOptionPairs pairs;
    for (const std::string& piece : listPieces(text)) {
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

bool parseUserNetEndpoint(const std::string& text, Ipv4Address& address, bool& given, uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    const std::string addressText = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(portText);
    if (value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    given = !addressText.empty();
    address = 0;
    if (given) {
        in_addr parsed{};
        if (inet_pton(AF_INET, addressText.c_str(), &parsed) != 1) return false;
        address = ntohl(parsed.s_addr);
    }
    return true;
}

// ---- Station ------------------------------------------------------------------------------

UserNetStation::UserNetStation(Settings settings, FrameOutput toGuest, void* toGuestContext, MessageSink messages)
    : settings_(std::move(settings)), toGuest_(toGuest), toGuestContext_(toGuestContext),
      messages_(std::move(messages)), options_(parseUserNetOptions(settings_.options)) {}

UserNetStation::~UserNetStation() {
    stack_.reset();
    world_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool UserNetStation::init() {
    options_ = parseUserNetOptions(settings_.options);
    // Each guest connection holds a host descriptor: take all the process may have.
    raiseDescriptorLimit();
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0) return true;
    if (messages_) messages_(-1, "Unable to establish inter-thread communication\n");
    return false;
}

bool UserNetStation::optionIsOn(const std::string& key) const {
    for (const auto& [k, v] : options_)
        if (k == key) return v.empty() || v == "1" || v == "true" || v == "t" || v == "on";
    return false;
}

void UserNetStation::restart() {
    stack_.reset();
    world_.reset();
    world_ = std::make_unique<UserNetWorld>(
        UserNetWorld::Settings{settings_.dumpPoints, settings_.dumpStream, wakeFd_}, toGuest_, toGuestContext_);
    UserNetStack::Settings stackSettings;
    stackSettings.offloadFlags = settings_.offloadFlags;
    stackSettings.allowHostLoopback = optionIsOn("ip.allow_host_loopback");
    stackSettings.options = options_;
    stackSettings.warning = [this](const std::string& text) { message(0, text); };
    stack_ = std::make_unique<UserNetStack>(*world_, stackSettings);

    UserNetSubnet subnet = kDefaultSubnet;
    if (!parseUserNetSubnet(settings_.subnet, subnet)) {
        if (messages_)
            messages_(0, "Unable to parse subnet specifier '" + settings_.subnet +
                             "', using default '172.20.51.0/24'.\n");
        subnet = kDefaultSubnet;
    }
    stack_->setSubnet(subnet.network, subnet.prefix);
    const HostResolverSettings resolver = readHostResolverSettings(settings_.resolverFile);
    for (const Ipv4Address server : resolver.nameServers) stack_->addDnsServer(server);
    stack_->setSearchList(resolver.searchList);
    openForwardings();
    toStack_.clear();
}

namespace {

std::string dotted(Ipv4Address a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
}

}  // namespace

void UserNetStation::openForwardings() {
    activeForwardings_.clear();
    for (const std::string& entry : listPieces(settings_.ports)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            message(0, "Unable to find '=' in port specification '" + entry + "'\n");
            continue;
        }
        UserNetForwarding f;
        const std::string hostPart = entry.substr(0, eq), guestPart = entry.substr(eq + 1);
        if (!parseUserNetEndpoint(hostPart, f.hostAddress, f.hostAddressGiven, f.hostPort)) {
            message(0, "Unable to parse IP & Port specification '" + hostPart + "'\n");
            continue;
        }
        if (!parseUserNetEndpoint(guestPart, f.guestAddress, f.guestAddressGiven, f.guestPort)) {
            message(0, "Unable to parse IP & Port specification '" + guestPart + "'\n");
            continue;
        }
        // Listeners take connections from this machine only unless an address is given.
        if (!f.hostAddressGiven) f.hostAddress = 0x7F000001;
        if (!f.guestAddressGiven) f.guestAddress = stack_->plan().network + 1;
        const bool anyAddress = f.hostAddress == 0;
        const std::string where = anyAddress ? "port '" : "'" + dotted(f.hostAddress) + ":";
        bool opened = false;
        uint32_t port = f.hostPort;
        for (int attempt = 0; attempt < 100 && port <= 65535; ++attempt, ++port) {
            real_world_interface::ListenError error = real_world_interface::kNoListenError;
            if (stack_->openForwarding(f.hostAddress, static_cast<uint16_t>(port), f.guestAddress, f.guestPort, error)) {
                opened = true;
                break;
            }
            if (error == real_world_interface::kNoSocket) {
                message(0, "Unable to create tcp listener socket\n");
                break;
            }
            if (error == real_world_interface::kListenFailed) break;
            message(0, "Unable to bind to " + where + std::to_string(port) + "'\n");
        }
        if (!opened) {
            message(0, "Failed to launch tcp listener on " + where + std::to_string(f.hostPort) + "'\n");
            continue;
        }
        if (port != f.hostPort) message(0, "...binding to port " + std::to_string(port) + " instead\n");
        if (!activeForwardings_.empty()) activeForwardings_ += ",";
        activeForwardings_ += std::to_string(port) + "=" + dotted(f.guestAddress) + ":" + std::to_string(f.guestPort);
    }
}

bool UserNetStation::send(const uint8_t* data, std::size_t length) {
    if (length > kMaxFrame || !toStack_.write(data, static_cast<uint32_t>(length))) return false;
    wake();
    return true;
}

void UserNetStation::wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

bool UserNetStation::pollOnce() {
    if (!world_ || wakeFd_ < 0 || !world_->wait()) return false;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (toStack_.head(data, length)) {
        stack_->etherin({data, length});
        toStack_.release();
    }
    return true;
}

// ---- Back end -----------------------------------------------------------------------------

namespace {

UserNetStation::Settings stationSettings(const UserNetSettings& s) {
    UserNetStation::Settings settings;
    settings.subnet = s.subnet;
    settings.ports = s.ports;
    settings.options = s.options;
    settings.offloadFlags = s.offload;
    std::string points;
    if (getEnv("PELORUN_USERNET_DUMP", points)) settings.dumpPoints = parseDumpPoints(points);
    return settings;
}

std::unique_ptr<VEPBackend> makeUserNet(HostBridge& owner, const UserNetSettings& settings) {
    return std::make_unique<UserNet>(owner, settings);
}

// The host bridge builds its user-mode back end through this library.
const bool kMakerInstalled = [] {
    setUserNetMaker(&makeUserNet);
    return true;
}();

}  // namespace

UserNet::UserNet(HostBridge& owner, const UserNetSettings& settings)
    : VEPBackend(owner.instancePath(), owner, owner.eth, settings.offload & ~0x20u),
      station_(stationSettings(settings), &UserNet::toGuest, this,
               [this](int level, const std::string& text) { message(level, text); }) {}

UserNet::~UserNet() { stopThread(); }  // the worker uses the station

bool UserNet::send(const uint8_t* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (data == nullptr || !station_.send(data, length)) return false;
    written = length;
    return true;
}

bool UserNet::run() {
    // A failed host world ends the worker, as a stop would.
    while (!stopRequested() && !failed_) pollOnce();
    return true;
}

void UserNet::pollOnce() {
    if (!station_.pollOnce()) failed_ = true;
}

void UserNet::toGuest(void* self, Bytes frame) {
    static_cast<UserNet*>(self)->queueReceived(frame.data(), static_cast<uint32_t>(frame.size()));
}

}  // namespace kestel

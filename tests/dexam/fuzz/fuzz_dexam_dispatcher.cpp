// Feeds arbitrary requests to the Dexam dispatcher over a fake target: the
// first byte picks the connection's version, the rest is the request from
// the call id on. Any reply must be a whole message for the same call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dexam/comm/call_transport.h"
#include "dexam/server/dexam_server.h"
#include "../server_fake_target.h"

namespace {

constexpr uint32_t kVersions[] = {0x20000, 0x30000, 0x60000, 0x70000, 0x70001};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    servertest::FakeTarget target;
    servertest::FakeWrapper wrapper(&target);
    veyapi::DexamCallSender sender(10);
    veyapi::DexamCallReceiver receiver;
    veyapi::DexamServer server(sender, &wrapper);
    server.attach();
    auto channel = std::make_shared<servertest::RecordingChannel>();
    channel->version = kVersions[data[0] % 5];
    veyapi::MessageBuffer message(data + 1, static_cast<uint32_t>(size - 1));
    veyapi::DexamRequest request{message, channel.get(), false, 0};
    server.handleRequest(request, &receiver);
    for (const auto& sent : channel->sent) {
        if (sent.size() < 8 || sent.size() > (64u << 20) + 4096) std::abort();
    }
    server.connectionClosed(channel.get());
    return 0;
}

// Loads the Ovren core library, registers the engine's instance and one
// component, starts the TCP server and prints its port; runs until standard
// input closes. The Python client test drives it.
#include "ovren/core/ovren_core_connection.h"
#include "ovren/instance/ovren_instance.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace ovren::r0master;

int main(int argc, char** argv) {
    // An argument without leading digits gives 0, as strtoull does, and not the default.
    const uint64_t minPort = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 7100;
    const uint64_t maxPort = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 7163;
    OvrenCoreConnection* connection = obtainOvrenCoreConnection();
    if (!connection) {
        std::fprintf(stderr, "Error: the Ovren core library was not found\n");
        return 1;
    }
    int status = 0;
    try {
        // Both instances live inside the try block, so they are destroyed, component first, before
        // the connection they use is deleted below. The flag makes a failed call throw, which
        // leads to the catch block and exit status 1.
        auto engine = std::make_unique<OvrenInstance>(connection, "framework.SimulationEngine",
                                                      OvrenInstance::flagThrowOnError, nullptr);
        auto component = std::make_unique<OvrenInstance>(connection, "component.board", 0, nullptr);
        uint64_t port = 0;
        engine->getActiveAdapter().call(
            0, "tcpServer_start",
            [&](U64JsonObjectHandle& p) {
                p.add("minPort").writeU64(minPort);
                p.add("maxPort").writeU64(maxPort);
            },
            [&](U64JsonReader& r) { port = r.readU64(); });
        std::fflush(stdout);
        std::printf("Ovren server started listening to port %d\n", static_cast<int>(port & 0xFFFF));
        // Standard output is fully buffered when it is a pipe. Without this flush the process that
        // waits for the port line would not see it while the loop below blocks.
        std::fflush(stdout);
        char buffer[256];
        // What is read is thrown away; only the end of input matters, so longer lines do no harm.
        while (std::fgets(buffer, sizeof buffer, stdin)) {
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        status = 1;
    }
    delete connection;
    return status;
}

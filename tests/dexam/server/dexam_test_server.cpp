// The Dexam transport over the fake registry, as a program for the Python
// client's tests.
//
//   dexam_test_server [--address A] [--ports START END]
//
// Prints the port line once listening, then serves until stdin says "stop" or
// closes, or a client asks for shutdown; prints "stopped" after the server has
// stopped, and exits 0 once stdin is closed.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>

#include "dexam_fake_registry.h"

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    int startPort = 0, endPort = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--address") && i + 1 < argc) {
            address = argv[++i];
        } else if (!std::strcmp(argv[i], "--ports") && i + 2 < argc) {
            startPort = std::atoi(argv[++i]);
            endPort = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "Error: unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    // A thousand clients need more descriptors than the usual soft limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    veyapi::ConnServer connServer;
    dexamtest::FakeRegistry registry(connServer);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    registry.setOnShutdown([&] {
        connServer.stop();
        std::lock_guard<std::mutex> hold(mutex);
        finished = true;
        done.notify_all();
    });
    if (registry.start(address, startPort, endPort, true) == veyapi::kServerStartFailed) {
        std::fprintf(stderr, "Error: the Dexam server did not start\n");
        return 1;
    }
    connServer.enableAccepting();

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line) && line != "stop") {
        }
        std::lock_guard<std::mutex> hold(mutex);
        finished = true;
        done.notify_all();
    });
    {
        std::unique_lock<std::mutex> hold(mutex);
        done.wait(hold, [&] { return finished; });
    }
    connServer.stop();
    registry.joinWorkers();
    std::printf("stopped\n");
    std::fflush(stdout);
    input.join();  // after a client's shutdown the driver still closes stdin
    return 0;
}

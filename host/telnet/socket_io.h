// The serial socket worker: a job on its own host thread that finds a free TCP port, serves one
// client at a time (a newer client takes over) and moves bytes between that client and two
// rings the simulation thread reads and writes.
//
// The worker sleeps in poll() on the sockets and an eventfd. The simulation side writes the
// eventfd only when a ring changes in a way the worker waits for (the transmit ring stops
// being empty, the receive ring stops being full), so a busy UART costs no system call per
// byte and an idle client costs no wake-ups.
#pragma once

#include "framework/worker_thread.h"
#include "host/telnet/byte_ring.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestel {

class SocketIO : public WorkerAction {
public:
    // What the owner does around a client. Runs on the worker thread.
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void onConnect(int socket) { (void)socket; }
        virtual void onDisconnect() {}
        // Each may rewrite the bytes in place and answers how many remain.
        virtual uint32_t filterReceived(uint8_t* buffer, uint32_t length) {
            (void)buffer;
            return length;
        }
        // May also lengthen them, by at most this factor.
        virtual uint32_t filterSent(uint8_t* buffer, uint32_t length) {
            (void)buffer;
            return length;
        }
        virtual uint32_t sentGrowth() const { return 1; }
    };

    static constexpr uint32_t kPortsSearched = 1000;
    static constexpr uint32_t kMaxTransfer = 4096;  // bytes per direction per pass

    SocketIO(std::string name, uint32_t bufferSize);

    const std::string& name() const { return name_; }
    // Null restores the default handler. Set before the worker starts.
    void setHandler(EventHandler* handler) { handler_ = handler != nullptr ? handler : &defaultHandler_; }
    void setFirstPort(uint16_t port) { firstPort_ = port; }
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // Off: loopback only.
    void setListenOnAllInterfaces(bool all) { allInterfaces_ = all; }

    bool isConnected() const { return connected_.load(std::memory_order_acquire); }
    // 0 until a port was found.
    uint16_t actualPort() const { return actualPort_.load(std::memory_order_acquire); }
    void requestStop();
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }

    // ---- simulation thread
    // Puts a byte towards the client; on a full ring the oldest byte is dropped first, and
    // the answer is false.
    bool transmit(uint8_t byte);
    // The next byte from the client, or -1.
    int receive();
    bool transmitFull() const { return transmit_.isFull(); }

    // ---- worker thread (handlers)
    // Waits until the socket has data, at most the time given; false on time-out or stop.
    bool waitReadable(int socket, int milliseconds);

    ByteRing& receiveRing() { return receive_; }
    ByteRing& transmitRing() { return transmit_; }

    // Looks for the first free port from the first one, before the worker starts, so that
    // terminals made one after another take their ports in that order. False when none was
    // free; the worker then goes on looking.
    bool listenBeforeStart() { return searchPort(); }

    void run() override;

protected:
    ~SocketIO() override;

private:
    bool searchPort();
    bool listenOn(uint16_t port);
    void waitForClient(int milliseconds);
    void accepted(int client);
    void serveConnection();
    void dropClient();
    void sendPending();
    // At the stop: sends the client what the target wrote last, within a bound.
    void drainTransmit();
    bool sendFiltered();
    void receivePending();
    // Sleeps on the wake-up descriptor alone.
    void pause(int milliseconds);
    void wake();
    void drainWake();

    const std::string name_;
    EventHandler defaultHandler_;
    EventHandler* handler_ = &defaultHandler_;
    ByteRing receive_;
    ByteRing transmit_;
    // Serialises the simulation's drop of the oldest transmit byte with the worker's copy, send
    // and take of transmit bytes; the common put takes no lock.
    std::mutex transmitIndexLock_;
    int listener_ = -1;
    int client_ = -1;
    int wakeFd_ = -1;
    // Output a filter lengthened, taken from the ring and not yet sent in full.
    uint8_t pending_[2 * kMaxTransfer];
    uint32_t pendingLength_ = 0;
    uint32_t pendingSent_ = 0;
    uint16_t firstPort_ = 5000;
    bool quiet_ = false;
    bool allInterfaces_ = false;
    std::atomic<uint16_t> actualPort_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> stop_{false};
};

} // namespace kestel

// A blocking test client for the Dexam transport, with a receive time-out so
// that a missing frame fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "dexam/comm/message_buffer.h"
#include "dexam/comm/tcpip_connection.h"

namespace dexamtest {

using veyapi::MessageBuffer;
using veyapi::TCPIPConnection;

struct TestClient {
    std::unique_ptr<TCPIPConnection> connection;

    static TestClient open(int port, int timeoutMs = 3000, const std::string& host = "127.0.0.1") {
        TestClient client{TCPIPConnection::connectTo(host, port)};
        if (client.connection) client.setTimeout(timeoutMs);
        return client;
    }
    void setTimeout(int timeoutMs) {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(connection->socket(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // The payload of the next frame as words, or none on time-out or close.
    std::optional<std::vector<uint8_t>> receive() {
        MessageBuffer message;
        if (!connection->receiveMessage(message)) return std::nullopt;
        return std::vector<uint8_t>(message.data(), message.data() + message.length());
    }
    std::optional<std::vector<uint32_t>> receiveWords() {
        auto bytes = receive();
        if (!bytes) return std::nullopt;
        std::vector<uint32_t> words;
        for (size_t i = 0; i + 4 <= bytes->size(); i += 4) words.push_back(veyapi::getU32(bytes->data() + i));
        return words;
    }
    bool sendWords(std::initializer_list<uint32_t> words) {
        return connection->sendMessage(MessageBuffer::ofWords(words));
    }
    bool sendRaw(const void* bytes, size_t count) {
        return ::send(connection->socket(), bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
    }
    // True when the server closed the connection (not a mere time-out).
    bool closedByPeer() {
        uint8_t byte;
        ssize_t n = ::recv(connection->socket(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
};

template <typename Predicate>
bool eventually(Predicate predicate, int timeoutMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return predicate();
}

} // namespace dexamtest

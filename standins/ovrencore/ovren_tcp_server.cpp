#include "standins/ovrencore/ovren_tcp_server.h"

#include "framework/host_os.h"
#include "ovren/base/json_text.h"
#include "ovren/base/ovren_thread.h"
#include "standins/ovrencore/ovren_router.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovren::standin {

using namespace ovren::r0master::u64json;

namespace {
constexpr size_t maxMessageBytes = OvrenRouter::maxMessageWords * 8;
// How far a client may fall behind in reading before it is dropped: what waits
// behind the message being written, counted at the messages' U64JSON size
// whatever the client's encoding (a text answer can be three times as long).
// Twice the largest message, so one whole answer always fits behind a backlog.
constexpr size_t maxQueuedBytes = 2 * maxMessageBytes;

// Whether the first `n` bytes of a connection (eight at most) can begin a U64JSON header: a length
// in the low six bytes whose fourth to sixth bytes are zero (JSON text's bytes never are), the
// version byte, then the type byte. A length past the largest message still makes a header, so
// its message is refused as too long in U64JSON, as a later one would be.
bool mayBeginHeader(const std::vector<uint8_t>& in, size_t n) {
    for (size_t i = 3; i < std::min<size_t>(n, 6); ++i)
        if (in[i] != 0) return false;
    return (n < 7 || in[6] == jsonRpcVersion) && (n < 8 || (in[7] >= typeRequest && in[7] <= typeResponse));
}
} // namespace

// A sender writes what the client's socket takes at once; the rest waits in
// the client's own queue for the server's thread to write as room frees. So a
// client that reads slowly holds up nobody but itself: senders (the
// simulation thread among them) never wait for it.
struct OvrenTcpServer::Client {
    enum class Mode { Unknown, Binary, Text };
    struct Outgoing {
        std::string bytes;
        size_t weight = 0; // the message's U64JSON size
    };

    int fd = -1;
    int wake = -1; // the server's eventfd: the queue has something to write
    uint64_t channel = OvrenRouter::noChannel;
    std::atomic<Mode> mode{Mode::Unknown}; // set once, before any message can reach the client
    std::vector<uint8_t> input;            // server thread only
    std::mutex sendLock;                   // guards what follows, and every write to fd
    std::deque<Outgoing> output;
    size_t written = 0; // of output.front()
    size_t queued = 0;  // bytes in output not written yet
    size_t behind = 0;  // the weight of output past its front, the message being written
    size_t owed = 0;    // answers still to come: to its requests and to what it sent malformed
    std::atomic<bool> broken{false};
    // It shut its sending side: it is still answered, and closed once nothing is owed or queued.
    std::atomic<bool> inputEnded{false};

    bool waiting() {
        std::lock_guard<std::mutex> hold(sendLock);
        return !broken && queued;
    }

    // A half-closed client has had all it asked for.
    bool settled() {
        std::lock_guard<std::mutex> hold(sendLock);
        return broken || (!owed && !queued);
    }

    void owe() {
        std::lock_guard<std::mutex> hold(sendLock);
        ++owed;
    }

    void wakeServer() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }

    // Writes what the socket takes now. Called with sendLock held.
    void writeQueued() {
        while (!output.empty()) {
            const std::string& front = output.front().bytes;
            const ssize_t n = ::send(fd, front.data() + written, front.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                breakLocked();
                return;
            }
            written += static_cast<size_t>(n);
            queued -= static_cast<size_t>(n);
            if (written == front.size()) {
                output.pop_front();
                written = 0;
                if (!output.empty()) behind -= output.front().weight;
            }
        }
        if (inputEnded && !owed) wakeServer();
    }

    // The server's thread sees the shut socket and drops the client.
    void breakLocked() {
        broken = true;
        output.clear();
        written = queued = behind = 0;
        ::shutdown(fd, SHUT_RDWR);
        wakeServer();
    }

    void flush() {
        std::lock_guard<std::mutex> hold(sendLock);
        if (!broken) writeQueued();
    }

    void sendBytes(std::string bytes, size_t weight, bool answer) {
        std::lock_guard<std::mutex> hold(sendLock);
        if (broken) return;
        if (answer && owed) --owed;
        const bool wasEmpty = output.empty();
        if (!wasEmpty && behind + weight > maxQueuedBytes) {
            std::fprintf(stderr,
                         "Warning: Ovren TCP server: client on channel %llu dropped: it left %zu bytes of answers "
                         "and events unread\n",
                         static_cast<unsigned long long>(channel), queued);
            breakLocked();
            return;
        }
        if (!wasEmpty) behind += weight;
        queued += bytes.size();
        output.push_back({std::move(bytes), weight});
        if (!wasEmpty) return;
        writeQueued();
        if (!broken && queued) wakeServer();
    }

    int32_t send(const uint64_t* message) {
        const uint64_t words = message[0] & messageLengthMask;
        const bool answer = topByte(message[0]) == typeResponse;
        if (mode == Mode::Text) {
            std::ostringstream text;
            encodeJsonText(1, message, words, text);
            text << '\n';
            sendBytes(text.str(), words * 8, answer);
        } else {
            sendBytes(std::string(reinterpret_cast<const char*>(message), words * 8), words * 8, answer);
        }
        return ovren::r0master::E_ok;
    }

    void sendError(uint64_t id, int32_t code, const std::string& text) {
        ovren::r0master::U64JsonBuffer buffer;
        {
            ovren::r0master::U64JsonMessageHandle m =
                ovren::r0master::U64JsonWriter(buffer).openResponse(id, id >> 32, code);
            m.writer().writeString(text);
        }
        send(buffer.data());
    }

    // Answers input that reached no handler, which owes it that answer too.
    void refuse(uint64_t id, const std::string& text) {
        owe();
        sendError(id, ovren::r0master::E_malformatted_request, text);
    }
};

namespace {
int32_t clientMessage(void* iface, const uint64_t* message) {
    if (!iface) return ovren::r0master::E_invalid_context;
    return static_cast<OvrenTcpServer::Client*>(iface)->send(message);
}
} // namespace

OvrenTcpServer::OvrenTcpServer(OvrenRouter& router)
    : router(router), verbose(static_cast<int>(ovren::r0master::ovrenGetEnvU64("OVREN_TCP_SERVER_VERBOSE", 0))) {}

OvrenTcpServer::~OvrenTcpServer() {
    if (running.exchange(false)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        thread.join();
    }
    while (!clients.empty()) drop(clients.begin()->first);
    if (listener >= 0) ::close(listener);
    if (wake >= 0) ::close(wake);
}

int OvrenTcpServer::start(int minPort, int maxPort) {
    std::string allow;
    const bool remote = kestel::getEnv("OVREN_ALLOW_REMOTE_CONNECTION", allow) && allow == "1";
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return -1;
    for (int port = minPort; port <= maxPort; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(remote ? INADDR_ANY : INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0) {
            listener = fd;
            if (remote)
                std::fprintf(stderr, "Warning: the Ovren server on port %d accepts connections from other machines\n",
                             port);
            running = true;
            thread = std::thread([this] { run(); });
            return port;
        }
        ::close(fd);
    }
    return -1;
}

void OvrenTcpServer::run() {
    std::vector<pollfd> polled;
    std::vector<uint64_t> order;
    while (running) {
        polled.assign({{wake, POLLIN, 0}, {listener, POLLIN, 0}});
        order.clear();
        for (const auto& [channel, client] : clients) {
            // A client that shut its sending side is only written to (errors and hang-ups always come).
            const int events = (client->inputEnded ? 0 : POLLIN) | (client->waiting() ? POLLOUT : 0);
            polled.push_back({client->fd, static_cast<short>(events), 0});
            order.push_back(channel);
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[0].revents) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
        }
        if (!running) break;
        if (polled[1].revents & POLLIN) accept();
        for (size_t i = 0; i < order.size(); ++i) {
            auto it = clients.find(order[i]);
            if (it == clients.end()) continue;
            const std::shared_ptr<Client> client = it->second;
            if (client->broken) {
                drop(order[i]);
                continue;
            }
            const short events = polled[i + 2].revents;
            if (events & POLLOUT) client->flush();
            if (!client->inputEnded) {
                if (events & ~POLLOUT) receive(client);
            } else if (events & (POLLERR | POLLHUP | POLLNVAL)) {
                // A read end of file may be a half-close; an error or hang-up is a client that has gone.
                drop(order[i]);
                continue;
            }
            if (client->inputEnded && client->settled()) drop(order[i]);
        }
    }
}

void OvrenTcpServer::accept() {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto client = std::make_shared<Client>();
    client->fd = fd;
    client->wake = wake;
    OvrenCoreChannel callbacks{};
    callbacks.onMessage = &clientMessage;
    callbacks.messageIface = client.get();
    uint64_t channel = 0;
    if (router.registerChannel(callbacks, true, channel) != ovren::r0master::E_ok) {
        ::close(fd);
        return;
    }
    client->channel = channel;
    clients[channel] = client;
    if (verbose) std::printf("Ovren TCP server: client connected (channel %llu)\n", static_cast<unsigned long long>(channel));
}

void OvrenTcpServer::drop(uint64_t channel) {
    auto it = clients.find(channel);
    if (it == clients.end()) return;
    std::shared_ptr<Client> client = it->second;
    clients.erase(it);
    // What it asked for and is not served yet is dropped: nobody would read the answers.
    router.unregisterChannel(channel, true);
    {
        std::lock_guard<std::mutex> hold(client->sendLock);
        // What the socket takes now still goes (the answer to a broken header, say); the rest goes with the client.
        if (!client->broken) client->writeQueued();
        client->broken = true;
        client->output.clear();
        ::close(client->fd);
    }
    if (verbose) std::printf("Ovren TCP server: client disconnected (channel %llu)\n", static_cast<unsigned long long>(channel));
}

void OvrenTcpServer::receive(const std::shared_ptr<Client>& client) {
    uint8_t chunk[65536];
    const ssize_t n = ::recv(client->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0 || client->broken) {
        drop(client->channel);
        return;
    }
    std::vector<uint8_t>& in = client->input;
    if (n == 0) {
        // The client shut its sending side (or closed: its first answer tells). It
        // still gets the answers to what it sent, a last line without its newline too.
        client->inputEnded = true;
        if (client->mode != Client::Mode::Binary && !in.empty()) {
            client->mode = Client::Mode::Text;
            in.push_back('\n');
            take(client);
        }
        return;
    }
    in.insert(in.end(), chunk, chunk + n);

    if (client->mode == Client::Mode::Unknown) {
        // The first bytes decide however TCP cuts them: U64JSON once eight of them make a header,
        // JSON text as soon as they cannot begin one.
        const size_t first = std::min<size_t>(in.size(), 8);
        if (!mayBeginHeader(in, first))
            client->mode = Client::Mode::Text;
        else if (first == 8)
            client->mode = Client::Mode::Binary;
        else
            return;
    }
    take(client);
}

void OvrenTcpServer::take(const std::shared_ptr<Client>& client) {
    std::vector<uint8_t>& in = client->input;
    size_t used = 0;
    std::vector<uint64_t> words;
    if (client->mode == Client::Mode::Binary) {
        while (in.size() - used >= 8) {
            uint64_t header = 0;
            std::memcpy(&header, in.data() + used, 8);
            uint64_t length = header & messageLengthMask;
            const unsigned type = topByte(header);
            if (!isMessageHeader(header) || versionByte(header) != jsonRpcVersion || type < typeRequest ||
                type > typeResponse || length < 4 || length > OvrenRouter::maxMessageWords) {
                // The stream cannot be followed past a broken header.
                client->sendError(0, ovren::r0master::E_malformatted_request, "Malformed message header");
                drop(client->channel);
                return;
            }
            if (in.size() - used < length * 8) break;
            words.resize(length);
            std::memcpy(words.data(), in.data() + used, length * 8);
            used += length * 8;
            // Owed before it is handed on: the answer may come back before that returns.
            if (type == typeRequest) client->owe();
            if (router.handleMessageFrom(client->channel, words.data(), words.size()) != ovren::r0master::E_ok &&
                type == typeRequest)
                client->sendError(words[1], ovren::r0master::E_malformatted_request, "Malformed message");
            if (clients.find(client->channel) == clients.end()) return;
        }
    } else {
        for (;;) {
            auto newline = std::find(in.begin() + static_cast<std::ptrdiff_t>(used), in.end(), '\n');
            if (newline == in.end()) break;
            std::string line(in.begin() + static_cast<std::ptrdiff_t>(used), newline);
            used = static_cast<size_t>(newline - in.begin()) + 1;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            ovren::r0master::U64JsonBuffer message;
            try {
                ovren::r0master::parseJsonText(line.c_str(), message);
            } catch (const ovren::r0master::OvrenErrorException& e) {
                client->refuse(0, "Malformed JSON text: " + e.getMessage());
                continue;
            }
            if (OvrenRouter::checkHeader(message.data(), message.size()) != ovren::r0master::E_ok) {
                client->refuse(0, "Expected a JSON-RPC message");
                continue;
            }
            if (topByte(message.data()[0]) == typeRequest) client->owe();
            router.handleMessageFrom(client->channel, message.data(), message.size());
            if (clients.find(client->channel) == clients.end()) return;
        }
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(used));
    if (in.size() > maxMessageBytes + 8) {
        client->sendError(0, ovren::r0master::E_malformatted_request, "Message too long");
        drop(client->channel);
    }
}

} // namespace ovren::standin

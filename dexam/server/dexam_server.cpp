#include "dexam/server/dexam_server.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dexam/comm/dexam_comm_log.h"

namespace veyapi {

// ---------------------------------------------------------------- handles

uint64_t DexamHandleTable::add(Kind kind, void* object) {
    std::lock_guard<std::mutex> hold(mutex_);
    const uint64_t id = next_++;
    entries_[id] = {kind, object};
    return id;
}

uint64_t DexamHandleTable::idOf(Kind kind, void* object) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const auto& [id, entry] : entries_)
            if (entry.first == kind && entry.second == object) return id;
    }
    return add(kind, object);
}

void* DexamHandleTable::find(Kind kind, uint64_t id) const {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.first == kind ? it->second.second : nullptr;
}

void DexamHandleTable::remove(uint64_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    entries_.erase(id);
}

// ---------------------------------------------------------------- call state

struct DexamServer::Call {
    DexamRequest& request;
    DexamCodec codec;
    DexamWireReader in;
    MessageBuffer& reply;
    DexamWireWriter out;
    uint32_t id = 0;

    Call(DexamRequest& r, uint32_t version, MessageBuffer& replyBuffer)
        : request(r), codec(version), in(r.message.atCursor(), r.message.remaining(), codec), reply(replyBuffer),
          out(replyBuffer, codec) {}
    uint32_t version() const { return codec.version(); }
    bool bad() const { return !in.ok(); }
    Outcome status(uint32_t value) {
        out.u32(value);
        return Outcome::Reply;
    }
};

namespace {

using Outcome = DexamServer::Outcome;

constexpr uint32_t kNoTargetStatus = DEXAM_STATUS_UnknownCommand;
constexpr uint32_t kCallShutdown = 161;
constexpr uint32_t kCallSimulationRelease = 165;
constexpr uint32_t kCallbackSimulationError = 166;
constexpr uint32_t kCallbackSimMessage = 167;
constexpr uint32_t kCallbackSimShutdown = 168;
constexpr uint32_t kCallbackSimKilled = 169;
// What a bypass or error text may ask the target to fill.
constexpr uint32_t kTextReplyCap = 1u << 20;

// What the records or data of one reply may take: the cap less room for the
// envelope, the counts and the status.
constexpr uint64_t kReplyDataBudget = kDexamMaxReplyBytes - 1024;

// Counts and sizes multiplied in 64 bits against the reply cap.
bool fitsReply(uint64_t units, uint64_t size) { return size == 0 || units <= kReplyDataBudget / size; }

// A list call asks for up to this many entries; more is answered as the first ones that fit.
uint32_t listDesired(DexamWireReader& in) { return std::min(in.u32(), kDexamMaxRecords); }

template <class Record>
uint32_t allocatable(uint32_t desired) {
    const uint64_t most = kReplyDataBudget / sizeof(Record);
    return static_cast<uint32_t>(std::min<uint64_t>(desired, most ? most : 1));
}

} // namespace

// The answer of a waiting callback, after its envelope.
static bool openAnswer(const std::vector<uint8_t>& answer, uint32_t version, std::size_t& offset) {
    offset = 0;
    if (answer.size() >= 4 && usesSequencePrefix(version) && getU32(answer.data()) == kDexamKindSequenced) offset = 8;
    offset += 8;  // kind, callback id
    return answer.size() >= offset;
}

// ---------------------------------------------------------------- callback objects

class DexamServer::CallbackObject final : public DexamCallbackObj {
public:
    explicit CallbackObject(DexamServer& server) : server_(server) {
        registry_.RegisterInterface(kDexamCallbackObjInterfaceName, 0, this);
    }
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }

    uint32_t appliOpen(const char* file, const char* mode) override {
        uint32_t result = 0;
        answer(DEXAM_CB_AppliOpen, [&](DexamWireWriter& w) {
            w.plainString(file ? file : "");
            w.plainString(mode ? mode : "");
        }, [&](DexamWireReader& r) { result = r.u32(); });
        return result;
    }
    void appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) override {
        if (actual) *actual = 0;
        answer(DEXAM_CB_AppliInput, [&](DexamWireWriter& w) {
            w.u32(stream);
            w.u32(count);
        }, [&](DexamWireReader& r) {
            const uint32_t n = r.u32();
            if (!r.ok() || n > count || !buffer || !actual) return;
            r.raw(buffer, n);
            if (r.ok()) *actual = n;
        });
    }
    void appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* buffer) override {
        if (actual) *actual = count;
        server_.sendCallback(DEXAM_CB_AppliOutput, [&](DexamWireWriter& w) {
            w.u32(stream);
            w.u32(buffer ? count : 0);
            if (buffer) w.raw(buffer, count);
        }, DEXAM_CB_AppliOutput);
    }
    DexamReturn_t appliClose(uint32_t stream) override {
        server_.sendCallback(DEXAM_CB_AppliClose, [&](DexamWireWriter& w) { w.u32(stream); }, DEXAM_CB_AppliClose);
        return DEXAM_STATUS_OK;
    }
    void doString(const char* text) override {
        server_.sendCallback(DEXAM_CB_String, [&](DexamWireWriter& w) { w.plainString(text ? text : ""); },
                             DEXAM_CB_String);
    }
    void modeChange(uint32_t mode, uint32_t bpt) override {
        server_.sendCallback(DEXAM_CB_ModeChange, [&](DexamWireWriter& w) {
            w.u32(mode);
            w.u32(bpt);
        }, DEXAM_CB_ModeChange);
    }
    void reset(uint32_t level) override {
        server_.sendCallback(DEXAM_CB_Reset, [&](DexamWireWriter& w) { w.u32(level); }, DEXAM_CB_Reset);
    }
    void cycleTick() override { server_.sendCallback(DEXAM_CB_CycleTick, [](DexamWireWriter&) {}, DEXAM_CB_CycleTick); }
    void killInterface() override { server_.killInterface(); }
    DexamReturn_t bypass(uint32_t length, const char* command, uint32_t maxResponse, char* response) override {
        return textCall(DEXAM_CB_Bypass, length, command, maxResponse, response);
    }
    DexamReturn_t lookupSymbol(uint32_t length, const char* symbol, uint32_t maxResponse, char* response) override {
        return textCall(DEXAM_CB_LookupSymbol, length, symbol, maxResponse, response);
    }
    void refresh(uint32_t reason) override {
        server_.sendCallback(DEXAM_CB_Refresh, [&](DexamWireWriter& w) { w.u32(reason); }, DEXAM_CB_Refresh);
    }

private:
    template <class Write, class Read>
    bool answer(uint32_t id, Write&& write, Read&& read) {
        std::vector<uint8_t> bytes;
        uint32_t version = kDexamInitialVersion;
        if (!server_.callCallback(id, write, static_cast<int>(id), bytes, version)) return false;
        std::size_t offset = 0;
        if (!openAnswer(bytes, version, offset)) return false;
        DexamCodec codec(version);
        DexamWireReader r(bytes.data() + offset, bytes.size() - offset, codec);
        read(r);
        return r.ok();
    }
    // Command in, response text and status back.
    DexamReturn_t textCall(uint32_t id, uint32_t length, const char* text, uint32_t maxResponse, char* response) {
        uint32_t status = DEXAM_STATUS_CmdNotSupported;
        answer(id, [&](DexamWireWriter& w) {
            w.u32(text ? length : 0);
            if (text) w.raw(text, length);
            w.u32(maxResponse);
        }, [&](DexamWireReader& r) {
            const uint32_t n = r.u32();
            if (!r.ok() || (n && (!response || n > maxResponse))) return;
            r.raw(response, n);
            if (n && r.ok()) response[n - 1] = '\0';
            status = r.u32();
        });
        return static_cast<DexamReturn_t>(status);
    }

    DexamServer& server_;
    CAInterfaceRegistry registry_{"DexamServer::callbackObject"};
};

class DexamServer::SimulationCallbacks final : public DexamSimulationCallback, public DexamErrorCallback {
public:
    explicit SimulationCallbacks(DexamServer& server) : server_(server) {
        registry_.RegisterInterface(kDexamSimulationCallbackInterfaceName, 0, static_cast<DexamSimulationCallback*>(this));
        registry_.RegisterInterface(kDexamErrorCallbackInterfaceName, 0, static_cast<DexamErrorCallback*>(this));
    }
    CAInterface* ObtainInterface(const char* name, uint32_t minimum, uint32_t* actual) override {
        return registry_.ObtainInterface(name, minimum, actual);
    }
    void simMessage(const char* text) override {
        server_.sendCallback(kCallbackSimMessage, [&](DexamWireWriter& w) { w.plainString(text ? text : ""); }, -1);
    }
    void simShutdown() override { server_.sendCallback(kCallbackSimShutdown, [](DexamWireWriter&) {}, -1); }
    void simKilled() override { server_.sendCallback(kCallbackSimKilled, [](DexamWireWriter&) {}, -1); }
    void Error(uint32_t severity, uint32_t code, uint32_t parameter, const char* message) override {
        server_.sendCallback(kCallbackSimulationError, [&](DexamWireWriter& w) {
            w.u32(severity);
            w.u32(code);
            w.u32(parameter);
            w.plainString(message ? message : "");
        }, -1);
    }

private:
    DexamServer& server_;
    CAInterfaceRegistry registry_{"DexamServer::simulationCallbacks"};
};

// Gathers what a disassembler delivers during one request.
class DexamServer::DisassemblyCollector final : public DexamDisassemblerCB {
public:
    struct Line {
        DexamAddress_t address;
        std::string first;
        std::string second;
        uint32_t number;
    };
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void ReceiveModeName(uint32_t mode, const char* name) override { add({{}, name ? name : "", {}, mode}); }
    void ReceiveSourceReference(const DexamAddress_t& address, const char* file, uint32_t line) override {
        add({address, file ? file : "", {}, line});
    }
    void ReceiveDisassembly(const DexamAddress_t& address, const char* opcodes, const char* text) override {
        add({address, opcodes ? opcodes : "", text ? text : "", 0});
    }
    std::vector<Line> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::move(lines_);
    }

private:
    void add(Line line) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (lines_.size() < kDexamMaxRecords) lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// ---------------------------------------------------------------- server

DexamServer::DexamServer(ICallSender& callSender, DexamWrapperHostInterface* wrapper, DexamBroker* broker)
    : callSender_(callSender), wrapper_(wrapper), target_(wrapper ? wrapper->getDexam() : nullptr), broker_(broker),
      callbackObject_(std::make_unique<CallbackObject>(*this)),
      simulationCallbacks_(std::make_unique<SimulationCallbacks>(*this)) {}

DexamServer::~DexamServer() { detach(); }

DexamReturn_t DexamServer::attach() {
    if (!target_) return DEXAM_STATUS_CmdNotSupported;
    uint8_t all[DEXAM_CB_Count];
    std::memset(all, 1, sizeof all);
    const DexamReturn_t status = target_->DexamXfaceAddCallback(callbackObject_.get(), all);
    callbacksOn_ = status == DEXAM_STATUS_OK;
    return status;
}

void DexamServer::detach() {
    if (target_ && callbacksOn_) target_->DexamXfaceRemoveCallback(callbackObject_.get());
    callbacksOn_ = false;
}

std::size_t DexamServer::clientCount() {
    std::lock_guard<std::mutex> hold(clientsMutex_);
    return clients_.size();
}

DexamServer::Client& DexamServer::clientOf(IChannel* channel) {
    Client& client = clients_[channel];
    if (!client.channel) client.channel = channel->retain();
    return client;
}

void DexamServer::holdSimulation(IChannel* channel, uint64_t handle) {
    std::lock_guard<std::mutex> hold(clientsMutex_);
    Client& client = clientOf(channel);
    client.wantsSimulation = true;
    if (std::find(client.handles.begin(), client.handles.end(), handle) == client.handles.end())
        client.handles.push_back(handle);
}

// A closed client's record goes, and with it its callbacks, its channel (so
// its descriptor and receive buffer) and the simulation handles no other
// client holds.
void DexamServer::connectionClosed(IChannel* channel) {
    // A callback waiting for this client's answer ends now, not at its time-out.
    callSender_.channelClosed(channel);
    Client gone;
    {
        std::lock_guard<std::mutex> hold(clientsMutex_);
        auto found = clients_.find(channel);
        if (found == clients_.end()) return;
        gone = std::move(found->second);
        clients_.erase(found);
        for (uint64_t handle : gone.handles) {
            const bool shared = std::any_of(clients_.begin(), clients_.end(), [&](const auto& entry) {
                const auto& held = entry.second.handles;
                return std::find(held.begin(), held.end(), handle) != held.end();
            });
            if (!shared) handles_.remove(handle);
        }
    }
}

std::vector<std::shared_ptr<IChannel>> DexamServer::recipients(int reason) {
    std::vector<std::shared_ptr<IChannel>> out;
    std::lock_guard<std::mutex> hold(clientsMutex_);
    for (const auto& [channel, client] : clients_) {
        const bool wanted = reason < 0 ? client.wantsSimulation : client.hasCallbacks && client.flags[reason];
        if (wanted) out.push_back(client.channel);
    }
    return out;
}

void DexamServer::sendCallback(uint32_t id, const std::function<void(DexamWireWriter&)>& body, int reason) {
    for (const std::shared_ptr<IChannel>& channel : recipients(reason)) {
        MessageBuffer message;
        message.writeU32(kDexamKindCallback);
        message.writeU32(id);
        DexamCodec codec(channel->protocolVersion());
        DexamWireWriter w(message, codec);
        body(w);
        callSender_.send(message, channel.get());
    }
}

bool DexamServer::callCallback(uint32_t id, const std::function<void(DexamWireWriter&)>& body, int reason,
                               std::vector<uint8_t>& answer, uint32_t& version) {
    const auto channels = recipients(reason);
    if (channels.empty()) return false;
    IChannel* channel = channels.front().get();
    MessageBuffer message;
    message.writeU32(kDexamKindCallback);
    message.writeU32(id);
    version = channel->protocolVersion();
    DexamCodec codec(version);
    DexamWireWriter w(message, codec);
    body(w);
    answer = callSender_.call(message, channel);
    return !answer.empty();
}

void DexamServer::killInterface() {
    sendCallback(DEXAM_CB_KillInterface, [](DexamWireWriter&) {}, DEXAM_CB_KillInterface);
}

void DexamServer::simulationShutdown() { simulationCallbacks_->simShutdown(); }

void DexamServer::applicationOutput(uint32_t stream, const std::string& text) {
    uint32_t actual = 0;
    callbackObject_->appliOutput(stream, static_cast<uint32_t>(text.size()), &actual, text.data());
}

void DexamServer::writeFactories(MessageBuffer& reply) {
    std::vector<DexamSimulationFactory*> factories(16, nullptr);
    uint32_t count = 0;
    if (!broker_ || broker_->GetSimulationFactories(0, 16, factories.data(), &count) != DEXAM_STATUS_OK) count = 0;
    count = std::min<uint32_t>(count, 16);
    reply.writeU32(count);
    for (uint32_t i = 0; i < count; ++i) {
        DexamSimulationFactory* f = factories[i];
        reply.writeU32(f ? static_cast<uint32_t>(handles_.idOf(DexamHandleTable::Factory, f)) : 0);
        reply.writeString(f && f->GetFactoryName() ? f->GetFactoryName() : "");
        reply.writeString(f && f->GetFactoryDescription() ? f->GetFactoryDescription() : "");
    }
}

void DexamServer::handleRequest(DexamRequest& request, IResponseReceiver* responder) {
    MessageBuffer reply;
    Call c(request, request.channel->protocolVersion(), reply);
    c.id = c.in.u32();
    reply.writeU32(kDexamKindRequest);
    reply.writeU32(c.id);
    Outcome outcome = c.bad() ? Outcome::Malformed : Outcome::Reply;
    if (outcome == Outcome::Reply) {
        try {
            outcome = dispatch(c);
        } catch (const std::bad_alloc&) {
            dexamPrint(true, "DexamServer::handleRequest: cannot allocate data buffer\n");
            return;
        }
    }
    if (outcome == Outcome::NoReply) return;
    if (outcome == Outcome::Malformed) {
        dexamPrint(true, "DexamServer: Dropping malformed request %s\n", DexamCodec::callName(0, c.id));
        // A call that is never answered is not answered when malformed
        // either: its client reads no reply.
        if (c.id == kCallShutdown || c.id == kCallSimulationRelease) return;
        MessageBuffer refusal;
        refusal.writeU32(kDexamKindRequest);
        refusal.writeU32(c.id);
        refusal.writeU32(DEXAM_STATUS_IllegalArgument);
        if (responder) responder->response(refusal, request);
        return;
    }
    if (responder) responder->response(reply, request);
}

template <class Record, class Op>
Outcome DexamServer::list(Call& c, bool leadingId, bool statusFirst, Op op) {
    const uint32_t id = leadingId ? c.in.u32() : 0;
    const uint32_t start = c.in.u32();
    const uint32_t desired = listDesired(c.in);
    if (c.bad()) return Outcome::Malformed;
    const uint32_t asked = allocatable<Record>(desired);
    std::vector<Record> records(asked ? asked : 1);
    uint32_t actual = 0;
    const uint32_t status = op(id, start, asked, &actual, records.data());
    actual = std::min(actual, asked);
    c.out.u32(actual);
    if (statusFirst) c.out.u32(status);
    for (uint32_t i = 0; i < actual; ++i) write(c.out, records[i]);
    if (!statusFirst) c.out.u32(status);
    return Outcome::Reply;
}

Outcome DexamServer::dispatch(Call& c) {
    DexamWireReader& in = c.in;
    DexamWireWriter& out = c.out;
    Dexam* t = target_;
    const uint32_t v = c.version();
    // Calls that need a target answer as unknown on the broker channel; the
    // version negotiation inside the bypass call is the dispatcher's own.
    const bool needsTarget = c.id >= 2 && c.id <= 159 && c.id != 6;
    if (needsTarget && !t) return c.status(kNoTargetStatus);

    switch (c.id) {
    case 0: {
        out.u16(wrapper_ ? wrapper_->DexamXfaceAddRef() : 0);
        return c.status(0);
    }
    case 1: {
        const uint16_t value = in.u16();
        if (c.bad()) return Outcome::Malformed;
        out.u16(value);
        c.status(wrapper_ ? wrapper_->DexamXfaceRelease(value) : 0);
        if (v < kSequencedVersion) callSender_.cancel();
        return Outcome::Reply;
    }
    case 2: {
        auto features = std::make_unique<DexamTargetFeatures_t>();
        const uint32_t status = t->DexamXfaceGetFeatures(features.get());
        write(out, *features);
        return c.status(status);
    }
    case 3: {
        const uint32_t cap = std::min(in.u32(), kTextReplyCap);
        if (c.bad()) return Outcome::Malformed;
        std::vector<char> text(cap + 1, '\0');
        uint32_t length = 0;
        const uint32_t status = t->DexamXfaceGetError(cap, &length, text.data());
        if (status != DEXAM_STATUS_OK) length = 0;
        length = static_cast<uint32_t>(strnlen(text.data(), std::min(length, cap)));
        out.u32(length);
        out.raw(text.data(), length);
        return c.status(status);
    }
    case 4: {
        std::array<uint8_t, DEXAM_CB_Count> flags{};
        in.raw(flags.data(), v == 0x20000 ? 14 : 16);
        if (c.bad()) return Outcome::Malformed;
        if (!callbacksOn_) return c.status(DEXAM_STATUS_CmdNotSupported);
        {
            std::lock_guard<std::mutex> hold(clientsMutex_);
            Client& client = clientOf(c.request.channel);
            client.flags = flags;
            client.hasCallbacks = true;
        }
        return c.status(0);
    }
    case 5: {
        std::lock_guard<std::mutex> hold(clientsMutex_);
        Client& client = clientOf(c.request.channel);
        client.hasCallbacks = false;
        client.flags = {};
        return c.status(0);
    }
    case 6: return bypass(c);
    case 7:
        return list<DexamBptDescription_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                                   DexamBptDescription_t* r) {
            return t->DexamBptGetList(s, d, a, r);
        });
    case 8: {
        DexamBptRequest_t request{};
        read(in, request);
        if (c.bad()) return Outcome::Malformed;
        uint32_t number = 0;
        const uint32_t status = t->DexamBptSet(&request, &number);
        out.u32(number);
        return c.status(status);
    }
    case 9: {
        const uint32_t number = in.u32();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamBptClear(number));
    }
    case 10: {
        const uint32_t number = in.u32();
        const uint32_t configuration = in.u32();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamBptConfigure(number, configuration));
    }
    case 11:
        return list<DexamExecMode_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                              DexamExecMode_t* r) {
            return t->DexamExecGetModes(s, d, a, r);
        });
    case 12:
        return list<DexamResetLevel_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                                DexamResetLevel_t* r) {
            return t->DexamExecGetResetLevels(s, d, a, r);
        });
    case 13: {
        const uint32_t mode = in.u32();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecSetMode(mode));
    }
    case 14: {
        uint32_t mode = 0;
        const uint32_t status = t->DexamExecGetMode(&mode);
        out.u32(mode);
        return c.status(status);
    }
    case 15: {
        const uint32_t count = in.u32();
        const uint8_t cycles = in.u8();
        const uint8_t over = in.u8();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecSingleStep(count, cycles, over));
    }
    case 16: {
        const uint32_t level = in.u32();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecReset(level));
    }
    case 17: return c.status(t->DexamExecContinue());
    case 18: return c.status(t->DexamExecStop());
    case 19:
        return list<DexamExceptionInfo_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                                   DexamExceptionInfo_t* r) {
            return t->DexamExecGetExceptions(s, d, a, r);
        });
    case 20: {
        const uint32_t number = in.u32();
        const uint32_t action = in.u32();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecAssertException(number, action));
    }
    case 21:
        return list<DexamPipeStage_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                               DexamPipeStage_t* r) {
            return t->DexamExecGetPipeStages(s, d, a, r);
        });
    case 22:
        return list<DexamMemSpaceInfo_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                                  DexamMemSpaceInfo_t* r) {
            return t->DexamMemGetSpaces(s, d, a, r);
        });
    case 23:
        return list<DexamMemBlockInfo_t>(c, true, false, [&](uint32_t space, uint32_t s, uint32_t d, uint32_t* a,
                                                                 DexamMemBlockInfo_t* r) {
            return t->DexamMemGetBlocks(space, s, d, a, r);
        });
    case 24: return memWrite(c);
    case 25: return memRead(c);
    case 26:
        return list<uint32_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a, uint32_t* r) {
            return t->DexamGetOverlays(s, d, a, r);
        });
    case 27:
        return list<DexamRegGroup_t>(c, false, true, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                             DexamRegGroup_t* r) {
            return t->DexamRegGetGroups(s, d, a, r);
        });
    case 28:
        return list<DexamRegInfo_t>(c, true, true, [&](uint32_t group, uint32_t s, uint32_t d, uint32_t* a,
                                                           DexamRegInfo_t* r) {
            return t->DexamRegGetMap(group, s, d, a, r);
        });
    case 29:
        return list<uint32_t>(c, true, false, [&](uint32_t reg, uint32_t s, uint32_t d, uint32_t* a, uint32_t* r) {
            return t->DexamRegGetCompound(reg, s, d, a, r);
        });
    case 30: return regWrite(c);
    case 31: return regRead(c);
    case 98: {
        const uint32_t space = in.u32();
        if (c.bad()) return Outcome::Malformed;
        DexamCacheInfo info;
        const uint32_t status = t->DexamGetCacheInfo(space, &info.sets, &info.ways, &info.lineSize);
        write(out, info);
        return c.status(status);
    }
    case 99: return cacheCall(c, true);
    case 100: return cacheCall(c, false);
    case 102:
        return list<DexamParameterInfo_t>(c, false, false, [&](uint32_t, uint32_t s, uint32_t d, uint32_t* a,
                                                                   DexamParameterInfo_t* r) {
            return t->DexamGetParameters(s, d, a, r);
        });
    case 103: {
        const uint32_t count = in.count();
        if (c.bad() || !fitsReply(count, sizeof(DexamParameterValue_t))) return Outcome::Malformed;
        std::vector<DexamParameterValue_t> values(count ? count : 1);
        for (uint32_t i = 0; i < count && !c.bad(); ++i) read(in, values[i]);
        if (c.bad()) return Outcome::Malformed;
        auto error = std::make_unique<DexamFactoryErrorMessage_t>();
        const uint32_t status = t->DexamSetParameters(count, values.data(), error.get());
        write(out, *error);
        return c.status(status);
    }
    case 104:
    case 106: {
        in.u32();
        in.u32();
        if (c.bad()) return Outcome::Malformed;
        out.u32(0);
        return c.status(DEXAM_STATUS_CmdNotSupported);
    }
    case 105: {
        in.u32();
        const uint32_t n = in.count();
        in.skip(static_cast<std::size_t>(n) * 4);
        if (c.bad()) return Outcome::Malformed;
        return c.status(DEXAM_STATUS_CmdNotSupported);
    }
    case 107: {
        const uint32_t channel = in.u32();
        if (c.bad()) return Outcome::Malformed;
        if (channel != 0xFFFFFFFFu) return c.status(DEXAM_STATUS_CmdNotSupported);
        consoleInput_ = true;
        return c.status(0);
    }
    case 108:
    case 109: {
        DexamAddress_t first{}, second{};
        read(in, first);
        read(in, second);
        if (c.bad()) return Outcome::Malformed;
        return c.status(DEXAM_STATUS_CmdNotSupported);
    }
    case 110:
        return list<uint32_t>(c, true, false, [&](uint32_t stage, uint32_t s, uint32_t d, uint32_t* a, uint32_t* r) {
            return t->DexamExecGetPipeStageFields(stage, s, d, a, r);
        });
    case 111: {
        const std::string file = in.counted();
        if (c.bad()) return Outcome::Malformed;
        return c.status(wrapper_ ? wrapper_->DexamExecSetApplication(file.c_str()) : DEXAM_STATUS_CmdNotSupported);
    }
    case 112: {
        in.counted();
        if (c.bad()) return Outcome::Malformed;
        return c.status(DEXAM_STATUS_CmdNotSupported);
    }
    case 113: {
        uint64_t count = 0;
        const uint32_t status = t->DexamGetInstructionCount(&count);
        out.addr(count);
        return c.status(status);
    }
    case 114: {
        const uint8_t system = in.boolean() ? 1 : 0;
        if (c.bad()) return Outcome::Malformed;
        uint64_t count = 0;
        const uint32_t status = t->DexamGetCycleCount(system, &count);
        out.addr(count);
        return c.status(status);
    }
    case 115: {
        DexamAddress_t pc{};
        t->DexamGetPC(&pc);
        out.addr(pc.location.addr);
        return Outcome::Reply;
    }
    case 116: {
        DexamAddress_t pc{};
        uint8_t isVirtual = 0;
        t->DexamGetPC(&pc, &isVirtual);
        out.u8(isVirtual);
        out.addr(pc.location.addr);
        return Outcome::Reply;
    }
    case 117:
    case 118: {
        DexamAddress_t address{};
        read(in, address);
        if (c.bad()) return Outcome::Malformed;
        write(out, c.id == 117 ? t->VirtualToPhysical(address) : t->PhysicalToVirtual(address));
        return Outcome::Reply;
    }
    case 125:
        // No profiling interface: the count is 0 where the layout has one.
        if (v >= 0x70000) out.u32(0);
        return c.status(DEXAM_STATUS_CmdNotSupported);
    case 129:
        out.u8(t->DexamGetDisassembler() != nullptr ? 1 : 0);
        return c.status(0);
    case 138: {
        const uint32_t number = in.u32();
        if (c.bad()) return Outcome::Malformed;
        DexamBptDescription_t description{};
        const uint32_t status = t->DexamBptRead(number, &description);
        write(out, description.bptInfo);
        return c.status(status);
    }
    case 139: return loadedApplications(c);
    case 140: {
        const std::string file = in.counted();
        const uint8_t loadData = in.boolean() ? 1 : 0;
        const uint8_t verbose = in.boolean() ? 1 : 0;
        const std::string parameters = in.counted();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecLoadApplication(file.c_str(), loadData, verbose, parameters.c_str()));
    }
    case 141: {
        const std::string file = in.counted();
        if (c.bad()) return Outcome::Malformed;
        return c.status(t->DexamExecUnloadApplication(file.c_str()));
    }
    case 142: {
        const uint32_t start = in.u32();
        const uint32_t desired = in.count();
        if (c.bad()) return Outcome::Malformed;
        std::vector<DexamAddress_t> pcs(desired ? desired : 1);
        uint32_t actual = 0;
        const uint32_t status = t->DexamCommitedPCs(start, desired, &actual, pcs.data());
        actual = std::min(actual, desired);
        out.u32(actual);
        for (uint32_t i = 0; i < actual; ++i) out.addr(pcs[i].location.addr);
        return c.status(status);
    }
    case 143: {
        const std::string name = in.counted();
        if (c.bad()) return Outcome::Malformed;
        auto info = std::make_unique<DexamParameterInfo_t>();
        const uint32_t status = t->DexamGetParameterInfo(name.c_str(), info.get());
        write(out, *info);
        return c.status(status);
    }
    case 144: return parameterValues(c);
    case 145: {
        auto info = std::make_unique<DexamTargetInfo_t>();
        const uint32_t status = t->DexamGetTargetInfo(info.get());
        write(out, *info);
        return c.status(status);
    }
    case 152:
    case 153:
    case 154:
    case 155:
    case 156:
    case 157:
    case 158:
    case 159: return disassembler(c);
    case kCallShutdown: return shutdownCall(c);
    case 163: return selectSimulation(c);
    case 164:
        return handleList<DexamSimulation, DexamTargetInfo_t>(
            c, DexamHandleTable::Simulation,
            [](DexamSimulation* sim, uint32_t s, uint32_t d, DexamTargetInfo_t* r, uint32_t* a) {
                return sim->GetTargetInfos(s, d, r, a);
            });
    case kCallSimulationRelease: return simulationRelease(c);
    case 170:
        return handleList<DexamSimulationFactory, DexamParameterInfo_t>(
            c, DexamHandleTable::Factory,
            [](DexamSimulationFactory* f, uint32_t s, uint32_t d, DexamParameterInfo_t* r, uint32_t* a) {
                return f->GetParameterInfos(s, d, r, a);
            });
    case 171: return factoryInstantiate(c);
    default:
        if ((c.id >= 32 && c.id <= 37) || (c.id >= 119 && c.id <= 128) || (c.id >= 146 && c.id <= 149))
            return c.status(DEXAM_STATUS_CmdNotSupported);  // no profiling interface in this system
        return c.status(DEXAM_STATUS_UnknownCommand);
    }
}

Outcome DexamServer::bypass(Call& c) {
    const std::string command = c.in.counted();
    const uint32_t maxResponse = std::min(c.in.u32(), kTextReplyCap);
    if (c.bad()) return Outcome::Malformed;
    uint32_t version = 0;
    if (command.compare(0, 13, "POLM_VERSION ") == 0) {
        // A version that does not fit is refused and the old one stays.
        if (!parseDexamVersionText(command, version)) {
            c.out.u32(0);
            return c.status(DEXAM_STATUS_IllegalArgument);
        }
        c.request.channel->setProtocolVersion(version);
        if (wrapper_) wrapper_->setClientVersion(version);
        c.out.u32(0);
        return c.status(0);
    }
    if (command.find("AcceptsAppliInput") != std::string::npos) {
        if (!target_) return c.status(kNoTargetStatus);
        std::vector<char> response(maxResponse + 1, '\0');
        const uint32_t status = target_->DexamXfaceBypass(static_cast<uint32_t>(command.size()), command.c_str(),
                                                          maxResponse, maxResponse ? response.data() : nullptr);
        const uint32_t length = static_cast<uint32_t>(strnlen(response.data(), maxResponse));
        c.out.u32(length);
        c.out.raw(response.data(), length);
        return c.status(status);
    }
    const std::size_t colon = command.find(':');
    {
        std::lock_guard<std::mutex> hold(clientsMutex_);
        clientOf(c.request.channel).name = colon == std::string::npos ? "Debugger" : command.substr(colon + 1);
    }
    c.out.u32(0);
    return c.status(0);
}

Outcome DexamServer::memWrite(Call& c) {
    DexamAddress_t address{};
    read(c.in, address);
    const uint32_t units = c.in.u32();
    const uint32_t size = c.in.u32();
    if (c.bad() || !fitsReply(units, size)) return Outcome::Malformed;
    const uint64_t bytes = static_cast<uint64_t>(units) * size;
    if (c.in.remaining() < bytes) return Outcome::Malformed;
    std::vector<uint8_t> data(bytes ? bytes : 1);
    c.in.raw(data.data(), bytes);
    const uint8_t sideEffects = c.version() >= 0x60000 ? c.in.u8() : static_cast<uint8_t>(c.in.u32() != 0);
    if (c.bad()) return Outcome::Malformed;
    uint32_t actual = 0;
    const uint32_t status = target_->DexamMemWrite(address, units, size, data.data(), &actual, sideEffects);
    c.out.u32(std::min(actual, units));
    return c.status(status);
}

Outcome DexamServer::memRead(Call& c) {
    DexamAddress_t address{};
    read(c.in, address);
    const uint32_t units = c.in.u32();
    const uint32_t size = c.in.u32();
    const uint8_t sideEffects = c.version() >= 0x60000 ? c.in.u8() : static_cast<uint8_t>(c.in.u32() != 0);
    if (c.bad() || !fitsReply(units, size)) return Outcome::Malformed;
    const uint64_t bytes = static_cast<uint64_t>(units) * size;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
    if (!data) {
        dexamPrint(true, "DexamServer::handleRequest: cannot allocate data buffer\n");
        return Outcome::NoReply;
    }
    uint32_t actual = 0;
    const uint32_t status = target_->DexamMemRead(address, units, size, data.get(), &actual, sideEffects);
    actual = std::min(actual, units);
    c.out.u32(actual);
    c.out.raw(data.get(), static_cast<std::size_t>(actual) * size);
    return c.status(status);
}

Outcome DexamServer::regWrite(Call& c) {
    const uint32_t count = c.in.count();
    if (c.bad()) return Outcome::Malformed;
    std::vector<DexamRegValue_t> values(count ? count : 1);
    for (uint32_t i = 0; i < count && !c.bad(); ++i) read(c.in, values[i]);
    const uint8_t sideEffects = c.in.u32() != 0 ? 1 : 0;
    if (c.bad()) return Outcome::Malformed;
    uint32_t actual = 0;
    const uint32_t status = target_->DexamRegWrite(count, values.data(), &actual, sideEffects);
    c.out.u32(std::min(actual, count));
    return c.status(status);
}

Outcome DexamServer::regRead(Call& c) {
    const uint32_t count = c.in.count();
    if (c.bad()) return Outcome::Malformed;
    std::vector<DexamRegValue_t> values(count ? count : 1);
    for (uint32_t i = 0; i < count && !c.bad(); ++i) read(c.in, values[i]);
    const uint8_t sideEffects = c.in.u8();
    if (c.bad()) return Outcome::Malformed;
    uint32_t actual = 0;
    const uint32_t status = target_->DexamRegRead(count, values.data(), &actual, sideEffects);
    actual = std::min(actual, count);
    c.out.u32(actual);
    for (uint32_t i = 0; i < actual; ++i) write(c.out, values[i]);
    return c.status(status);
}

// Request: address (space, line), u32 lines, u8 flag; a write carries
// lines × line size data bytes after them.
Outcome DexamServer::cacheCall(Call& c, bool reading) {
    DexamLocation_t where{};
    read(c.in, where);
    const uint32_t lines = c.in.count();
    c.in.u8();
    if (c.bad()) return Outcome::Malformed;
    DexamCacheInfo info;
    if (target_->DexamGetCacheInfo(where.spaceId, &info.sets, &info.ways, &info.lineSize) != DEXAM_STATUS_OK) {
        dexamPrint(true, "DexamServer::handleRequest: cannot get cache len size\n");
        return Outcome::NoReply;
    }
    if (!fitsReply(lines, info.lineSize)) return Outcome::Malformed;
    const uint64_t bytes = static_cast<uint64_t>(lines) * info.lineSize;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
    if (!data) {
        dexamPrint(true, "DexamServer::handleRequest: cannot allocate data buffer\n");
        return Outcome::NoReply;
    }
    if (!reading) {
        c.in.raw(data.get(), bytes);
        if (c.bad()) return Outcome::Malformed;
        const uint32_t status = target_->DexamCacheWrite(where.spaceId, where.addr, lines, data.get());
        c.out.u32(status == DEXAM_STATUS_OK ? lines : 0);
        return c.status(status);
    }
    const uint32_t status = target_->DexamCacheRead(where.spaceId, where.addr, lines, data.get());
    const uint32_t done = status == DEXAM_STATUS_OK ? lines : 0;
    c.out.u32(done);
    c.out.raw(data.get(), static_cast<std::size_t>(done) * info.lineSize);
    // The interface gives no tag or state per line: the tag is the line
    // number, nothing is dirty, every line read is valid.
    for (uint32_t i = 0; i < done; ++i) {
        c.out.addr(where.addr + i);
        c.out.u8(0);
        c.out.u8(1);
    }
    return c.status(status);
}

Outcome DexamServer::loadedApplications(Call& c) {
    const uint32_t start = c.in.u32();
    const uint32_t desired = c.in.count();
    const uint32_t nameSize = c.in.count();
    const uint32_t parameterSize = c.in.count();
    if (c.bad() || !fitsReply(desired, static_cast<uint64_t>(nameSize) + parameterSize)) return Outcome::Malformed;
    std::vector<const char*> files(desired ? desired : 1, nullptr);
    uint32_t actual = 0;
    const uint32_t status = target_->DexamExecGetLoadedApplications(start, desired, &actual, files.data());
    actual = std::min(actual, desired);
    c.out.u32(actual);
    std::vector<char> block(std::max<std::size_t>(nameSize, parameterSize), '\0');
    for (uint32_t i = 0; i < actual; ++i) {
        std::fill(block.begin(), block.end(), '\0');
        if (nameSize && files[i]) std::memcpy(block.data(), files[i], strnlen(files[i], nameSize - 1));
        c.out.raw(block.data(), nameSize);
        std::fill(block.begin(), block.end(), '\0');
        c.out.raw(block.data(), parameterSize);
    }
    return c.status(status);
}

Outcome DexamServer::parameterValues(Call& c) {
    const uint32_t count = c.in.count();
    if (c.bad() || !fitsReply(count, sizeof(DexamParameterValue_t))) return Outcome::Malformed;
    std::vector<uint32_t> ids(count ? count : 1);
    for (uint32_t i = 0; i < count; ++i) {
        if (c.version() > kSequencedVersion) {
            ids[i] = c.in.u32();
            c.in.u32();
        } else {
            ids[i] = i;
        }
    }
    if (c.bad()) return Outcome::Malformed;
    std::vector<DexamParameterValue_t> values(count ? count : 1);
    uint32_t actual = 0;
    const uint32_t status = target_->DexamGetParameterValues(count, &actual, ids.data(), values.data());
    actual = std::min(actual, count);
    c.out.u32(actual);
    for (uint32_t i = 0; i < actual; ++i) write(c.out, values[i]);
    return c.status(status);
}

// Disassembler calls. Answers the disassembler delivers during the call come
// back as (number, sized text) or (address, sized texts) entries; the
// status ends the reply from 0x70000.
Outcome DexamServer::disassembler(Call& c) {
    auto* dis = static_cast<DexamDisassembler*>(target_->DexamGetDisassembler());
    DexamAddress_t address{};
    std::string file;
    uint32_t line = 0, mode = 0, desired = 0;
    if (c.id == 156 || c.id == 158 || c.id == 159) read(c.in, address);
    if (c.id == 157) {
        file = c.in.counted();
        line = c.in.u32();
    }
    if (c.id == 158) {
        mode = c.in.u32();
        desired = c.in.count();
    }
    if (c.bad()) return Outcome::Malformed;
    if (!dis) return c.status(DEXAM_DISASSEMBLER_STATUS_ERROR);
    DisassemblyCollector collector;
    auto writeLines = [&](bool withAddress, bool twoTexts) {
        const auto lines = collector.take();
        c.out.u32(static_cast<uint32_t>(lines.size()));
        for (const auto& l : lines) {
            if (withAddress) write(c.out, l.address);
            else c.out.u32(l.number);
            c.out.sized(l.first);
            if (twoTexts) c.out.sized(l.second);
            else if (withAddress) c.out.u32(l.number);
        }
    };
    switch (c.id) {
    case 152: c.out.u32(dis->GetType()); break;
    case 153: c.out.u32(dis->GetModeCount()); break;
    case 154:
        dis->GetModeNames(&collector);
        writeLines(false, false);
        break;
    case 155: c.out.u32(dis->GetCurrentMode()); break;
    case 156:
        c.out.u32(dis->GetSourceReferenceForAddress(&collector, address));
        writeLines(true, false);
        break;
    case 157: {
        DexamAddress_t found{};
        c.out.u32(dis->GetAddressForSourceReference(file.c_str(), line, found));
        write(c.out, found);
        break;
    }
    case 158: {
        DexamAddress_t next{};
        c.out.u32(dis->GetDisassembly(&collector, address, next, mode, desired));
        write(c.out, next);
        writeLines(true, true);
        break;
    }
    case 159: {
        uint32_t type = 0;
        c.out.u32(dis->GetInstructionType(address, &type));
        c.out.u32(type);
        break;
    }
    }
    if (c.version() >= 0x70000) c.out.u32(0);
    return Outcome::Reply;
}

Outcome DexamServer::shutdownCall(Call& c) {
    const bool flag = c.in.u32() != 0;
    if (c.bad()) return Outcome::Malformed;
    if (shutdownHandler_) shutdownHandler_(flag);
    return Outcome::NoReply;
}

DexamSimulation* DexamServer::simulationOf(uint64_t handle) {
    return static_cast<DexamSimulation*>(handles_.find(DexamHandleTable::Simulation, handle));
}

Outcome DexamServer::selectSimulation(Call& c) {
    const uint32_t index = c.in.u32();
    c.in.addr();
    c.in.addr();
    uint8_t flags[kSimulationCallbackKinds] = {};
    c.in.raw(flags, sizeof flags);
    if (c.bad()) return Outcome::Malformed;
    DexamSimulation* simulation =
        broker_ ? broker_->SelectSimulation(index, simulationCallbacks_.get(), simulationCallbacks_.get(), flags)
                : nullptr;
    uint64_t handle = 0;
    if (simulation) {
        handle = handles_.idOf(DexamHandleTable::Simulation, simulation);
        holdSimulation(c.request.channel, handle);
    }
    c.out.addr(handle);
    return Outcome::Reply;
}

// A list from an object a handle names: status (1 for an unknown handle),
// count, records.
template <class Object, class Record, class Op>
Outcome DexamServer::handleList(Call& c, DexamHandleTable::Kind kind, Op op) {
    const uint64_t handle = c.in.addr();
    const uint32_t start = c.in.u32();
    const uint32_t desired = listDesired(c.in);
    if (c.bad()) return Outcome::Malformed;
    auto* object = static_cast<Object*>(handles_.find(kind, handle));
    if (!object) {
        c.out.u32(DEXAM_STATUS_GeneralError);
        c.out.u32(0);
        return Outcome::Reply;
    }
    const uint32_t asked = allocatable<Record>(desired);
    std::vector<Record> records(asked ? asked : 1);
    uint32_t actual = 0;
    const uint32_t status = op(object, start, asked, records.data(), &actual);
    actual = std::min(actual, asked);
    c.out.u32(status);
    c.out.u32(actual);
    for (uint32_t i = 0; i < actual; ++i) write(c.out, records[i]);
    return Outcome::Reply;
}

Outcome DexamServer::simulationRelease(Call& c) {
    const uint64_t handle = c.in.addr();
    const bool shutdown = c.in.boolean();
    if (c.bad()) return Outcome::Malformed;
    if (DexamSimulation* simulation = simulationOf(handle)) {
        handles_.remove(handle);
        simulation->Release(shutdown);
    }
    return Outcome::NoReply;
}

Outcome DexamServer::factoryInstantiate(Call& c) {
    const uint64_t handle = c.in.addr();
    std::vector<DexamParameterValue_t> values;
    // Below 0x60000 a value takes no bytes, so no end entry could ever come.
    if (c.version() >= 0x60000) {
        for (;;) {
            DexamParameterValue_t& value = values.emplace_back();
            read(c.in, value);
            if (c.bad() || value.parameterID == kDexamParameterListEnd) break;
            if (values.size() > kDexamMaxRecords) return Outcome::Malformed;
        }
    } else {
        values.emplace_back().parameterID = kDexamParameterListEnd;
    }
    c.in.addr();
    c.in.addr();
    uint8_t flags[kSimulationCallbackKinds] = {};
    c.in.raw(flags, sizeof flags);
    if (c.bad()) return Outcome::Malformed;
    auto* factory = static_cast<DexamSimulationFactory*>(handles_.find(DexamHandleTable::Factory, handle));
    DexamSimulation* simulation =
        factory ? factory->Instantiate(values.data(), simulationCallbacks_.get(), simulationCallbacks_.get(), flags)
                : nullptr;
    uint64_t id = 0;
    if (simulation) {
        id = handles_.add(DexamHandleTable::Simulation, simulation);
        holdSimulation(c.request.channel, id);
    }
    c.out.addr(id);
    return Outcome::Reply;
}

} // namespace veyapi

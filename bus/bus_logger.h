#pragma once
// A bus component that passes every transaction through unchanged and
// publishes what passes as trace: each read and write before and after it is
// performed, and on request the snoops that travel upstream and their
// responses. A mapper does the routing; the logger answers its remap requests
// and names itself as the intermediary of every route, but only while one of
// its access sources is listened to, so that it costs nothing otherwise.

#include <cstdint>
#include <string>

#include "bus/ace_snoop_request.h"
#include "bus/bus_mapper.h"
#include "bus/remap_request.h"
#include "framework/component_base.h"
#include "framework/parameters.h"
#include "bus/dexam_trace_stub.h"
#include "trace/trace_source.h"

namespace pv {

class PVBusLogger : public kestel::Component, public RemapTransactionIntermediary {
public:
    static constexpr const char* typeName = "PVBusLogger";

    // The sources tell the logger when consumers come and go.
    struct trace_access_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t, uint8_t,
                                                uint32_t, uint32_t, kestel::size_and_pointer<2048>)> {
        explicit trace_access_t(PVBusLogger* l) : logger(l) { defineFields(); }
        void defineFields() override;
        void enabledChanged(bool) override { logger->updateLogging(); }
        PVBusLogger* logger;
    };
    struct trace_pre_access_t : trace_source_t<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t,
                                                    uint32_t, kestel::size_and_pointer<2048>)> {
        explicit trace_pre_access_t(PVBusLogger* l) : logger(l) { defineFields(); }
        void defineFields() override;
        void enabledChanged(bool) override { logger->updateLogging(); }
        PVBusLogger* logger;
    };
    struct trace_snoop_request_t : trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t)> {
        trace_snoop_request_t() { defineFields(); }
        void defineFields() override;
    };
    struct trace_snoop_response_t
        : trace_source_t<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t, bool, bool, bool, bool, bool,
                              kestel::size_and_pointer<128>)> {
        trace_snoop_response_t() { defineFields(); }
        void defineFields() override;
    };

    PVBusLogger(const std::string& name, kestel::SimulationContext* context, const kestel::Params& params = {});
    ~PVBusLogger() override;

    Bus& pvbus_s() { return pvbus_s_; }
    Bus& pvbus_m() { return pvbus_m_; }
    PVBusMapper<1, 64>& mapper() { return *mapper_; }
    kestel::ComponentTrace& componentTrace() { return stub_.trace(); }
    vanta::DexamTraceStub& debugView() { return stub_; }

    // Recomputes whether the logger must see the routes; when that changes,
    // the mapper asks for every route again.
    void updateLogging();
    bool loggingActive() const { return logging_active_ != 0; }

    void handleRead(Tx_Result& result, uint64_t address, const ReadTransaction& data,
                    Continuation<ReadTransaction>& next) override;
    void handleWrite(Tx_Result& result, uint64_t address, const WriteTransaction& data,
                     Continuation<WriteTransaction>& next) override;

    trace_access_t write_access{this}, read_access{this};
    trace_pre_access_t write_access_start{this}, read_access_start{this};
    trace_snoop_request_t snoop_request;
    trace_snoop_response_t snoop_response;

private:
    struct Control : PVBusMapperControl {
        PVBusLogger* owner;
        explicit Control(PVBusLogger* o);
        uint32_t onRemap(RemapRequest& r);
        void onSnoop(ACE::SnoopRequest* r, bool debug);
    };
    bool computeActive();
    template <class T, class Pre, class Post>
    void logged(Tx_Result& result, uint64_t address, const T& data, Continuation<T>& next, Pre& pre, Post& post,
                bool dataBefore);

    Bus pvbus_m_, pvbus_s_;
    Control control_;
    PVBusMapper<1, 64>* mapper_ = nullptr; // a child of the component
    uint8_t logging_active_ = 0;
    bool decided_ = false;
    vanta::DexamTraceStub stub_;
    bool trace_snoops_ = false, trace_debug_ = false;
};

struct PVBusLoggerFactory {
    static const char* componentName() { return PVBusLogger::typeName; }
    static std::unique_ptr<PVBusLogger> instantiate(const std::string& name, kestel::SimulationContext* context,
                                                    const kestel::Params& params) {
        return std::make_unique<PVBusLogger>(name, context, params);
    }
};

} // namespace pv

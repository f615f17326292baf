// Reading a large checkpoint-style document, next to the bare cost of walking the same
// characters through the stream, so the ratio holds on a noisy machine.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "trace/json_checkpoint_writer.h"
#include "trace/json_stream_reader.h"

namespace {

const std::string& document() {
    static const std::string text = [] {
        kestel::JSONValue root = kestel::JSONValue::makeObject();
        root["component"] = "RAMDevice";
        kestel::JSONValue regions = kestel::JSONValue::makeArray(0);
        for (int i = 0; i < 60000; ++i) {
            kestel::JSONValue r = kestel::JSONValue::makeObject();
            r["base"] = static_cast<unsigned long long>(0x20000000ull + i * 4096ull);
            r["size"] = 4096;
            r["rate"] = 1234567.5 + i / 7.0;
            r["name"] = "region_" + std::to_string(i);
            r["flags"] = kestel::JSONValue::makeArray(0);
            for (int k = 0; k < 4; ++k) r["flags"].push_back(k % 2 == 0);
            regions.push_back(std::move(r));
        }
        root["regions"] = std::move(regions);
        std::ostringstream os;
        kestel::JSONCheckpointWriter(false, true).write(os, root);
        return os.str();
    }();
    return text;
}

void BM_JsonStreamReaderParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        std::istringstream is(text);
        kestel::JSONStreamReader reader(is);
        kestel::JSONValue v;
        if (!reader.parse(v, false)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_JsonStreamReaderParse)->Unit(benchmark::kMillisecond);

// Baseline: peek and get every character of the same text through the same kind of stream.
void BM_IstreamPeekGetBaseline(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        std::istringstream is(text);
        uint64_t sum = 0;
        while (is.peek() != std::istream::traits_type::eof()) sum += static_cast<unsigned>(is.get());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IstreamPeekGetBaseline)->Unit(benchmark::kMillisecond);

// Baseline: the same walk on the stream's buffer, as the reader does it.
void BM_StreambufWalkBaseline(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        std::istringstream is(text);
        std::streambuf* b = is.rdbuf();
        uint64_t sum = 0;
        while (b->sgetc() != std::istream::traits_type::eof()) sum += static_cast<unsigned>(b->sbumpc());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StreambufWalkBaseline)->Unit(benchmark::kMillisecond);

} // namespace

// U64JSON encode and decode of one object of 1,000 members (short names,
// unsigned values), reported per member. Warm: the buffer is reused, so
// encoding allocates nothing once it has grown. The baselines copy and sum
// the same words, the floor for writing and for reading them.
#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovren/base/json_text.h"
#include "ovren/base/u64json.h"

using namespace ovren::r0master;

namespace {

// Generates one set of names and values, writes it through a handle and reads it back through a
// cursor, timing each direction. The name list and the encoded buffer are built on first use and
// then shared, so their set-up stays outside the timed loops. All four benchmarks count members as
// items, so their rates compare directly even though the baselines move whole words.
constexpr int members = 1000;

const std::vector<std::string>& names() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> n;
        for (int i = 0; i < members; ++i) n.push_back("m" + std::to_string(i));
        return n;
    }();
    return list;
}

void encode(U64JsonBuffer& buffer) {
    U64JsonObjectHandle object = U64JsonWriter(buffer).openObject();
    // Values are powers of three: 3, 9, 27 and so on. 3^41 exceeds 64 bits, so from the 41st
    // member they wrap modulo 2^64, which is well defined for unsigned and, the factor being odd,
    // never gives zero.
    uint64_t value = 1;
    for (const std::string& name : names()) object.add(name).writeU64(value *= 3);
}

const U64JsonBuffer& encoded() {
    static const U64JsonBuffer buffer = [] {
        U64JsonBuffer b;
        encode(b);
        return b;
    }();
    return buffer;
}

void BM_U64JsonEncodeObject1000(benchmark::State& state) {
    U64JsonBuffer buffer;
    // Builds the name list and grows the buffer, so this must stay ahead of the allocation count
    // read below.
    encode(buffer);
    const size_t before = g_allocations.load();
    for (auto _ : state) {
        buffer.clear();
        encode(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * members);
}
BENCHMARK(BM_U64JsonEncodeObject1000);

void BM_U64JsonDecodeObject1000(benchmark::State& state) {
    const U64JsonBuffer& buffer = encoded();
    const size_t before = g_allocations.load();
    for (auto _ : state) {
        U64JsonReader reader(buffer);
        const U64JsonObjectReader object = reader.openObject();
        // One cursor walks the members in sequence, so each name has to be read before its value,
        // count() times.
        U64JsonReader cursor = object.members();
        uint64_t sum = 0;
        for (uint64_t i = 0; i < object.count(); ++i) {
            sum += cursor.readMemberName().size();
            sum += cursor.readU64();
        }
        benchmark::DoNotOptimize(sum);
    }
    reportAllocations(state, before);
    state.SetItemsProcessed(state.iterations() * members);
}
BENCHMARK(BM_U64JsonDecodeObject1000);

void BM_BaselineCopyWords1000(benchmark::State& state) {
    const U64JsonBuffer& source = encoded();
    U64JsonBuffer buffer;
    // Grows the buffer before timing starts, leaving the loop with the copy alone.
    buffer.append(source.data(), source.size());
    for (auto _ : state) {
        buffer.clear();
        buffer.append(source.data(), source.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * members);
}
BENCHMARK(BM_BaselineCopyWords1000);

void BM_BaselineSumWords1000(benchmark::State& state) {
    const U64JsonBuffer& source = encoded();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t w : source.vector()) sum += w;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * members);
}
BENCHMARK(BM_BaselineSumWords1000);

} // namespace

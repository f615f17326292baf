// CPI of one instruction: the per-instruction walk of an instruction tree, warm
// (tree and opcodes in cache), next to an empty table (size rule and the default
// only) as the baseline. The tree holds about 200 Quibb classes, 2- and 4-byte
// roots, three levels deep, as a realistic CPI file gives.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "plugins/cpi/cpi_per_class_utils.h"
#include "plugins/cpi/cpi_plugin_interface.h"
#include "plugins/cpi/instruction_node.h"

#include <cstdint>
#include <random>
#include <vector>

namespace {

InstructionNode cls(std::uint32_t mask, std::uint32_t value, std::int32_t size, double cpi) {
    InstructionNode n;
    n.mask = mask;
    n.value = value;
    n.size = size;
    n.cpi = cpi;
    return n;
}

std::vector<InstructionNode> realisticTree() {
    std::vector<InstructionNode> roots;
    double cpi = 1.0;
    // 2-byte classes: 16 roots on the top nibble, 4 children each, 1 grandchild each.
    for (std::uint32_t top = 0; top < 16; ++top) {
        InsertNode(roots, cls(0xF000, top << 12, 2, cpi += 0.01));
        for (std::uint32_t sub = 0; sub < 4; ++sub) {
            InsertNode(roots, cls(0xFF00, (top << 12) | (sub << 8), 2, cpi += 0.01));
            InsertNode(roots, cls(0xFFF0, (top << 12) | (sub << 8) | 0x10, 2, cpi += 0.01));
        }
    }
    // 4-byte classes under the three wide prefixes.
    for (std::uint32_t prefix : {0xE8000000u, 0xF0000000u, 0xF8000000u}) {
        InsertNode(roots, cls(0xF8000000u, prefix, 4, cpi += 0.01));
        for (std::uint32_t sub = 0; sub < 8; ++sub) {
            InsertNode(roots, cls(0xFF000000u, prefix | (sub << 24), 4, cpi += 0.01));
            for (std::uint32_t leaf = 0; leaf < 4; ++leaf)
                InsertNode(roots, cls(0xFFF00000u, prefix | (sub << 24) | (leaf << 20), 4, cpi += 0.01));
        }
    }
    SortTree(roots);
    return roots;
}

std::vector<std::uint32_t> mixedOpcodes() {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> ops(4096);
    for (std::uint32_t& op : ops) {
        const std::uint32_t r = rng();
        op = (r & 1) ? (r >> 16) : (0xE8000000u | (r & 0x17FFFFFFu));  // half narrow, half wide
    }
    return ops;
}

void run(benchmark::State& state, const std::vector<InstructionNode>& roots) {
    const std::vector<std::uint32_t> ops = mixedOpcodes();
    std::size_t i = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CPIPerClass::Utils::LookupCpi(roots, 1.0, ops[i], CPIPerClass::Utils::Quibb));
        i = (i + 1) & (ops.size() - 1);
    }
    reportAllocations(state, before);
}

void BM_LookupCpiEmptyTable(benchmark::State& state) { run(state, {}); }
BENCHMARK(BM_LookupCpiEmptyTable);

void BM_LookupCpiRealisticTree(benchmark::State& state) {
    static const std::vector<InstructionNode> roots = realisticTree();
    run(state, roots);
}
BENCHMARK(BM_LookupCpiRealisticTree);

// The core's per-instruction call through the handler interface (virtual call and
// code-type mapping on top of the lookup), warm, same tree and opcodes as above.
void runHandler(benchmark::State& state, const std::vector<InstructionNode>& roots) {
    CorePerformanceProfile profile;
    profile.tables[CPIPerClass::Utils::Quibb].roots = roots;
    CPIPerClass::HandlerImplementation impl(profile);
    kestel::CpiPluginHandlerInterface* handler = &impl;
    benchmark::DoNotOptimize(handler);
    const std::vector<std::uint32_t> ops = mixedOpcodes();
    std::size_t i = 0;
    const std::size_t before = g_allocations;
    for (auto _ : state) {
        benchmark::DoNotOptimize(handler->ComputeCpi(ops[i], CPIPerClass::CodeQuibb));
        i = (i + 1) & (ops.size() - 1);
    }
    reportAllocations(state, before);
}

void BM_ComputeCpiEmptyProfile(benchmark::State& state) { runHandler(state, {}); }
BENCHMARK(BM_ComputeCpiEmptyProfile);

void BM_ComputeCpiRealisticProfile(benchmark::State& state) { runHandler(state, realisticTree()); }
BENCHMARK(BM_ComputeCpiRealisticProfile);

} // namespace

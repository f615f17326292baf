#pragma once
// Counts every allocation of the benchmark program that includes it (once per
// program), so each benchmark can report allocations per operation; the hot
// paths must show zero. The replacements stay out of line so that the compiler
// does not pair an inlined malloc with a visible free.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

inline std::atomic<std::size_t> g_allocations{0};

[[gnu::noinline]] void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Publishes the allocations made since `before` as a per-iteration counter.
inline void reportAllocations(benchmark::State& state, std::size_t before, const char* name = "allocs/op") {
    state.counters[name] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                              benchmark::Counter::kAvgIterations);
}

// Stream buffer under every component message stream: text collects in a
// fixed put area (and an overflow store once that is full); each flush hands
// the whole collected text, NUL-terminated, to the output hook.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace kestel {

class vantastreambuf : public std::basic_streambuf<char> {
public:
    explicit vantastreambuf(size_t capacity);
    ~vantastreambuf() override;
    vantastreambuf(const vantastreambuf&) = delete;
    vantastreambuf& operator=(const vantastreambuf&) = delete;

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    // Called once per flush with the text written since the previous flush.
    virtual void outputHook(const char* text) = 0;

private:
    void appendToStore(const char* data, size_t length);

    size_t capacity_;
    char* putArea_;
    std::vector<char> store_;
};

class vantaostream : public vantastreambuf, public std::ostream {
public:
    explicit vantaostream(size_t capacity = 256) : vantastreambuf(capacity), std::ostream(this) {}
};

} // namespace kestel

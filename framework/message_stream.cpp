#include "framework/message_stream.h"

#include <cstring>

namespace kestel {

vantastreambuf::vantastreambuf(size_t capacity)
    : capacity_(capacity), putArea_(new char[capacity]) {
    setp(putArea_, putArea_ + capacity_);
}

vantastreambuf::~vantastreambuf() { delete[] putArea_; }

void vantastreambuf::appendToStore(const char* data, size_t length) {
    store_.insert(store_.end(), data, data + length);
}

vantastreambuf::int_type vantastreambuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    appendToStore(pbase(), static_cast<size_t>(pptr() - pbase()));
    char ch = traits_type::to_char_type(c);
    appendToStore(&ch, 1);
    setp(putArea_, putArea_ + capacity_);
    return c;
}

int vantastreambuf::sync() {
    size_t used = static_cast<size_t>(pptr() - pbase());
    if (store_.empty() && used < capacity_) {
        // Shorter than the capacity: terminated in place, no copy.
        putArea_[used] = '\0';
        setp(putArea_, putArea_ + capacity_);
        outputHook(putArea_);
        return 0;
    }
    appendToStore(pbase(), used);
    const char nul = '\0';
    appendToStore(&nul, 1);
    setp(putArea_, putArea_ + capacity_);
    struct ClearOnExit {
        std::vector<char>& store;
        ~ClearOnExit() { store.clear(); }
    } clear{store_};
    outputHook(store_.data());
    return 0;
}

} // namespace kestel

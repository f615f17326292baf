#include "trace/checkpoint_interfaces.h"

#include <algorithm>
#include <cerrno>

namespace cp {

bool StreamInterface::readNamedStream(const char* name, std::stringstream& out, bool* tooLarge, uint64_t limit) {
    if (tooLarge) *tooLarge = false;
    const uint32_t h = openStream(name, 0);
    if (h == kInvalidHandle) return false;
    std::string text;
    char buf[1024];
    int32_t n;
    bool ok = true;
    while ((n = readBuf(h, buf, sizeof buf)) > 0) {
        if (static_cast<uint32_t>(n) > sizeof buf) { // a stream that claims more than asked for
            ok = false;
            break;
        }
        if (text.size() + static_cast<uint64_t>(n) > limit) {
            if (tooLarge) *tooLarge = true;
            ok = false;
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    if (n < 0) ok = false;
    const int error = ok ? 0 : errno;  // why the read failed, past the close
    if (ok) {
        out.str(std::move(text));
        out.clear();
        out.seekg(0);
    }
    closeStream(h);
    if (!ok) errno = error;
    return ok;
}

bool StreamInterface::writeNamedStream(const char* name, std::stringstream& in) {
    const uint32_t h = openStream(name, 1);
    if (h == kInvalidHandle) return false;
    const std::string_view text = in.view();
    bool ok = true;
    // writeFully takes 32-bit counts; the text may in principle be longer.
    for (size_t done = 0; ok && done < text.size();) {
        const uint32_t part = static_cast<uint32_t>(std::min<size_t>(text.size() - done, kMaxTransfer));
        ok = writeFully(h, text.data() + done, part);
        done += part;
    }
    closeStream(h);
    return ok;
}

bool StreamInterface::transferFully(uint32_t handle, void* buffer, uint32_t count) {
    char* p = static_cast<char*>(buffer);
    while (count > 0) {
        const int32_t n = readBuf(handle, p, std::min(count, kMaxTransfer));
        // 0 is the end of the stream: a truncated stream must fail, not spin.
        if (n <= 0 || static_cast<uint32_t>(n) > count) return false;
        p += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

bool StreamInterface::writeFully(uint32_t handle, const void* buffer, uint32_t count) {
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const int32_t n = writeBuf(handle, p, std::min(count, kMaxTransfer));
        // A stream that takes nothing would otherwise be retried for ever.
        if (n <= 0 || static_cast<uint32_t>(n) > count) return false;
        p += n;
        count -= static_cast<uint32_t>(n);
    }
    return true;
}

} // namespace cp

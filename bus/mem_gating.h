#pragma once
// The shared core of the memory gates: does an address fall in the gated
// memory, and is an access with a given security let through, refused with an
// error, or refused silently (reads as zero, writes dropped)? A page that has
// one answer throughout is decided once for its route; a page that a range or
// bitmap boundary splits gets a check on every access. The policy belongs to
// the derived gate.

#include <cstdint>
#include <vector>

#include "bus/remap_request.h"

class MemGating {
public:
    // Checks each access of a split page against the gate.
    class RemapTransactionIntermediary final : public pv::RemapTransactionIntermediary {
    public:
        RemapTransactionIntermediary(MemGating* gate, uint8_t path) : gate_(gate), path_(path) {}
        void handleRead(pv::Tx_Result& result, uint64_t address, const pv::ReadTransaction& data,
                        Continuation<pv::ReadTransaction>& next) override;
        void handleWrite(pv::Tx_Result& result, uint64_t address, const pv::WriteTransaction& data,
                         Continuation<pv::WriteTransaction>& next) override;
        uint8_t path() const { return path_; }

    private:
        MemGating* gate_;
        uint8_t path_;
    };

    MemGating();
    virtual ~MemGating();
    MemGating(const MemGating&) = delete;
    MemGating& operator=(const MemGating&) = delete;

    // The policy, given the access's security, the path and the region test's answer.
    virtual bool isViolation(bool nonSecure, uint8_t path, bool gateBit) = 0;
    virtual bool isAllowed(bool nonSecure, uint8_t path, bool gateBit) = 0;
    // The request is null when a single access (not a route) was refused; checkedAccess()
    // then tells which.
    virtual void reportViolation(pv::RemapRequest* request, bool nonSecure, uint8_t path, bool gateBit) = 0;
    // True: refused accesses get an error; false: they read as zero and writes are dropped.
    virtual bool respondWithError(bool nonSecure) = 0;

    // The route for a remap request (or none): 0 to let it through, or the
    // mapper's abort (error) or ignore (read as zero) answer.
    uint32_t routeCheck(pv::RemapRequest* request, uint64_t address, bool nonSecure, uint8_t path);
    // The gate bit of an address, reduced modulo the alias size first.
    bool regionTest(uint64_t address) const;
    // Whether every byte of the 4 KiB page holding the address has one gate bit.
    bool pageUniform(uint64_t address) const;

    // Configuration, by the derived gate. A zero alias or block size is
    // refused (false) and the previous value kept.
    bool setAliasSize(uint32_t size);
    bool setBlockSize(uint32_t bytes);
    void setRangeCheck(bool enabled, uint32_t base, uint32_t limit);
    void setBitmapCheck(bool enabled) { bitmap_enabled_ = enabled; }
    // Sizes the bitmap to cover the alias size (one word per 32 blocks), new
    // words taking the fill value.
    void sizeBitmap(uint32_t fill);
    std::vector<uint32_t>& bitmap() { return bitmap_; }

    // The access the per-access checker is deciding (valid while it runs).
    struct CheckedAccess {
        uint64_t address = 0;
        const pv::TransactionAttributes* attributes = nullptr;
    };
    const CheckedAccess& checkedAccess() const { return checked_; }

    uint64_t reduce(uint64_t address) const { return alias_size_ ? address % alias_size_ : address; }
    uint32_t aliasSize() const { return alias_size_; }
    uint32_t blockSize() const { return block_size_; }
    uint32_t bytesPerWord() const { return bytes_per_word_; }
    RemapTransactionIntermediary& intermediary(uint8_t path) { return path ? second_ : first_; }

private:
    // The bit of one block; blocks past the bitmap's end read as clear.
    bool blockBit(uint64_t block) const;
    pv::Tx_Result refuse(bool nonSecure, const pv::TransactionPayload* payload, bool isRead);
    template <class T>
    void check(pv::Tx_Result& result, uint64_t address, const T& data,
               pv::RemapTransactionIntermediary::Continuation<T>& next, uint8_t path, bool isRead);

    RemapTransactionIntermediary first_{this, 0};
    RemapTransactionIntermediary second_{this, 1};
    bool bitmap_enabled_ = false;
    std::vector<uint32_t> bitmap_;
    uint32_t alias_size_ = 0; // 0: addresses are not reduced
    bool range_enabled_ = false;
    uint32_t range_base_ = 0, range_limit_ = 0;
    uint32_t block_size_ = 4096;
    uint32_t bytes_per_word_ = 32u * 4096u;
    CheckedAccess checked_;
};

// Byte aliases and little-endian helpers shared by every byte format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace murn {

using Bytes = std::vector<uint8_t>;
using Bytes20 = std::array<uint8_t, 20>;
using Bytes32 = std::array<uint8_t, 32>;  // hashes, ids, private keys
using Bytes33 = std::array<uint8_t, 33>;  // compressed public keys

inline void AppendU8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void AppendU16LE(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendU32LE(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU64LE(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendBytes(Bytes& out, const uint8_t* p, size_t n) {
  if (n) out.insert(out.end(), p, p + n);
}
template <size_t N>
inline void AppendBytes(Bytes& out, const std::array<uint8_t, N>& a) {
  out.insert(out.end(), a.begin(), a.end());
}
inline void AppendBytes(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

inline uint32_t ReadU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t ReadU64LE(const uint8_t* p) {
  return uint64_t(ReadU32LE(p)) | uint64_t(ReadU32LE(p + 4)) << 32;
}
inline void WriteU32LE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bounded reader over untrusted bytes. Every read checks the remaining length
// first; a read past the end answers false, leaves the position unchanged and
// marks the reader failed. It never throws and never allocates on its own.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size, size_t offset = 0)
      : data_(data), size_(size), pos_(offset <= size ? offset : size), ok_(offset <= size) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool Ok() const { return ok_; }
  bool Has(size_t n) const { return n <= Remaining(); }

  bool Skip(size_t n) {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  bool ReadBytes(uint8_t* out, size_t n) {
    if (!Need(n)) return false;
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // Checks the length before sizing the vector, so a claimed length cannot
  // make it allocate more than the input holds.
  bool ReadBytes(Bytes& out, size_t n) {
    if (!Need(n)) return false;
    out.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return true;
  }
  template <size_t N>
  bool ReadArray(std::array<uint8_t, N>& out) {
    return ReadBytes(out.data(), N);
  }
  bool ReadU8(uint8_t& v) {
    if (!Need(1)) return false;
    v = data_[pos_++];
    return true;
  }
  bool ReadU16LE(uint16_t& v) {
    if (!Need(2)) return false;
    v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool ReadU32LE(uint32_t& v) {
    if (!Need(4)) return false;
    v = murn::ReadU32LE(data_ + pos_);
    pos_ += 4;
    return true;
  }
  bool ReadU64LE(uint64_t& v) {
    if (!Need(8)) return false;
    v = murn::ReadU64LE(data_ + pos_);
    pos_ += 8;
    return true;
  }

 private:
  bool Need(size_t n) {
    if (ok_ && n <= size_ - pos_) return true;
    ok_ = false;
    return false;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool ok_;
};

}  // namespace murn

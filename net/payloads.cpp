/*
 * Decodes peer payloads by fixed offsets and a bounds-checked ByteReader. Each function first
 * refuses inputs shorter than its minimum form, then reads fields in order, so the reads that
 * follow rely on that length test.
 */
#include "net/payloads.h"

#include <algorithm>

#include "net/peer_manager.h"

namespace murn::net {

std::optional<uint64_t> ParseVersionHeight(const Bytes& payload) {
  // The height is the 8 bytes at offset 20, so 28 bytes are the least that hold it.
  if (payload.size() <= 27) return std::nullopt;
  return ReadU64LE(payload.data() + 20);
}

uint64_t ParsePingNonce(const Bytes& payload) { return payload.size() >= 8 ? ReadU64LE(payload.data()) : 0; }

std::optional<InvList> ParseInvList(const Bytes& payload) {
  if (payload.size() <= 1) return std::nullopt;
  ByteReader r(payload.data(), payload.size());
  InvList list;
  r.ReadU16LE(list.declared);
  if (list.declared > MAX_INV_ITEMS) return list;
  // Only whole 36-byte items (a 4-byte type and a 32-byte hash) are read. A declared count of 3
  // with 80 bytes after it gives 2 items, so the vector never grows past what the payload holds.
  size_t fit = std::min<size_t>(list.declared, r.Remaining() / 36);
  list.items.resize(fit);
  for (InvItem& item : list.items) {
    uint32_t type = 0;
    r.ReadU32LE(type);
    item.type = static_cast<InvType>(type);
    r.ReadArray(item.hash);
  }
  return list;
}

std::vector<std::pair<std::string, uint16_t>> ParseAddrList(const Bytes& payload) {
  std::vector<std::pair<std::string, uint16_t>> out;
  ByteReader r(payload.data(), payload.size());
  uint8_t n = 0;
  if (!r.ReadU8(n)) return out;
  for (uint8_t i = 0; i < n; ++i) {
    uint8_t a[4];
    uint16_t port = 0;
    // Each entry is 4 address bytes and a 2-byte port; a partial tail ends the list.
    if (!r.Has(6)) break;
    r.ReadBytes(a, 4);
    r.ReadU16LE(port);
    out.emplace_back(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                         std::to_string(a[3]),
                     port);
  }
  return out;
}

std::optional<GetBlocksRequest> ParseGetBlocks(const Bytes& payload) {
  // 69 bytes are the least that hold the version (4), the count (1), one hash and the stop hash
  // (32 each).
  if (payload.size() <= 68) return std::nullopt;
  ByteReader r(payload.data(), payload.size());
  GetBlocksRequest req;
  uint8_t n = 0;
  r.ReadU32LE(req.version);
  r.ReadU8(n);
  for (uint8_t i = 0; i < n && r.Has(32); ++i) {
    Bytes32 h;
    r.ReadArray(h);
    req.hashes.push_back(h);
  }
  // The stop hash sits after all n declared hashes, whether or not they fit.
  ByteReader stop(payload.data(), payload.size(), 5 + size_t{32} * n);
  if (!stop.ReadArray(req.stop)) req.stop = {};
  return req;
}

namespace {

// The common head of "solution" and "comine".
void ReadHead(ByteReader& r, Bytes32& prev, uint64_t& height, uint32_t& nonce) {
  r.ReadArray(prev);
  r.ReadU64LE(height);
  r.ReadU32LE(nonce);
}

bool ReadScript(ByteReader& r, Bytes& script) {
  uint8_t len = 0;
  return r.ReadU8(len) && len >= 1 && r.ReadBytes(script, len);
}

}  // namespace

std::optional<SolutionRecord> ParseSolution(const Bytes& payload) {
  // The head is 44 bytes (32 + 8 + 4), so the script length byte is the first byte past 44.
  if (payload.size() <= 44) return std::nullopt;
  ByteReader r(payload.data(), payload.size());
  SolutionRecord s;
  ReadHead(r, s.prev_hash, s.height, s.nonce);
  if (!ReadScript(r, s.script)) return std::nullopt;
  return s;
}

std::optional<COMineRecord> ParseCOMine(const Bytes& payload) {
  // 76 adds the 32-byte claimed hash to that head.
  if (payload.size() <= 76) return std::nullopt;
  ByteReader r(payload.data(), payload.size());
  COMineRecord c;
  ReadHead(r, c.prev_hash, c.height, c.nonce);
  r.ReadArray(c.claimed_hash);
  if (!ReadScript(r, c.script)) return std::nullopt;
  return c;
}

}  // namespace murn::net

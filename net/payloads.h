// Readers of the peer protocol's payloads. Each takes untrusted bytes and
// answers an empty result, or the part the format allows, never reading past
// the input or allocating more than it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "net/inventory.h"

namespace murn::net {

// The announced chain height of a "version" payload; only payloads of more
// than 27 bytes carry one.
std::optional<uint64_t> ParseVersionHeight(const Bytes& payload);

// The nonce of a "ping" (or "pong"): its first 8 bytes, 0 when shorter.
uint64_t ParsePingNonce(const Bytes& payload);

struct InvList {
  uint16_t declared = 0;  // the count field
  // The whole items the payload holds, up to `declared`; none when the count
  // is over 1,000. Items of unknown types are kept for the caller to skip.
  std::vector<InvItem> items;
};
// "inv" / "getdata". Empty for a payload of 1 byte or less.
std::optional<InvList> ParseInvList(const Bytes& payload);

// "addr": up to the count byte, as many whole entries as fit; each address
// as dotted text with its port.
std::vector<std::pair<std::string, uint16_t>> ParseAddrList(const Bytes& payload);

struct GetBlocksRequest {
  uint32_t version = 0;
  std::vector<Bytes32> hashes;  // the sender's tip, then its locator
  Bytes32 stop{};               // all zero: no stop (also when absent)
};
// "getblocks": only payloads longer than 68 bytes are read.
std::optional<GetBlocksRequest> ParseGetBlocks(const Bytes& payload);

struct SolutionRecord {
  Bytes32 prev_hash{};
  uint64_t height = 0;
  uint32_t nonce = 0;
  Bytes script;
};
// "solution": more than 44 bytes, a script length of at least 1, and room
// for the whole script.
std::optional<SolutionRecord> ParseSolution(const Bytes& payload);

struct COMineRecord {
  Bytes32 prev_hash{};
  uint64_t height = 0;
  uint32_t nonce = 0;
  Bytes32 claimed_hash{};
  Bytes script;
};
// "comine": more than 76 bytes, a script length of at least 1, and room for
// the whole script.
std::optional<COMineRecord> ParseCOMine(const Bytes& payload);

}  // namespace murn::net

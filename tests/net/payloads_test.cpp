/*
 * Checks the exact bytes PeerManager's builders write and the bounds its parsers keep, then the
 * block locator that BuildLocatorGetBlocks makes from a LocatorChainView. Each builder test
 * compares a payload against literal hex, a checksum or a size, so any change to field order or
 * width shows up here. The parser tests cut or enlarge built payloads to find the shortest input
 * accepted and what a lying count yields. FakeChain stands in for the chain, with one height that
 * can be made to throw.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/hash.h"
#include "core/hex.h"
#include "net/locator.h"
#include "net/payloads.h"
#include "net/peer_manager.h"

namespace murn::net {
namespace {

constexpr uint32_t MAGIC = 0x724D524E;

// Hex of the payload checksum, compared against literal values so the checksum routine is fixed
// along with the payload bytes.
std::string Checksum(const Bytes& payload) {
  auto s = PayloadChecksum(payload.data(), payload.size());
  return BytesToHex(s.data(), s.size());
}

// A 32-byte hash with every byte set to v, so different hashes are easy to tell apart in failures.
Bytes32 Filled(uint8_t v) {
  Bytes32 h;
  h.fill(v);
  return h;
}

TEST(PeerManager, ExactPayloads) {
  PeerManager pm(MAGIC);
  P2PMessage version = pm.BuildVersionMessage(1751328000, 0);
  EXPECT_EQ(version.command, "version");
  EXPECT_EQ(BytesToHex(version.payload),
            "010000000100000000000000002563680000000000000000000000000c2f4d75726e3a302e312e302f01");
  EXPECT_EQ(Checksum(version.payload), "e7a95034");
  P2PMessage inv = pm.BuildInvMessage({{InvType::BLOCK, Bytes32{}}});
  // One inv item makes 38 bytes: the two-byte count plus one 36-byte item, the sizes that InvList
  // below relies on.
  EXPECT_EQ(inv.payload.size(), 38u);
  EXPECT_EQ(Checksum(inv.payload), "cce3ec20");
  EXPECT_EQ(BytesToHex(pm.BuildPingMessage().payload), "efbeadde00000000");
  // The pong payload is the nonce as eight little-endian bytes.
  EXPECT_EQ(pm.BuildPongMessage(7).payload, Bytes({7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(pm.BuildVerackMessage().payload.empty());
  EXPECT_EQ(pm.BuildRejectMessage().command, "reject");
  EXPECT_EQ(pm.BuildRejectMessage().magic, MAGIC);
}

TEST(PeerManager, BuildersRefuseWhatCannotBeWritten) {
  PeerManager pm(MAGIC);
  // An inv list takes at most 1,000 items; the builder throws rather than write more.
  EXPECT_NO_THROW(pm.BuildInvMessage(std::vector<InvItem>(1000)));
  EXPECT_THROW(pm.BuildInvMessage(std::vector<InvItem>(1001)), std::invalid_argument);
  Bytes s255(255, 0x76), s256(256, 0x76);
  auto comine = pm.BuildCOMineMessage(Filled(1), 5, 9, Filled(2), s255);
  EXPECT_EQ(comine.payload.size(), 77u + 255);
  // The script length is a single byte at offset 76 after 76 fixed bytes, so 255 is the largest
  // script and 256 throws.
  EXPECT_EQ(comine.payload[76], 255);
  EXPECT_THROW(pm.BuildCOMineMessage(Filled(1), 5, 9, Filled(2), s256), std::invalid_argument);
  EXPECT_EQ(pm.BuildSolutionMessage(Filled(1), 5, 9, s255).payload.size(), 45u + 255);
  EXPECT_THROW(pm.BuildSolutionMessage(Filled(1), 5, 9, s256), std::invalid_argument);
}

TEST(PeerManager, AddrList) {
  PeerManager pm(MAGIC);
  std::vector<std::pair<std::string, uint16_t>> peers;
  for (int i = 0; i < 45; ++i) peers.emplace_back("10.0.0." + std::to_string(i), uint16_t(8333 + i));
  Bytes p = pm.BuildAddrMessage(peers).payload;
  // 45 peers are cut to the first 30; each entry is six bytes after a one-byte count.
  ASSERT_EQ(p.size(), 1u + 30 * 6);
  EXPECT_EQ(p[0], 30);
  auto back = ParseAddrList(p);
  ASSERT_EQ(back.size(), 30u);
  EXPECT_EQ(back[29], std::make_pair(std::string("10.0.0.29"), uint16_t(8362)));
  // Not dotted IPv4: the standard parser's "none" value goes out.
  Bytes local = pm.BuildAddrMessage({{"localhost", 8333}, {"1.2.3.4", 1}}).payload;
  EXPECT_EQ(BytesToHex(local), "02ffffffff8d20010203040100");
  auto parsed = ParseAddrList(local);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].first, "255.255.255.255");
  EXPECT_EQ(parsed[1].first, "1.2.3.4");
  // A count larger than the entries that fit reads what fits.
  local[0] = 9;
  // Count 9 over 13 bytes still yields just the two whole entries.
  EXPECT_EQ(ParseAddrList(local).size(), 2u);
  EXPECT_TRUE(ParseAddrList({}).empty());
}

TEST(Payloads, VersionAndPing) {
  Bytes v = PeerManager(MAGIC).BuildVersionMessage(1, 1234).payload;
  EXPECT_EQ(ParseVersionHeight(v), 1234u);
  // The height lies within the first 28 bytes; 28 parse, 27 do not.
  EXPECT_EQ(ParseVersionHeight(Bytes(v.begin(), v.begin() + 28)), 1234u);
  EXPECT_FALSE(ParseVersionHeight(Bytes(v.begin(), v.begin() + 27)).has_value());
  // Fewer than eight bytes read as nonce 0; extra bytes past eight are ignored.
  EXPECT_EQ(ParsePingNonce(Bytes{1, 2, 3, 4, 5, 6, 7}), 0u);
  EXPECT_EQ(ParsePingNonce(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 9}), 1u);
}

TEST(Payloads, InvList) {
  PeerManager pm(MAGIC);
  std::vector<InvItem> five;
  for (uint8_t i = 0; i < 5; ++i) five.push_back({i % 2 ? InvType::TX : InvType::BLOCK, Filled(i)});
  Bytes p = pm.BuildInvMessage(five).payload;
  // 2 + 3 * 36 + 20 = 130 bytes: three whole items, and the 20-byte piece is dropped rather than
  // failing the parse.
  p.resize(2 + 3 * 36 + 20);  // declares 5, holds 3 whole items and a piece
  auto list = ParseInvList(p);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->declared, 5);
  EXPECT_EQ(list->items, std::vector<InvItem>(five.begin(), five.begin() + 3));

  auto thousand = ParseInvList(pm.BuildInvMessage(std::vector<InvItem>(1000)).payload);
  ASSERT_TRUE(thousand.has_value());
  EXPECT_EQ(thousand->items.size(), 1000u);
  // Past the 1,000 cap the declared count is kept but no item is read.
  auto over = ParseInvList(Bytes{0xe9, 0x03});  // 1,001
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->declared, 1001);
  EXPECT_TRUE(over->items.empty());
  // One byte cannot hold the two-byte count, so nothing is returned.
  EXPECT_FALSE(ParseInvList(Bytes{5}).has_value());
  // An unknown type survives for the caller to skip.
  Bytes odd = pm.BuildInvMessage({{static_cast<InvType>(7), Filled(3)}}).payload;
  EXPECT_EQ(static_cast<uint32_t>(ParseInvList(odd)->items.at(0).type), 7u);
}

TEST(Payloads, GetBlocks) {
  PeerManager pm(MAGIC);
  std::vector<Bytes32> forty;
  for (uint8_t i = 0; i < 40; ++i) forty.push_back(Filled(i + 1));
  Bytes p = pm.BuildGetBlocksMessage(Filled(0xaa), forty, Filled(0xee)).payload;
  EXPECT_EQ(p[4], 32);
  // The start hash and 40 locator hashes make 41, cut to 32: 5 + 32 * 32 + 32 = 1,061 bytes.
  EXPECT_EQ(p.size(), 5u + 32 * 32 + 32);
  auto req = ParseGetBlocks(p);
  ASSERT_TRUE(req.has_value());
  ASSERT_EQ(req->hashes.size(), 32u);
  EXPECT_EQ(req->hashes[0], Filled(0xaa));
  EXPECT_EQ(req->hashes[31], Filled(31));
  EXPECT_EQ(req->stop, Filled(0xee));

  // One hash: 69 bytes are read, 68 are not.
  Bytes one = pm.BuildGetBlocksMessage(Filled(0xaa), {}, Filled(0xee)).payload;
  // 5 header bytes, the start hash and the stop hash: 5 + 32 + 32 = 69.
  ASSERT_EQ(one.size(), 69u);
  EXPECT_TRUE(ParseGetBlocks(one).has_value());
  EXPECT_FALSE(ParseGetBlocks(Bytes(one.begin(), one.end() - 1)).has_value());
  // Two declared hashes and no room for the stop hash: no stop.
  Bytes two = pm.BuildGetBlocksMessage(Filled(0xaa), {Filled(0xbb)}, Filled(0xee)).payload;
  two.resize(5 + 64 + 10);
  auto nostop = ParseGetBlocks(two);
  ASSERT_TRUE(nostop.has_value());
  EXPECT_EQ(nostop->hashes.size(), 2u);
  // 5 + 64 + 10 bytes leave only 10 for the stop, so it stays all zero.
  EXPECT_EQ(nostop->stop, Bytes32{});
  // A count larger than the hashes present reads the ones there.
  Bytes lying = one;
  lying[4] = 200;
  // 69 - 5 = 64 bytes read as two hashes, the stop's bytes becoming the second hash.
  EXPECT_EQ(ParseGetBlocks(lying)->hashes.size(), 2u);
}

TEST(Payloads, SolutionAndCOMine) {
  PeerManager pm(MAGIC);
  Bytes script{0x76, 0xa9, 0x14};
  Bytes sol = pm.BuildSolutionMessage(Filled(4), 77, 0x01020304, script).payload;
  auto s = ParseSolution(sol);
  ASSERT_TRUE(s.has_value());  // exact fit
  EXPECT_EQ(s->prev_hash, Filled(4));
  EXPECT_EQ(s->height, 77u);
  EXPECT_EQ(s->nonce, 0x01020304u);
  EXPECT_EQ(s->script, script);
  // Dropping one script byte leaves fewer bytes than the length field declares.
  EXPECT_FALSE(ParseSolution(Bytes(sol.begin(), sol.end() - 1)).has_value());  // short for L
  Bytes sol_zero = pm.BuildSolutionMessage(Filled(4), 77, 1, {}).payload;
  sol_zero.push_back(0);                                                       // 46 bytes, L = 0
  EXPECT_FALSE(ParseSolution(sol_zero).has_value());

  Bytes co = pm.BuildCOMineMessage(Filled(4), 78, 5, Filled(9), script).payload;
  auto c = ParseCOMine(co);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->claimed_hash, Filled(9));
  EXPECT_EQ(c->height, 78u);
  EXPECT_EQ(c->script, script);
  EXPECT_FALSE(ParseCOMine(Bytes(co.begin(), co.end() - 1)).has_value());
  Bytes co_zero = pm.BuildCOMineMessage(Filled(4), 78, 5, Filled(9), {}).payload;
  co_zero.push_back(0);
  EXPECT_FALSE(ParseCOMine(co_zero).has_value());
  // 76 bytes stop just before the length byte.
  EXPECT_FALSE(ParseCOMine(Bytes(76, 1)).has_value());
}

// A chain of `blocks` blocks whose hash at height h is Hash256d of h's byte.
struct FakeChain {
  uint64_t blocks = 0;
  // A height whose HashAt throws, as if its block could not be read; -1 means none.
  int64_t throw_at = -1;

  Bytes32 HashAt(uint64_t h) const {
    if (h >= blocks || int64_t(h) == throw_at) throw std::out_of_range("no block");
    return Hash256d(Bytes{uint8_t(h)});
  }
  // The four callbacks give whether any block exists, the tip height, the tip hash and the hash at
  // a height.
  LocatorChainView View() const {
    return {[this] { return blocks > 0; }, [this] { return blocks - 1; },
            [this] { return HashAt(blocks - 1); }, [this](uint64_t h) { return HashAt(h); }};
  }
};

// An unparsable payload gives an empty list, so a malformed build fails the comparison.
std::vector<Bytes32> LocatorHashes(const P2PMessage& m) {
  auto req = ParseGetBlocks(m.payload);
  return req ? req->hashes : std::vector<Bytes32>{};
}

TEST(Locator, WalksPowersOfTwo) {
  FakeChain tip10{11};
  P2PMessage m = BuildLocatorGetBlocks(MAGIC, tip10.View());
  EXPECT_EQ(m.command, "getblocks");
  // Six hashes: 5 + 6 * 32 + 32 = 229 bytes.
  EXPECT_EQ(m.payload.size(), 229u);
  std::vector<Bytes32> want;
  // From tip 10 the steps are 1, 1, 2 and 4, then genesis ends the list.
  for (uint64_t h : {10, 9, 8, 6, 2, 0}) want.push_back(tip10.HashAt(h));
  EXPECT_EQ(LocatorHashes(m), want);

  FakeChain genesis{1};
  P2PMessage g = BuildLocatorGetBlocks(MAGIC, genesis.View());
  EXPECT_EQ(g.payload.size(), 101u);
  // At height 0 the tip is genesis, so the same hash appears twice: 5 + 64 + 32 = 101 bytes.
  EXPECT_EQ(LocatorHashes(g), std::vector<Bytes32>(2, genesis.HashAt(0)));

  FakeChain tip1{2};
  EXPECT_EQ(LocatorHashes(BuildLocatorGetBlocks(MAGIC, tip1.View())),
            (std::vector<Bytes32>{tip1.HashAt(1), tip1.HashAt(0)}));

  FakeChain empty{0};
  P2PMessage e = BuildLocatorGetBlocks(MAGIC, empty.View());
  EXPECT_EQ(e.payload.size(), 69u);
  // With no blocks, or a default view, the locator is one zero hash.
  EXPECT_EQ(LocatorHashes(e), std::vector<Bytes32>{Bytes32{}});
  EXPECT_EQ(BuildLocatorGetBlocks(MAGIC, LocatorChainView{}).payload.size(), 69u);

  FakeChain tall{100'000};
  EXPECT_EQ(LocatorHashes(BuildLocatorGetBlocks(MAGIC, tall.View())).size(), 18u);  // tip, 16 steps, genesis
}

TEST(Locator, FailedLookUpEndsTheWalk) {
  // The walk stops at the throwing height, but genesis is still appended.
  FakeChain c{11, 6};  // height 6 cannot be read
  std::vector<Bytes32> want;
  for (uint64_t h : {10, 9, 8, 0}) want.push_back(c.HashAt(h));
  EXPECT_EQ(LocatorHashes(BuildLocatorGetBlocks(MAGIC, c.View())), want);
}

}  // namespace
}  // namespace murn::net

// Templates, submissions and look-ups on connection threads while blocks
// are committed, and templates and look-ups while a heavier branch takes
// over: every answer stays one of the expected kinds, and afterwards the
// index matches the active chain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/mempool.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "rpc_call_kit.h"

namespace murn {
namespace {

using rpc_kit::Call;
using rpc_kit::Q;
using rpc_kit::TextField;

class TemplateLookupConcurrency : public kit::ChainFixture {};

TEST_F(TemplateLookupConcurrency, ReadersAndSubmittersBesideCommitsAndASwitch) {
  Mempool pool;
  RpcServer rpc(&chain(), &pool, nullptr);
  h().MineBlocks(3);
  const std::string oldest = Q(HashToHex(chain().GetBlock(1).transactions[0].GetTxID()));
  const std::string address = Q(kit::TestKey(5).address);
  std::atomic<bool> stop{false}, stop_submitting{false};
  std::atomic<int> bad{0}, submitted{0};

  auto reader = [&] {
    while (!stop.load()) {
      for (const std::string& a : {Call(rpc, "gettransaction", oldest), Call(rpc, "getutxosum"),
                                   Call(rpc, "gettxout", oldest + ",0"), Call(rpc, "getrawmempool")}) {
        if (a.find("\"error\":null") == std::string::npos) ++bad;
      }
    }
  };
  // Past the commits the templates go on beside the switch, but are no
  // longer submitted, so that the branch below stays the heavier.
  std::atomic<bool> submissions_over{false};
  auto submitter = [&] {
    while (!stop.load()) {
      const bool submit = !stop_submitting.load();
      if (!submit) submissions_over.store(true);
      const std::string t = Call(rpc, "getblocktemplate", address);
      const auto bytes = TryParseHex(TextField(t, "block_hex"));
      Block block;
      if (!bytes || Block::Deserialize(*bytes, 0, block) == 0) {
        ++bad;
        continue;
      }
      if (!submit) continue;
      kit::SearchNonce(block);
      const std::string a = Call(rpc, "submitblock", Q(BytesToHex(block.Serialize())));
      if (a.find("\"accepted\":true") != std::string::npos) {
        ++submitted;
      } else if (a.find("stale template") == std::string::npos && a.find("rejected by chain") == std::string::npos) {
        ++bad;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back(reader);
  std::thread submitting(submitter);

  for (int i = 0; i < 20; ++i) h().Mine();
  // Submissions race the commits above; let at least one land on a tip.
  for (int i = 0; i < 1000 && submitted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop_submitting.store(true);
  while (!submissions_over.load()) std::this_thread::yield();
  // A heavier branch from ten blocks below the tip.
  const uint64_t fork = chain().TipHeight() - 10;
  kit::BlockPlan side;
  side.parent = chain().GetBlock(fork).GetHash();
  side.tag = "branch";
  for (int i = 0; i < 12; ++i) {
    const Block b = h().Make(side);
    h().Accept(b);
    side.parent = b.GetHash();
  }
  stop.store(true);
  for (auto& t : threads) t.join();
  submitting.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(submitted.load(), 0);
  EXPECT_EQ(chain().Tip().GetHash(), *side.parent);  // the branch took over

  size_t ids = 0;
  for (const auto& b : chain().GetBlockRange(0, chain().TipHeight() + 1)) {
    for (uint32_t i = 0; i < b.transactions.size(); ++i) {
      const auto loc = chain().FindTxLocation(b.transactions[i].GetTxID());
      ASSERT_TRUE(loc);
      EXPECT_GE(loc->height, b.height);
      ++ids;
    }
  }
  EXPECT_LE(chain().TxIndexSize().entries, ids);
}

}  // namespace
}  // namespace murn

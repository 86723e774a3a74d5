// The vault, tier, promotion and governance methods from many threads while
// blocks are committed: no deadlock between the chain's writer-preferring
// lock and the ledgers' mutexes (a watchdog ends a hung run), and the
// cooldown lets exactly one of simultaneous activations through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ledger_rpc_fixture.h"

namespace murn::testkit {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kCoin = 100'000'000;

// Ends the process when `done` is not set within the limit: a deadlocked
// test would otherwise only stop at the CTest time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          const auto until = std::chrono::steady_clock::now() + limit;
          while (!done_) {
            if (std::chrono::steady_clock::now() > until) {
              std::fprintf(stderr, "watchdog: threads still running, deadlock\n");
              std::_Exit(3);
            }
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class LedgerMethodsConcurrency : public LedgerRpcTest {
 protected:
  Signer a_ = KitSigner(1), b_ = KitSigner(2);
};

TEST_F(LedgerMethodsConcurrency, ReadersVotersAndActivatorsBesideACommittingWriter) {
  AddValidator(a_);
  AddValidator(b_);
  SetEndorsers(2, {a_, b_});
  AddVaultCoins(100 * kCoin);
  vault_.Deposit(100 * kCoin, "fees");
  const std::string id =
      gov_.SubmitPromoProposal(a_.address(), "", "rush", 10, 1.1, 100 * kCoin, 0, true);
  ASSERT_NE(id.rfind("error", 0), 0u) << id;

  Watchdog watchdog(90s);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    for (int i = 0; i < 40 && !stop; ++i) h_.MineBlocks(1);
  });
  const std::string miner = PubKeyToAddress(h_.miner.pubkey, false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        Outcome o;
        switch ((t + i) % 6) {
          case 0: o = Call("gettierstatus", {miner}); break;
          case 1: o = Call("getgovernanceinfo"); break;
          case 2: o = Call("checkeligibility", {a_.address(), ""}); break;
          case 3: {
            const Signer& s = t % 2 ? a_ : b_;
            o = Call("vote", {s.address(), id, "yes", s.pubkey_hex(), s.Sign("GOV_VOTE:" + id + ":yes")});
            // Once passed, further votes find the proposal closed.
            if (o.code == -32603 && o.text == "proposal_closed") o = {};
            break;
          }
          case 4:
            o = Call("activatepromo", {"race" + std::to_string(t), "10", "1.1", "X"});
            if (o.code == -32603 && o.text.rfind("cooldown", 0) == 0) o = {};
            break;
          default: o = Call("getvaultinfo"); break;
        }
        if (o.code != 0) {
          ++failures;
          ADD_FAILURE() << o;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  writer.join();
  EXPECT_EQ(failures, 0);
  // The executor and the activations compete for one promotion.
  EXPECT_EQ(promos_.promos_.size(), 1u);
  EXPECT_EQ(vault_.total_distributed_, 190'258'750u);
  EXPECT_NE(Result("getproposals").find(R"("promo_executed":true)"), std::string::npos);
}

TEST_F(LedgerMethodsConcurrency, OfTwoSimultaneousActivationsOneIsRecorded) {
  vault_.Deposit(10'000 * kCoin, "fees");
  Watchdog watchdog(60s);
  for (int round = 0; round < 20; ++round) {
    promos_.promos_.clear();
    std::atomic<int> ready{0};
    Outcome out[2];
    std::vector<std::thread> two;
    for (int k = 0; k < 2; ++k) {
      two.emplace_back([&, k] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        out[k] = Call("activatepromo", {"p" + std::to_string(k), "100", "1.5", "X"});
      });
    }
    for (auto& th : two) th.join();
    EXPECT_EQ((out[0].code == 0) + (out[1].code == 0), 1) << out[0] << " / " << out[1];
    EXPECT_EQ(promos_.promos_.size(), 1u);
  }
  EXPECT_EQ(vault_.total_distributed_, 20 * 9'512'937'500u);
}

}  // namespace
}  // namespace murn::testkit

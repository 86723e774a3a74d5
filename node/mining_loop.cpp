// The mining thread's loop: one attempt after another on the chain's tip.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "net/peer_manager.h"
#include "node/block_assembly.h"
#include "node/murn_node.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

// Raises an attempt's stop flag once `halted` answers true, polling every
// 100 ms; ends as soon as the flag is raised by anyone. Joined when it goes
// out of scope, whichever way the attempt ends.
class AttemptWatcher {
 public:
  AttemptWatcher(std::atomic<bool>& stop, std::function<bool()> halted)
      : stop_(stop), halted_(std::move(halted)), thread_([this] { Run(); }) {}
  ~AttemptWatcher() { Finish(); }
  AttemptWatcher(const AttemptWatcher&) = delete;
  AttemptWatcher& operator=(const AttemptWatcher&) = delete;

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (halted_()) {
        stop_ = true;
        return;
      }
      wake_.wait_for(lock, 100ms);
    }
  }

  std::atomic<bool>& stop_;
  std::function<bool()> halted_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;  // last: starts once the rest is built
};

// A sleep that stops early once `halted` answers true.
void Pause(std::chrono::milliseconds total, const std::function<bool()>& halted) {
  const auto end = std::chrono::steady_clock::now() + total;
  while (!halted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, 50ms));
  }
}

}  // namespace

void MurnNode::SetMinerKey(const RealKeyPair& key) {
  miner_key_ = key;
  if (p2p_) p2p_->SetPayoutScript(key.GetP2PKHScript());
}

void MurnNode::StartMining() {
  mining_ = true;
  mining_thread_ = std::thread([this] { MiningLoop(); });
}

void MurnNode::MiningLoop() {
  const auto halted = [this] { return MiningHalted(); };
  for (;;) {
    if (MiningHalted()) return;
    if (!synced_) {
      Pause(500ms, halted);
      continue;
    }
    try {
      if (!MiningAttempt()) return;
    } catch (const std::exception& e) {
      std::cerr << "  [Mining error] EXCEPTION: " << e.what() << "\n" << std::flush;
    } catch (...) {
      std::cerr << "  [Mining error] UNKNOWN EXCEPTION\n" << std::flush;
    }
  }
}

bool MurnNode::MiningAttempt() {
  std::atomic<bool> stop{false};
  MiningResult result;
  {
    AttemptWatcher watcher(stop, [this] { return MiningHalted(); });
    const uint32_t bits = fixed_bits_ ? fixed_bits_ : chain_.ComputeNextBits();
    std::vector<TokenOpData> ops = TokenOpSnapshot();
    if (!ops.empty()) std::cout << "  [TOKEN] Including " << ops.size() << " token op(s) in next block\n" << std::flush;
    const auto start = std::chrono::steady_clock::now();
    const RealKeyPair pool = comine_.PoolKey();
    // Without a pool key its script would come from key bytes never set.
    const Bytes pool_script = pool.pubkey[0] != 0 ? pool.GetP2PKHScript() : Bytes{};
    result = MineOnly(chain_, mempool_, miner_key_, bits, &stop, std::move(ops), pool_script);
    watcher.Finish();

    // Only the template search counts towards the hash rate.
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                                .count()) /
        1e9;
    if (seconds > 0.01 && result.hashes != 0) {
      total_hashes_ += result.hashes;
      hash_rate_ = static_cast<double>(result.hashes) / seconds;
    }
  }
  if (MiningHalted()) return false;
  if (!result.found || result.height - 1 != chain_.TipHeight()) return true;

  if (p2p_) {
    const P2PMessage solution = PeerManager(config_.magic)
                                    .BuildSolutionMessage(result.block.header.prev_hash, result.height,
                                                          result.block.header.nonce, miner_key_.GetP2PKHScript());
    p2p_->BroadcastMessage(solution, "");
  }
  if (comine_wait_) {
    comine_wait_(result.block);
  } else {
    std::this_thread::sleep_for(500ms);
  }
  if (MiningHalted()) return false;
  if (result.height - 1 != chain_.TipHeight()) return true;

  MinedBlock mined = PrepareMinedBlock(result.block, comine_.VerifyShares(result.block));
  if (!SearchMinedBlock(mined.block)) return !MiningHalted();
  HandOverMinedBlock(mined.block, mined.stage, result.token_ops_carried, result.elapsed_ms);
  return true;
}

}  // namespace murn

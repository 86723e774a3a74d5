// Block templates on the chain's tip and the nonce search over them.
//
// MineOnly builds a template (coinbase with the reward split, the mempool's
// best transactions, one carrier per queued token operation) and searches
// its nonce until the proof-of-work hash is below the target, the tip
// moves, or the caller's stop flag is raised.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/block.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/token_op.h"

namespace murn {

// Fixed parts of the subsidy (BLOCK_REWARD_UNITS): half, two fifths and the
// remainder.
inline constexpr uint64_t MINER_SHARE_UNITS = 95'129'375;
inline constexpr uint64_t POOL_SHARE_UNITS = 38'051'750;
inline constexpr uint64_t VAULT_SHARE_UNITS = 38'051'750;
inline constexpr uint64_t ENDORSEMENT_SHARE_UNITS = 19'025'876;
static_assert(MINER_SHARE_UNITS + POOL_SHARE_UNITS + VAULT_SHARE_UNITS + ENDORSEMENT_SHARE_UNITS ==
              BLOCK_REWARD_UNITS);
// Paid to the key's own address when the payout script is another one.
inline constexpr uint64_t OWN_KEY_SHARE_UNITS = 20'000;
// Above this issued supply every block pays the vault alone.
inline constexpr uint64_t EMISSION_RESERVE_SUPPLY = 1'889'999'999'999'999;
// Every block at a multiple of this height pays the vault alone.
inline constexpr uint64_t VAULT_BLOCK_INTERVAL = 100;
// Candidates asked of the mempool for one block.
inline constexpr uint64_t TEMPLATE_MEMPOOL_TXS = 999;

struct MiningResult {
  bool found = false;
  Block block;          // header with the winning nonce, transactions, height
  Bytes32 hash{};       // proof-of-work hash of the found header
  uint64_t height = 0;  // tip height + 1
  double elapsed_ms = 0.0;  // whole milliseconds of the search
  uint64_t hashes = 0;
  // How many of the given token operations, counted from the front, the
  // block covers: carried, or duplicates of a carried text, or too long to
  // carry at all. The rest did not fit and stay for a later block.
  size_t token_ops_carried = 0;
};

// (locking script, amount) pairs in output order.
using CoinbasePairs = std::vector<std::pair<Bytes, uint64_t>>;

// The scripts a coinbase may pay. An empty script stands for an address
// that does not decode.
struct CoinbaseScripts {
  Bytes miner;          // the payout script (RealKeyPair::GetP2PKHScript)
  Bytes own;            // P2PKH over the miner key's own public key
  Bytes pool;           // AddressToScript(POOL_ADDRESS)
  Bytes pool_fallback;  // the caller's pool script, used when `pool` is empty
  Bytes vault;          // AddressToScript(VAULT_ADDRESS)
  Bytes endorsement;    // AddressToScript(ENDORSEMENT_POOL_ADDRESS)
};

// The built-in addresses' scripts with the miner's and the pool's.
CoinbaseScripts MakeCoinbaseScripts(const RealKeyPair& miner, const Bytes& pool_script);

// The template's reward split for height `height` on top of `issued_supply`
// with fees `fees`, capped by CapCoinbasePairs.
CoinbasePairs TemplateCoinbasePairs(uint64_t height, uint64_t issued_supply, uint64_t fees,
                                    const CoinbaseScripts& scripts);

// Lowers the amounts, largest pair first, until the pairs that would become
// outputs (non-empty script) pay at most CoinbaseLimit(issued_supply, fees).
void CapCoinbasePairs(CoinbasePairs& pairs, uint64_t issued_supply, uint64_t fees);

// The search target of compact bits as 32 big-endian bytes; 32 bytes of
// 0xFF for an exponent outside 3..32 or a zero mantissa.
Bytes32 MiningTarget(uint32_t bits);

// Bytes of one block that transactions other than the mempool's may take:
// the largest coinbase these scripts can give and, at a vault-block height,
// the largest pool payout. The mempool gets the rest.
uint64_t ReservedBlockBytes(uint64_t height, const CoinbaseScripts& scripts);

// `bits` 0 asks the chain for its next bits; `stop` may be null. The header
// time is the later of the chain's clock (ChainRules::clock) and the tip's
// time + 1. Blocks the calling thread for the whole search; throws what the
// chain, the mempool or the hash throw.
MiningResult MineOnly(Blockchain& chain, Mempool& mempool, RealKeyPair miner, uint32_t bits,
                      std::atomic<bool>* stop, std::vector<TokenOpData> token_ops, std::vector<uint8_t> pool_script);

}  // namespace murn

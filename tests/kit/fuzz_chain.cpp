/*
 * Builds the small chain the fuzz targets share on a default harness, and signs a spend of two of
 * its unspent miner coinbase outputs.
 */
#include "kit/fuzz_chain.h"

#include "kit/keys.h"
#include "kit/spends.h"

namespace murn::kit {

std::unique_ptr<ChainHarness> MakeFuzzChain() {
  auto h = std::make_unique<ChainHarness>();
  h->InsertGenesis();
  h->MineBlocks(1);
  const UTXO coin = h->MinerCoin(1);
  // Change is coin.value - 1,000, so the two outputs add up to the whole input.
  h->Mine({SignedSpend({{coin, h->miner}}, {PayTo(TestKey(1), 1'000), PayTo(h->miner, coin.value - 1'000)})});
  h->Mine();
  return h;
}

Transaction FuzzSpend(ChainHarness& h) {
  return SignedSpend({{h.MinerCoin(2), h.miner}, {h.MinerCoin(3), h.miner}}, {PayTo(TestKey(2), 5'000)});
}

}  // namespace murn::kit

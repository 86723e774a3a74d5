// Chained blocks with many outputs and the unspent-output changes they make,
// for storage tests and benchmarks. No proof of work: the store never checks
// it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/utxo.h"
#include "core/block.h"
#include "core/hash.h"
#include "core/transaction.h"

namespace murn::kit {

struct BlockChanges {
  Block block;
  std::vector<UTXO> created;
  std::vector<std::pair<Bytes32, uint32_t>> spent;
};

// Block `height` on top of `prev`: a coinbase-shaped first transaction, then
// transactions of up to 250 outputs each until about `outputs` outputs exist.
// Each later transaction spends one output of `spendable` (consumed from the
// back), so the spent list is real when the caller feeds back `created`.
inline BlockChanges MakeStorageBlock(const Bytes32& prev, uint64_t height, size_t outputs,
                                     std::vector<UTXO>* spendable = nullptr) {
  BlockChanges out;
  Block& b = out.block;
  b.header.prev_hash = prev;
  b.header.time = 1751328000u + static_cast<uint32_t>(height) * 60;
  b.header.bits = 0x207fffff;
  b.height = height;

  auto script_for = [](uint64_t n) {
    Bytes s{0x76, 0xa9, 0x14};
    Bytes20 h = Hash160Compute(reinterpret_cast<const uint8_t*>(&n), sizeof(n));
    s.insert(s.end(), h.begin(), h.end());
    s.push_back(0x88);
    s.push_back(0xac);
    return s;
  };

  size_t made = 0;
  while (made < outputs || b.transactions.empty()) {
    Transaction tx;
    TxInput in;
    if (b.transactions.empty() || !spendable || spendable->empty()) {
      in.prev_index = NULL_PREV_INDEX;
      std::string tag(1, 'h');
      tag += std::to_string(height);
      tag += '/';
      tag += std::to_string(b.transactions.size());
      in.script_sig.assign(tag.begin(), tag.end());
    } else {
      const UTXO& u = spendable->back();
      in.prev_txid = u.txid;
      in.prev_index = u.vout;
      in.script_sig = Bytes(107, 0x30);  // about the size of a signature and key
      out.spent.emplace_back(u.txid, u.vout);
      spendable->pop_back();
    }
    tx.inputs.push_back(std::move(in));
    size_t n = std::min<size_t>(250, outputs > made ? outputs - made : 1);
    for (size_t i = 0; i < n; ++i) tx.outputs.push_back(TxOutput{1000 + made + i, script_for(height * 100000 + made + i)});
    made += n;
    b.transactions.push_back(std::move(tx));
  }
  b.header.merkle_root = ComputeMerkleRoot(b.transactions);
  for (const auto& tx : b.transactions) {
    Bytes32 id = tx.GetTxID();
    for (uint32_t i = 0; i < tx.outputs.size(); ++i) {
      out.created.push_back(UTXO{id, i, tx.outputs[i].value, tx.outputs[i].script_pubkey, height});
    }
  }
  return out;
}

}  // namespace murn::kit

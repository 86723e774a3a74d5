// The node's side of the co-mining pool: peers' shares checked against the
// tip, and the pool state kept in the index store.
#include "node/murn_node.h"

namespace murn {

void MurnNode::OnPeerSolution(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes& script,
                              const std::string& peer_id) {
  if (height != chain_.TipHeight() + 1) return;
  comine_.AddSolution(height, prev_hash, nonce, script, peer_id);
}

void MurnNode::OnPeerShare(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes32& claimed_hash,
                           const Bytes& script, const std::string& peer_id) {
  if (height != chain_.TipHeight() + 1) return;
  comine_.AddShare(height, prev_hash, nonce, claimed_hash, script, peer_id);
}

void MurnNode::SaveCominePool() { comine_.Save(*db_.index_); }

void MurnNode::LoadCominePool() { comine_.Load(*db_.index_); }

std::string MurnNode::GetPoolInfoJSON() const { return comine_.InfoJSON(chain_); }

}  // namespace murn

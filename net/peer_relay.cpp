// Announcements and requests between peers: "inv", "getdata", "tx",
// "getaddr", "mempool", "addr", and the relayed mining messages.
#include <mutex>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/hash.h"
#include "core/hex.h"
#include "net/node_server.h"
#include "net/payloads.h"
#include "net/peer_session.h"

namespace murn::net {

void NodeServer::OnInv(PeerSession& s, const P2PMessage& m) {
  auto inv = ParseInvList(m.payload);
  if (!inv) return;
  if (inv->declared > MAX_INV_ITEMS) {
    RecordViolation(s.Host());
    return;
  }
  std::vector<InvItem> wanted;
  const bool synced = synced_.load();
  for (const InvItem& item : inv->items) {
    if (item.type == InvType::BLOCK) {
      // Registered side blocks are not asked for again either.
      if (synced && chain_ && !chain_->IsKnownBlock(item.hash) && !IsInvalidBlock(item.hash)) {
        wanted.push_back(item);
      }
    } else if (item.type == InvType::TX) {
      // Refused ones are not asked for again until a block arrives.
      if (mempool_ && !mempool_->Knows(HashToHex(item.hash))) wanted.push_back(item);
    }
  }
  if (wanted.empty()) return;
  for (const InvItem& item : wanted) {
    if (item.type != InvType::BLOCK) continue;
    s.NoteAsked(item.hash);
    s.connection->NoteNovel();
  }
  P2PMessage getdata = s.builder.BuildInvMessage(wanted);
  getdata.command = "getdata";
  s.Send(getdata);
}

void NodeServer::OnGetData(PeerSession& s, const P2PMessage& m) {
  auto inv = ParseInvList(m.payload);
  if (!inv) return;
  if (inv->declared > MAX_INV_ITEMS) {
    RecordViolation(s.Host());
    return;
  }
  size_t answered = 0;
  for (const InvItem& item : inv->items) {
    if (!s.connection->IsOpen()) return;
    if (item.type != InvType::BLOCK && item.type != InvType::TX) continue;
    if (++answered > MAX_GETDATA_ANSWERS) return;
    if (item.type == InvType::BLOCK) {
      std::optional<Block> block = chain_ ? chain_->GetBlockByHash(item.hash) : std::nullopt;
      if (!block) {
        s.Send(s.builder.BuildRejectMessage());
        continue;
      }
      P2PMessage answer{magic_, "block", block->Serialize()};
      if (!AwaitServeBudget(s, answer.payload.size())) return;
      s.Send(answer);
    } else if (mempool_) {
      std::optional<Transaction> tx;
      {
        std::lock_guard<std::mutex> lock(mempool_->mutex_);
        auto it = mempool_->entries_.find(HashToHex(item.hash));
        if (it != mempool_->entries_.end()) tx = it->second.tx;
      }
      if (!tx) continue;
      P2PMessage answer{magic_, "tx", tx->Serialize()};
      if (!AwaitServeBudget(s, answer.payload.size())) return;
      s.Send(answer);
    }
  }
}

void NodeServer::OnTx(PeerSession& s, const P2PMessage& m) {
  if (m.payload.empty()) {
    RecordViolation(s.Host());
    return;
  }
  Transaction tx;
  if (Transaction::Deserialize(m.payload, 0, tx) == 0) {
    RecordViolation(s.Host());
    return;
  }
  if (!tx.IsValid() || !chain_ || !mempool_) return;
  // The pool works out the fee from the spent outputs itself, and refuses
  // what it will not hold (token-operation shapes among them). Fees,
  // conflicts and unknown inputs are what honest relays can produce; a bad
  // signature or a malformed script is not, and each one costs up to a
  // check per input, so the first one ends the sender.
  const auto height = static_cast<uint32_t>(chain_->TipHeight());
  const Mempool::Admission verdict = mempool_->Admit(tx, height, *chain_);
  if (verdict.bad_script) {
    BanForFault(*s.connection);
    return;
  }
  if (verdict.result != Mempool::Accepted) return;
  s.connection->NoteNovel();
  if (hooks_.on_tx) hooks_.on_tx(tx, s.peer_id);
  SendToPeers(s.builder.BuildInvMessage({{InvType::TX, tx.GetTxID()}}), s.peer_id);
}

void NodeServer::OnGetAddr(PeerSession& s) { s.Send(s.builder.BuildAddrMessage(KnownPeers(MAX_ADDR_ENTRIES))); }

void NodeServer::OnMempool(PeerSession& s) {
  if (!mempool_) return;
  std::vector<InvItem> items;
  for (const Transaction& tx : mempool_->GetBlockTransactions(MAX_MEMPOOL_INV, MAX_MEMPOOL_INV_BYTES)) {
    items.push_back({InvType::TX, tx.GetTxID()});
  }
  if (!items.empty()) s.Send(s.builder.BuildInvMessage(items));
}

// Gossiped addresses are remembered and handed to the dialler, which keeps
// the outbound count bounded; no thread is started per entry.
void NodeServer::OnAddr(const P2PMessage& m) {
  for (const auto& [ip, port] : ParseAddrList(m.payload)) {
    AddKnownPeer(ip, port);
    bool connected = false;
    {
      std::lock_guard<std::mutex> lock(peers_mutex_);
      connected = peers_.count(PeerId(ip, port)) != 0;
    }
    if (connected || IsBanned(ip) || outbound_count_.load() > MAX_OUTBOUND_FOR_DIAL) continue;
    QueueDial(ip, port);
  }
}

void NodeServer::OnSolution(PeerSession& s, const P2PMessage& m) {
  auto rec = ParseSolution(m.payload);
  if (!rec) return;
  if (!seen_.Insert(Hash256d(m.payload), settings_.clock())) return;
  if (hooks_.on_solution) hooks_.on_solution(rec->height, rec->prev_hash, rec->nonce, rec->script, s.peer_id);
  SendToPeers(m, s.peer_id);
}

void NodeServer::OnCOMine(PeerSession& s, const P2PMessage& m) {
  auto rec = ParseCOMine(m.payload);
  if (!rec) return;
  if (!seen_.Insert(Hash256d(m.payload), settings_.clock())) return;
  if (hooks_.on_comine) {
    hooks_.on_comine(rec->height, rec->prev_hash, rec->nonce, rec->claimed_hash, rec->script, s.peer_id);
  }
  SendToPeers(m, s.peer_id);
}

}  // namespace murn::net

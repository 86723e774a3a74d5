// The page of one block (by hash or height) and the transaction redirect.
#include <algorithm>
#include <cstdio>
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"
#include "ledgers/validator_registry.h"

namespace murn::explorer {

namespace {

// Kinds of a transaction row: label and badge colours.
struct Kind {
  // label is the badge text; colour tints the badge text and, for distribution kinds, the flow
  // header and amounts; background and border fill the rest of the badge style.
  const char* label;
  const char* colour;
  const char* background;
  const char* border;
};

// FlowCell and TotalCell tell kinds apart by the address of these objects, not by their fields, so
// KindOf must return references to these constants and never copies. kStake and kUnstake share
// every colour and differ only by identity and label.
constexpr Kind kCoinbase{"COINBASE", "var(--em)", "rgba(50,240,110,.08)", "rgba(50,240,110,.2)"};
constexpr Kind kTransfer{"TRANSFER", "var(--muted)", "rgba(255,255,255,.04)", "var(--border)"};
constexpr Kind kVaultDist{"VAULT DIST", "var(--gold)", "rgba(255,216,74,.06)", "rgba(255,216,74,.2)"};
constexpr Kind kCoMine{"CO-MINE PAYOUT", "#4CB8FF", "rgba(76,184,255,.08)", "rgba(76,184,255,.2)"};
constexpr Kind kStakingDist{"STAKING DIST", "#B07CFF", "rgba(176,124,255,.06)", "rgba(176,124,255,.2)"};
constexpr Kind kEndorseReward{"ENDORSE REWARD", "#FFD84A", "rgba(255,216,74,.06)", "rgba(255,216,74,.2)"};
constexpr Kind kEndorsement{"ENDORSEMENT", "#888", "rgba(136,136,136,.08)", "rgba(136,136,136,.2)"};
constexpr Kind kStake{"STAKE", "#B07CFF", "rgba(176,124,255,.08)", "rgba(176,124,255,.2)"};
constexpr Kind kUnstake{"UNSTAKE", "#B07CFF", "rgba(176,124,255,.08)", "rgba(176,124,255,.2)"};
constexpr Kind kValidatorReg{"VALIDATOR REG", "#FFD84A", "rgba(255,216,74,.08)", "rgba(255,216,74,.2)"};

// FeeCell looks for spent outputs only from kFeeWindow blocks below the shown block up to it; an
// input spending anything older leaves the fee as a dash.
constexpr uint64_t kFeeWindow = 150;
// ServeTx redirects only when the transaction lies within this many blocks of the tip; the
// not-found message states the number 500 as its own text.
constexpr uint64_t kTxSearchDepth = 500;

// True for a transaction with exactly one input whose previous index is 0xFFFFFFFF and whose
// previous txid holds only zero bytes; any other input count is not coinbase-shaped.
bool CoinbaseShaped(const Transaction& tx) {
  if (tx.inputs.size() != 1) return false;
  const TxInput& in = tx.inputs[0];
  return in.prev_index == 0xFFFFFFFF && std::all_of(in.prev_txid.begin(), in.prev_txid.end(), [](uint8_t b) { return b == 0; });
}

// Matches the part anywhere in the text, not only at its start.
bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Picks the row kind, and the order of the checks decides ties. Without operation text: coinbase
// stays COINBASE, a vault sender gives VAULT DIST, then a pool sender or more than 10 inputs gives
// CO-MINE PAYOUT, so 11 inputs from any other sender still count as a pool payout. With operation
// text the first matching marker wins, and text that matches none falls back to the base kind.
const Kind& KindOf(bool coinbase, const std::string& op, const std::string& sender, size_t inputs,
                   const BuiltInAddresses& b) {
  const Kind& base = coinbase ? kCoinbase : kTransfer;
  if (op.empty()) {
    if (coinbase) return base;
    if (sender == b.vault) return kVaultDist;
    if (sender == b.pool || inputs > 10) return kCoMine;
    return base;
  }
  // The two distribution markers count only when the vault sends; from any other sender they fall
  // through to the later checks and usually end at the base kind.
  if (Has(op, "MURN_DIST|STAKING") && sender == b.vault) return kStakingDist;
  if (Has(op, "MURN_DIST|ENDORSEMENT") && sender == b.vault) return kEndorseReward;
  if (Has(op, "MURN_VALIDATOR|ENDORSE")) return kEndorsement;
  if (Has(op, "MURN_STAKE|LOCK")) return kStake;
  if (Has(op, "MURN_STAKE|UNLOCK")) return kUnstake;
  if (Has(op, "MURN_VALIDATOR|REGISTER")) return kValidatorReg;
  return base;
}

// Every amount on this page except a stake's own figure shows four decimals.
std::string Amount4(uint64_t units) { return CoinsText(units, 4); }

// Address and text are HTML-escaped; the style goes in as given, and every caller here builds it
// from literals and Kind colours.
std::string AddressLink(const std::string& address, const std::string& text, const std::string& style) {
  return "<a href=\"/address/" + HtmlEscape(address) + "\" style=\"" + style + "\">" + HtmlEscape(text) + "</a>";
}

std::string Line(const std::string& inner) { return "<div style=\"font-size:10px\">" + inner + "</div>"; }

std::string Short14(const std::string& address) { return CutDots(address, 14); }

// The fourth "|" field of an operation text as base units.
std::optional<uint64_t> FourthField(const std::string& op) {
  // Steps past three '|' separators so pos lands on the fourth field. "A|B|C|250000|X" yields
  // 250000; "A|B|C" fails at the third search; "A|B|C|" gives an empty field and nullopt.
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    pos = op.find('|', pos);
    if (pos == std::string::npos) return std::nullopt;
    ++pos;
  }
  const size_t end = op.find('|', pos);
  const std::string field = op.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  // The digits-only check keeps stoull from accepting leading spaces, a plus sign or a minus sign
  // that would wrap around; stoull still throws out_of_range above the uint64 maximum, caught
  // below.
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

// The flow column of a row: where the outputs go, by kind.
std::string FlowCell(const Block& block, const Transaction& tx, const Kind& kind, bool coinbase,
                     const std::string& sender, const BuiltInAddresses& builtins) {
  const uint64_t h = block.height;
  const std::string colour = kind.colour;
  std::string flow;
  // A block endorsement with no known sender is credited to the first output address of the
  // block's first transaction.
  if (&kind == &kEndorsement) {
    std::string endorser = sender;
    if (endorser.empty() && !block.transactions.empty() && !block.transactions[0].outputs.empty())
      endorser = ScriptToAddress(block.transactions[0].outputs[0].script_pubkey, false);
    flow = Line("Endorsed by " + AddressLink(endorser, Short14(endorser), "color:var(--muted)"));
  } else if (coinbase) {
    for (const TxOutput& out : tx.outputs) {
      const std::string addr = ScriptToAddress(out.script_pubkey, false);
      // Any coinbase output not paying a built-in address is labelled the miner's; the percentages
      // are fixed labels, not computed from the values.
      std::string lbl = "Miner (50%)", col = "var(--em)";
      if (addr == builtins.vault) {
        // A vault block needs both a height divisible by 100 and a single output: height 300 with
        // one output reads "100%", height 300 with three outputs reads "Vault (20%)".
        lbl = h % 100 == 0 && tx.outputs.size() == 1 ? "Vault (100% — vault block)" : "Vault (20%)";
        col = "var(--gold)";
      } else if (addr == builtins.pool) {
        lbl = "Co-Mine Pool (20%)";
        col = "#4CB8FF";
      } else if (addr == builtins.endorsement_pool) {
        lbl = "Validator Pool (10%)";
        col = "#B07CFF";
      }
      flow += Line("<span style=\"color:" + col + "\">" + lbl + "</span> <span style=\"color:var(--gold);"
                   "font-family:var(--font)\">" + Amount4(out.value) + "</span> " +
                   AddressLink(addr, addr.substr(0, 10) + "...", "color:var(--muted);font-size:9px"));
    }
  } else if (&kind == &kCoMine) {
    // The input count stands in for the number of pool outputs gathered.
    flow = Line("<span style=\"color:#4CB8FF\">" + Num(tx.inputs.size()) + " pool UTXOs →</span>");
    for (const TxOutput& out : tx.outputs) {
      const std::string addr = ScriptToAddress(out.script_pubkey, false);
      // Outputs with no address are left out of pool payouts, unlike plain transfers below, which
      // list them as OP_RETURN.
      if (addr.empty()) continue;
      flow += Line(AddressLink(addr, Short14(addr), "color:var(--em)") + " <span style=\"color:var(--gold)\">" +
                   Amount4(out.value) + " MURN</span>");
    }
  } else if (&kind == &kVaultDist || &kind == &kStakingDist || &kind == &kEndorseReward) {
    const char* head = &kind == &kVaultDist ? "Vault → Recipients" : &kind == &kStakingDist ? "Vault → Stakers" : "Vault → Validators";
    flow = Line("<span style=\"color:" + colour + "\">" + head + "</span>");
    for (const TxOutput& out : tx.outputs) {
      const std::string addr = ScriptToAddress(out.script_pubkey, false);
      // Outputs paying back into the vault are not listed as recipients.
      if (addr.empty() || addr == builtins.vault) continue;
      flow += Line(AddressLink(addr, Short14(addr), "color:" + colour) + " <span style=\"color:" + colour + "\">" +
                   Amount4(out.value) + " MURN</span>");
    }
  } else {
    // Reached by transfers, stakes, unstakes and validator registrations; a coinbase tagged as an
    // endorsement takes the first branch instead.
    if (!sender.empty())
      flow += "<div style=\"font-size:9px;color:var(--muted)\">From: " +
              AddressLink(sender, Short14(sender), "color:var(--muted)") + "</div>";
    for (const TxOutput& out : tx.outputs) {
      const std::string addr = ScriptToAddress(out.script_pubkey, false);
      // Any output whose script yields no address is shown as OP_RETURN.
      if (addr.empty()) {
        flow += Line("<span style=\"color:var(--muted)\">OP_RETURN</span>");
        continue;
      }
      std::string col = "var(--em)", badge;
      if (addr == builtins.vault) {
        col = "var(--gold)";
        badge = " <span class=\"badge\" style=\"font-size:8px;color:var(--gold)\">VAULT</span>";
      } else if (addr == builtins.pool) {
        col = "#4CB8FF";
        badge = " <span class=\"badge\" style=\"font-size:8px;color:#4CB8FF\">POOL</span>";
      }
      flow += Line(AddressLink(addr, Short14(addr), "color:" + col) + " <span style=\"color:var(--gold)\">" +
                   Amount4(out.value) + " MURN</span>" + badge);
    }
  }
  return flow;
}

// The total column: the stake amount of a stake operation, else the outputs.
std::string TotalCell(const Transaction& tx, const Kind& kind, const std::string& op) {
  // Stake and unstake rows show the operation's fourth field with two decimals when it parses and
  // is above zero, else the output sum with four; endorsements show a dash.
  std::string total;
  const std::string total_style = "font-family:var(--font);font-size:11px;white-space:nowrap;color:";
  if (&kind == &kEndorsement) {
    total = "<td style=\"" + total_style + "var(--muted)\">—</td>";
  } else if (&kind == &kStake || &kind == &kUnstake) {
    const auto units = FourthField(op);
    const std::string text = units && *units > 0 ? CoinsText(*units, 2) : Amount4(tx.TotalOutput());
    total = "<td style=\"" + total_style + "#B07CFF\">" + text + "</td>";
  } else {
    total = "<td style=\"" + total_style + "var(--gold)\">" + Amount4(tx.TotalOutput()) + "</td>";
  }
  return total;
}

// The fee column: shown when every spent output lies in the window's
// blocks and they pay more than the outputs.
std::string FeeCell(const Blockchain& chain, const Transaction& tx, bool coinbase, uint64_t lo, uint64_t h) {
  // The fee is spent minus paid, shown only when every input is found in the window and spent
  // exceeds paid; equal sums, smaller sums or a missing input keep the dash, and the subtraction
  // never runs when it would wrap.
  std::string fee = "<td style=\"color:var(--muted);font-size:11px\">—</td>";
  if (!coinbase) {
    uint64_t spent = 0;
    bool known = true;
    for (const TxInput& in : tx.inputs) {
      // One lookup per input, bounded to blocks lo through h so the cost per row stays limited by
      // kFeeWindow.
      const FoundOutput o = chain.FindOutput(in.prev_txid, in.prev_index, lo, h);
      if (!o.output) {
        known = false;
        break;
      }
      spent += o.output->value;
    }
    const uint64_t paid = tx.TotalOutput();
    if (known && spent > paid)
      fee = "<td style=\"color:var(--red,#ff5c5c);font-weight:700;font-size:11px\" title=\"Network fee paid to the "
            "block miner\">-" + Amount4(spent - paid) + "</td>";
  }
  return fee;
}

}  // namespace

// Renders the block found by hash: a figures card with endorsement count and header fields, one
// row per transaction with kind, flow, total and fee, then links to the neighbouring heights. An
// unknown hash answers 404 naming the text given.
HttpResponse BlockExplorer::ServeBlock(const HttpRequest&, const std::string& hash_text) {
  const auto found = chain_->GetBlockByHash(HexToHash(hash_text));
  if (!found) return HttpResponse::NotFound("block " + hash_text);
  const Block& block = *found;
  const uint64_t h = block.height;

  // Endorsements of the height, then the active validators: two queries,
  // one after the other.
  uint64_t endorsed = 0, active = 0;
  // Without a validator registry both counts stay 0, so the count reads muted and without the "/
  // active" part.
  if (validators_ != nullptr) {
    endorsed = validators_->GetEndorsements(h).size();
    active = validators_->ActiveValidatorCount();
  }
  // None endorsed is muted; at least as many endorsements as active validators is green; anything
  // between, or endorsements while no validator is active, is gold. 3 of 5 is gold, 5 of 5 green.
  const char* count_colour = endorsed == 0 ? "var(--muted)" : (active > 0 && endorsed >= active) ? "var(--em)" : "var(--gold)";

  std::string c;
  c += "<div class=\"card\"><div class=\"card-title\">Block #" + Num(h) + "</div><div class=\"stat-grid\">";
  c += StatTile("Height", Num(h), "em", "", "", "");
  c += StatTile("Transactions", Num(block.transactions.size()), "", "", "", "");
  c += StatTile("Nonce", Num(block.header.nonce), "", "", "", "font-size:13px");
  char bits[16];
  // snprintf truncates into the 16-byte buffer rather than writing past it.
  std::snprintf(bits, sizeof bits, "0x%x", block.header.bits);
  c += StatTile("Bits", bits, "", "", "", "font-size:13px");
  c += "</div>";
  c += "<div style=\"margin:14px 0\"><span style=\"font-size:10px;text-transform:uppercase;letter-spacing:1.5px;"
       "color:var(--muted)\">Validator Endorsements</span> <span id=\"endorse-count\" style=\"font-family:var(--font);"
       "font-size:13px;color:" +
       std::string(count_colour) + "\">" + Num(endorsed) + (active > 0 ? " / " + Num(active) : "") + "</span></div>";
  const char* label = "<td style=\"color:var(--muted);width:120px;white-space:nowrap;font-size:11px\">";
  std::string rows;
  rows += std::string("<tr>") + label + "Hash</td><td class=\"mono\" style=\"word-break:break-all\">" +
          HashToHex(block.GetHash()) + "</td></tr>";
  rows += std::string("<tr>") + label + "Prev Block</td><td class=\"mono\" style=\"word-break:break-all\">" +
          HashToHex(block.header.prev_hash) + "</td></tr>";
  rows += std::string("<tr>") + label + "Merkle Root</td><td class=\"mono\" style=\"word-break:break-all\">" +
          HashToHex(block.header.merkle_root) + "</td></tr>";
  // The header time is printed as the raw number, unformatted.
  rows += std::string("<tr>") + label + "Timestamp</td><td style=\"font-size:11px\">" + Num(block.header.time) +
          "</td></tr>";
  c += "<div class=\"tbl-scroll\"><table class=\"tbl\"><tbody>" + rows + "</tbody></table></div></div>\n";

  // Clamps at zero so heights below kFeeWindow do not wrap: height 100 searches from 0, height
  // 1000 from 850.
  const uint64_t lo = h > kFeeWindow ? h - kFeeWindow : 0;
  std::string tx_rows;
  for (const Transaction& tx : block.transactions) {
    const bool coinbase = CoinbaseShaped(tx);
    const std::string op = OperationText(tx, OpTextMode::kFirstOpReturn);
    // Coinbase rows have no sender, so KindOf and FlowCell see an empty string for them.
    const std::string sender = coinbase ? std::string() : FirstInputSender(tx);
    const Kind& kind = KindOf(coinbase, op, sender, tx.inputs.size(), builtins_);
    const std::string flow = FlowCell(block, tx, kind, coinbase, sender, builtins_);
    const std::string total = TotalCell(tx, kind, op);
    const std::string fee = FeeCell(*chain_, tx, coinbase, lo, h);
    const std::string colour = kind.colour;
    const std::string id = HashToHex(tx.GetTxID());
    tx_rows += "<tr><td><a class=\"hash\" href=\"/tx/" + id + "\">" + ShortTxid(id) +
               "</a></td><td><span class=\"badge\" style=\"font-size:8px;color:" + colour + ";background:" +
               kind.background + ";border:1px solid " + kind.border + "\">" + kind.label +
               "</span></td><td><div style=\"display:flex;flex-direction:column;gap:4px\">" + flow + "</div></td>" +
               total + fee + "</tr>";
  }
  // Header order must match the cells each row appends: id, badge, flow, then total and fee.
  c += Card("Transactions", Table({"TXID", "Type", "Flow", "Total", "Fee"}, tx_rows));
  const char* btn = "class=\"murn-btn-ghost\" style=\"display:inline-block;padding:8px 16px\"";
  c += "<div style=\"display:flex;justify-content:space-between\">";
  // Height 0 has no previous block; the empty span keeps the next link at the right edge under
  // space-between. The next link is always shown, even at the tip, where its page answers 404.
  c += h > 0 ? std::string("<a ") + btn + " href=\"/block/height/" + Num(h - 1) + "\">&larr; Block " + Num(h - 1) + "</a>"
             : std::string("<span></span>");
  c += std::string("<a ") + btn + " href=\"/block/height/" + Num(h + 1) + "\">Block " + Num(h + 1) + " &rarr;</a></div>";
  return HttpResponse::HTML(HtmlWrap("Block " + Num(h), c, "blocks"));
}

// Heights above the tip, and any exception while fetching the block, answer 404. Going through the
// hash makes the page identical to the one reached by hash.
HttpResponse BlockExplorer::ServeBlockByHeight(const HttpRequest& req, uint64_t height) {
  try {
    if (height <= chain_->TipHeight()) return ServeBlock(req, HashToHex(chain_->GetBlock(height).GetHash()));
  } catch (...) {
  }
  return HttpResponse::NotFound("block at height " + Num(height));
}

HttpResponse BlockExplorer::ServeTx(const HttpRequest&, const std::string& txid_text) {
  // Only 64 lowercase hex digits name a transaction.
  const bool well_formed = txid_text.size() == 64 && txid_text.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (well_formed) {
    const auto found = chain_->FindTransaction(HexToHash(txid_text));
    // tip 1200 with the transaction at height 700 gives 1200 >= 1200 and redirects; at height 699
    // it falls to the not-found page.
    if (found && found->height + kTxSearchDepth >= found->tip_height) {
      // A bodiless 302 sends the browser to the containing block's page by height.
      HttpResponse r;
      r.status = 302;
      r.status_text = "Found";
      r.headers["Location"] = "/block/height/" + Num(found->height);
      return r;
    }
  }
  // The id comes from the URL, so it is escaped before going into the page.
  const std::string c = Card("Transaction", "<div class=\"hash\" style=\"font-size:11px;color:var(--em);"
                                            "word-break:break-all;white-space:normal;max-width:none\">" +
                                                HtmlEscape(txid_text) +
                                                "</div><p style=\"color:var(--muted)\">Transaction not found in the last "
                                                "500 blocks. It may be older or not yet confirmed.</p>");
  return HttpResponse::HTML(HtmlWrap("Transaction", c, ""));
}

}  // namespace murn::explorer

// The server-rendered pages on kit chains: one table of cases per page,
// checked on the elements and texts the pages write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "explorer/page_parts.h"
#include "explorer/tx_facts.h"
#include "explorer_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/validator_registry.h"

namespace murn::explorer::testing {
namespace {

bool Has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
// Counts overlapping hits: each search restarts one character past the previous one.
size_t Count(const std::string& body, const std::string& part) {
  size_t n = 0;
  for (size_t at = body.find(part); at != std::string::npos; at = body.find(part, at + 1)) ++n;
  return n;
}
// The markup of the element carrying id="ID", up to its closing tag's end
// (the first "</" after the opening tag).
std::string ById(const std::string& body, const std::string& id) {
  const size_t at = body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return std::string();
  // rfind finds the "<" opening the tag that carries the attribute. The result ends at the first
  // closing tag of any element, so nested markup is cut at the innermost close.
  const size_t open = body.rfind('<', at);
  const size_t close = body.find("</", at);
  // When no closing tag follows the id, the rest of the body is returned.
  return body.substr(open, close == std::string::npos ? std::string::npos : close - open);
}
// The text inside the element with that id (its first text node).
std::string TextOf(const std::string& body, const std::string& id) {
  const std::string el = ById(body, id);
  // The text is everything after the first ">", so an element whose first child is a tag yields
  // that child's markup instead of text. An absent id gives an empty string.
  const size_t gt = el.find('>');
  return gt == std::string::npos ? std::string() : el.substr(gt + 1);
}

// Adds helpers on top of the explorer fixture: blocks with chosen coinbase outputs, a block page
// fetched by height, and a validator registry filled in place and wired into the explorer.
class PagesTest : public ExplorerFixture {
 protected:
  // A block whose coinbase pays exactly these outputs (no split check).
  Block MinePaying(const std::vector<TxOutput>& outs, std::vector<Transaction> txs = {}) {
    kit::BlockPlan plan;
    plan.coinbase_outputs = outs;
    plan.txs = std::move(txs);
    plan.skip_pow = true;
    Block b = h_.Make(plan);
    // Acceptance with these options must succeed. The returned block is read back from the chain
    // tip, not the locally built copy.
    EXPECT_TRUE(h_.Accept(b, AcceptOptions{true, false, false}).accepted);
    return h_.chain.GetBlock(h_.chain.TipHeight());
  }
  std::string BlockPage(uint64_t height) { return Body("/block/height/" + std::to_string(height)); }
  // Rebuilds the registry from scratch: endorsements are cleared, then validators are replaced
  // with `active` test keys whose seeds start at 100. Then `endorsements` records are added at
  // `height` with keys k0, k1, ..., each of which must be accepted. The explorer is then pointed
  // at this registry.
  void Registry(size_t active, size_t endorsements, uint64_t height) {
    registry_.ClearEndorsements();
    {
      // The scope releases the lock before AddEndorsement runs.
      std::lock_guard<std::mutex> lock(registry_.mutex_);
      registry_.validators_.clear();
      for (size_t i = 0; i < active; ++i) {
        const RealKeyPair k = kit::TestKey(static_cast<uint32_t>(100 + i), false);
        // Validators are keyed by the hex public key, the same text as the record's first field.
        registry_.validators_[BytesToHex(k.pubkey.data(), k.pubkey.size())] =
            ValidatorRecord{BytesToHex(k.pubkey.data(), k.pubkey.size()), k.address, 1, true};
      }
    }
    for (size_t i = 0; i < endorsements; ++i)
      EXPECT_TRUE(registry_.AddEndorsement(EndorsementRecord{"k" + std::to_string(i), "a", "s", height, false}));
    explorer_.validators_ = &registry_;
  }

  ValidatorRegistry registry_;
  RealKeyPair a_ = kit::TestKey(61, false);
  RealKeyPair b_ = kit::TestKey(62, false);
};

// Compact bits whose exponent is too small (0x02) or too large (0x21), or whose mantissa is zero,
// give zero difficulty and hashrate. Each exponent step down multiplies difficulty by about 256.
// The rows agree with hashrate = difficulty × 2^32 / 60, e.g. 0.03137 × 2^32 / 60 ≈ 2.25 M.
// Hashrates in H/s show one decimal, and larger units show two.
TEST(PageNumbers, DifficultyAndHashrateOfCompactBits) {
  struct Row {
    uint32_t bits;
    const char* difficulty;
    const char* hashrate;
  };
  for (const Row& r : std::vector<Row>{{0x1f00ffff, "3.137e-02", "2.25 MH/s"},
                                      {0x207fffff, "9.574e-07", "68.5 H/s"},
                                      {0x0200ffff, "0.000e+00", "0.0 H/s"},
                                      {0x2100ffff, "0.000e+00", "0.0 H/s"},
                                      {0x1f000000, "0.000e+00", "0.0 H/s"},
                                      {0x1d00ffff, "2.056e+03", "147.18 GH/s"},
                                      {0x1e00ffff, "8.031e+00", "574.91 MH/s"},
                                      {0x1f0fffff, "1.961e-03", "140.36 KH/s"}}) {
    EXPECT_EQ(Scientific3(Difficulty(r.bits)), r.difficulty) << std::hex << r.bits;
    EXPECT_EQ(HashrateText(Difficulty(r.bits)), r.hashrate) << std::hex << r.bits;
  }
}

TEST_F(PagesTest, Dashboard) {
  // The genesis bits, then regression-test bits on the tip; an empty
  // chain gives zeros.
  std::string page = Body("/");
  EXPECT_EQ(TextOf(page, "s-difficulty"), "3.137e-02");
  EXPECT_EQ(TextOf(page, "s-hashrate"), "2.25 MH/s");
  h_.MineBlocks(1);
  page = Body("/");
  EXPECT_EQ(TextOf(page, "s-difficulty"), "9.574e-07");
  EXPECT_EQ(TextOf(page, "s-hashrate"), "68.5 H/s");
  // A chain with no blocks at all yields zero texts instead of failing.
  Blockchain empty;
  BlockExplorer bare(&empty, &mempool_);
  const std::string none = bare.Route(HttpRequest::Parse("GET / HTTP/1.1\r\n\r\n")).body;
  EXPECT_EQ(TextOf(none, "s-difficulty"), "0.000e+00");
  EXPECT_EQ(TextOf(none, "s-hashrate"), "0.0 H/s");
  EXPECT_EQ(TextOf(none, "s-height"), "0");

  // At height 143, s-next is 1, the distance to the next height divisible by 144. At height 144 it
  // reads 144, not 0.
  h_.MineBlocks(142);
  page = Body("/");
  EXPECT_EQ(TextOf(page, "s-next"), "1");
  EXPECT_TRUE(Has(page, "blocks (~1min)"));
  EXPECT_EQ(TextOf(page, "s-height"), "143");
  const uint64_t supply = h_.chain.IssuedSupply();
  // Supply is shown in coins of 1e8 units with two decimals. The bar width is its share of 21
  // million coins, to four decimals.
  EXPECT_EQ(TextOf(page, "s-supply"), FormatFixed(supply / 1e8, 2) + " MURN");
  EXPECT_TRUE(Has(ById(page, "s-supply-bar"), "width:" + FormatFixed(supply / 1e8 / 21e6 * 100, 4) + "%"));
  // The blocks table body begins with a single cell spanning six columns.
  EXPECT_TRUE(Has(page, "<tbody id=\"blocks-body\"><tr><td colspan=\"6\""));
  EXPECT_TRUE(Has(page, "placeholder=\"Search block height, hash, txid, or address M...\""));
  h_.MineBlocks(1);
  page = Body("/");
  EXPECT_EQ(TextOf(page, "s-next"), "144");

  struct Phase {
    uint64_t activation;
    const char* badge;
  };
  const uint64_t issued = h_.chain.IssuedSupply();
  // Activation equal to the issued supply counts as reached and shows the active Standard badge;
  // one unit more keeps the Bootstrap badge.
  for (const Phase& p : {Phase{issued, "badge badge-active\">Standard"}, Phase{issued + 1, "badge badge-inactive\">Bootstrap"}}) {
    h_.chain.SetStakingActivationSupply(p.activation);
    EXPECT_TRUE(Has(ById(Body("/"), "s-phase"), p.badge)) << p.activation;
  }

  // The boost card from getpromoinfo; the name is escaped.
  WithRpc();
  struct Boost {
    std::string reply;
    std::string multiplier;  // empty: no card
    std::string name;
    std::string left;
  };
  // This markup would run script if written unescaped, so every case checks that it never appears
  // raw.
  const std::string probe = "<img src=x onerror=__xss.push(1)>";
  // An active promo shows its multiplier, its escaped name and blocks_left, while the inactive
  // "Old" promo is ignored. A multiplier of 1.0 or a missing one shows no card. 2.25 with no
  // promos shows "2.2x" and no name or count.
  const std::vector<Boost> boosts = {
      {"{\"current_multiplier\":1.5000,\"promos\":[{\"id\":1,\"name\":\"Old\",\"start\":1,\"end\":5,\"multiplier\":2.0000,"
       "\"active\":false,\"blocks_left\":0},{\"id\":2,\"name\":\"" + JsonEscape(probe) + "\",\"start\":100,\"end\":200,"
       "\"multiplier\":1.5000,\"active\":true,\"blocks_left\":56}]}",
       "1.5x Reward Multiplier", "&lt;img src=x onerror=__xss.push(1)&gt;", "56 blocks remaining"},
      {"{\"current_multiplier\":1.0,\"promos\":[]}", "", "", ""},
      {"{\"promos\":[]}", "", "", ""},
      {"{\"current_multiplier\":2.25,\"promos\":[]}", "2.2x Reward Multiplier", "", ""},
  };
  for (const Boost& b : boosts) {
    Stub("getpromoinfo", b.reply);
    page = Body("/");
    // TextOf returns an empty string for an absent element, which is what the rows without a card
    // expect.
    EXPECT_EQ(TextOf(page, "boost-multiplier"), b.multiplier) << b.reply;
    EXPECT_EQ(TextOf(page, "boost-name"), b.name) << b.reply;
    EXPECT_EQ(TextOf(page, "boost-left"), b.left) << b.reply;
    EXPECT_FALSE(Has(page, probe));
  }
}

TEST_F(PagesTest, BlockPage) {
  const RealKeyPair vault = kit::TestKey(71, false), pool = kit::TestKey(72, false), epool = kit::TestKey(73, false);
  // Fixed vault, pool and validator-pool keys, so the page can label spends from those addresses.
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, epool.address);
  // Genesis: no previous button, fee window of block 0 alone.
  std::string page = BlockPage(0);
  EXPECT_FALSE(Has(page, "&larr; Block"));
  EXPECT_TRUE(Has(page, "href=\"/block/height/1\">Block 1 &rarr;</a>"));
  EXPECT_TRUE(Has(page, "<title>Block 0 &mdash;"));

  // Coins of a, then: a stake lock of 25 coins, an unreadable amount, a
  // payment with a fee, an 11-input spend, a vault send without text, a
  // vault send with a text matching nothing.
  std::vector<TxOutput> outs;
  // Fourteen one-coin outputs go to a_ and two 2-coin outputs to the vault, all in the coinbase of
  // block 1.
  for (int i = 0; i < 14; ++i) outs.push_back(kit::PayTo(a_, MURN_UNITS));
  outs.push_back(kit::PayTo(vault, 2 * MURN_UNITS));
  outs.push_back(kit::PayTo(vault, 2 * MURN_UNITS));
  const Block funding = MinePaying(outs);
  const Transaction& cb = funding.transactions[0];
  // Indexes below 14 belong to a_ and 14 and 15 to the vault; the 1 is the height of the block
  // holding these coins.
  auto coin = [&](uint32_t i) { return kit::SpendInput{kit::CoinOf(cb, i, 1), i < 14 ? a_ : vault}; };
  // 2500000000 units is 25 coins, which the row shows in purple as "25.00". The 1000-unit fee
  // rounds to "-0.0000".
  const Transaction stake = kit::SignedSpend(
      {coin(0)}, {kit::PayTo(a_, MURN_UNITS - 1000),
                  TxOutput{0, kit::OpReturnScript("MURN_STAKE|LOCK|" + a_.address + "|2500000000|7")}});
  // With an unreadable amount, the total falls back to the outputs, 0.99999 coin, shown as
  // "1.0000".
  const Transaction stake_bad = kit::SignedSpend(
      {coin(1)}, {kit::PayTo(a_, MURN_UNITS - 1000), TxOutput{0, kit::OpReturnScript("MURN_STAKE|LOCK|x|25coins")}});
  // Outputs of 60,000,000 and 39,990,000 units give a 0.9999 total; the 10,000 units left over are
  // the fee, shown as -0.0001.
  const Transaction pay = kit::SignedSpend({coin(2)}, {kit::PayTo(b_, 60'000'000), kit::PayTo(a_, 39'990'000)});
  std::vector<kit::SpendInput> eleven;
  for (uint32_t i = 3; i < 14; ++i) eleven.push_back(coin(i));
  // Eleven inputs of one coin each are spent into exactly 11 coins, so there is no fee. The row is
  // labelled CO-MINE PAYOUT with "11 pool UTXOs →" although the coins came from a_.
  const Transaction many = kit::SignedSpend(eleven, {kit::PayTo(b_, 11 * MURN_UNITS)});
  // Two vault coins split into one coin for b_ and one back to the vault: VAULT DIST with a 2.0000
  // total.
  const Transaction from_vault = kit::SignedSpend({coin(14)}, {kit::PayTo(b_, MURN_UNITS), kit::PayTo(vault, MURN_UNITS)});
  // The same vault split with an OP_RETURN text added is labelled TRANSFER instead.
  const Transaction vault_text = kit::SignedSpend(
      {coin(15)}, {kit::PayTo(b_, MURN_UNITS), TxOutput{0, kit::OpReturnScript("hello")}, kit::PayTo(vault, MURN_UNITS)});
  const Transaction carrier = kit::TokenCarrier("MURN_VALIDATOR|ENDORSE|1|" + std::string(64, 'a') + "|sig");
  const Transaction token_op = kit::TokenCarrier("TOKEN|MINT|WBTC|5");
  const Block b2 = h_.Mine({stake, stake_bad, pay, many, from_vault, vault_text, carrier, token_op});
  page = BlockPage(2);

  struct Row {
    const Transaction* tx;
    const char* kind;
    std::string total;  // the total cell's text with its colour
    std::string fee;
  };
  // Gold marks ordinary totals and purple marks stake amounts.
  const std::string gold = "var(--gold)\">", purple = "#B07CFF\">";
  const std::vector<Row> rows = {
      {&stake, "STAKE", purple + "25.00</td>", "-0.0000"},
      {&stake_bad, "STAKE", purple + "1.0000</td>", "-0.0000"},
      {&pay, "TRANSFER", gold + "0.9999</td>", "-0.0001</td>"},
      {&many, "CO-MINE PAYOUT", gold + "11.0000</td>", ""},
      {&from_vault, "VAULT DIST", gold + "2.0000</td>", ""},
      {&vault_text, "TRANSFER", gold + "2.0000</td>", ""},
      {&carrier, "ENDORSEMENT", "var(--muted)\">—</td>", ""},
      {&token_op, "COINBASE", gold + "0.0000</td>", ""},
  };
  for (const Row& r : rows) {
    const std::string id = HashToHex(r.tx->GetTxID());
    // A row is found by its shortened link: the first 12 and the last 8 characters (from index 56)
    // of the 64-character id.
    const size_t at = page.find("<a class=\"hash\" href=\"/tx/" + id + "\">" + id.substr(0, 12) + "..." + id.substr(56));
    ASSERT_NE(at, std::string::npos) << r.kind;
    // Cutting at the next "</tr>" keeps every check inside this transaction's row.
    const std::string row = page.substr(at, page.find("</tr>", at) - at);
    EXPECT_TRUE(Has(row, std::string("\">") + r.kind + "</span>")) << r.kind << row;
    EXPECT_TRUE(Has(row, r.total)) << r.kind << row;
    // Rows without a fee show a muted dash in the fee cell.
    if (!r.fee.empty()) EXPECT_TRUE(Has(row, "title=\"Network fee paid to the block miner\">" + r.fee)) << r.kind << row;
    else EXPECT_TRUE(Has(row, "<td style=\"color:var(--muted);font-size:11px\">—</td>")) << r.kind << row;
  }
  EXPECT_TRUE(Has(page, "11 pool UTXOs →"));
  EXPECT_TRUE(Has(page, "Vault → Recipients"));
  // The endorser of a miner-included endorsement is the block's first
  // coinbase output; a token operation's OP_RETURN output is a "Miner" row
  // with an empty address link.
  EXPECT_TRUE(Has(page, "Endorsed by <a href=\"/address/" + ScriptToAddress(b2.transactions[0].outputs[0].script_pubkey, false)));
  EXPECT_TRUE(Has(page, "Miner (50%)</span> <span style=\"color:var(--gold);font-family:var(--font)\">0.0000</span> <a href=\"/address/\""));
  EXPECT_TRUE(Has(page, "From: <a href=\"/address/" + a_.address));

  // A spend of an output older than the window: no fee; a spend whose
  // inputs equal its outputs: no fee.
  h_.MineBlocks(150);
  // After 150 blocks, the outputs of block 2 lie outside the fee window. a_'s 39,990,000 units
  // respent as 39,000,000 would otherwise show a fee, and b_'s 60,000,000 respent as exactly
  // 60,000,000 has none in any case.
  const Transaction old = kit::SignedSpend({kit::SpendInput{kit::CoinOf(pay, 1, 2), a_}}, {kit::PayTo(a_, 39'000'000)});
  const Transaction even = kit::SignedSpend({kit::SpendInput{kit::CoinOf(pay, 0, 2), b_}}, {kit::PayTo(a_, 60'000'000)});
  h_.Mine({old, even});
  page = BlockPage(h_.chain.TipHeight());
  EXPECT_EQ(Count(page, "title=\"Network fee paid"), 0u);
  // Height 100: the vault-only coinbase.
  explorer_.builtins_ = BuiltInAddresses();
  EXPECT_TRUE(Has(BlockPage(100), "Vault (100% — vault block)"));
  EXPECT_TRUE(Has(BlockPage(101), "Vault (20%)"));

  // Endorsement counts and their colours.
  struct Endorse {
    size_t active, endorsed;
    std::string shown;
  };
  // All active validators endorsing shows the --em colour, some shows gold, and none shows muted.
  // With no active validators only the count is shown: gold when nonzero, muted at zero.
  for (const Endorse& e : std::vector<Endorse>{{5, 5, "var(--em)\">5 / 5</span>"},
                                              {5, 3, "var(--gold)\">3 / 5</span>"},
                                              {5, 0, "var(--muted)\">0 / 5</span>"},
                                              {0, 2, "var(--gold)\">2</span>"},
                                              {0, 0, "var(--muted)\">0</span>"}}) {
    // Endorsements are recorded at height 3, the height of the page read.
    Registry(e.active, e.endorsed, 3);
    EXPECT_TRUE(Has(BlockPage(3), "id=\"endorse-count\" style=\"font-family:var(--font);font-size:13px;color:" + e.shown))
        << e.shown;
  }
  // The same page by hash, upper-case hex too.
  const std::string hash = HashToHex(b2.GetHash());
  std::string upper = hash;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Block hash lookup ignores case: both spellings give the same page as the height lookup.
  EXPECT_EQ(Body("/block/" + hash), BlockPage(2));
  EXPECT_EQ(Body("/block/" + upper), BlockPage(2));
}

TEST_F(PagesTest, TransactionRedirect) {
  h_.MineBlocks(1);
  // Spends the miner's coinbase from block 1 in block 2, so the redirect target is
  // /block/height/2.
  const Transaction spend = kit::SignedSpend({kit::SpendInput{h_.MinerCoin(1), h_.miner}}, {kit::PayTo(a_, 1000)});
  h_.Mine({spend});
  const std::string id = HashToHex(spend.GetTxID());
  HttpResponse r = Get("/tx/" + id);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.status_text, "Found");
  EXPECT_EQ(r.headers["Location"], "/block/height/2");
  EXPECT_EQ(r.body, "");
  // The redirect carries an empty body and keeps the default content type.
  EXPECT_EQ(r.content_type, "text/html");
  // Up to 500 blocks below the tip found; deeper the not-found page.
  h_.MineBlocks(498);
  EXPECT_EQ(Get("/tx/" + id).status, 302);
  h_.MineBlocks(1);
  EXPECT_EQ(Get("/tx/" + id).status, 302);
  h_.MineBlocks(1);
  EXPECT_EQ(Get("/tx/" + id).status, 302);
  // At tip 502 the block at height 2 is exactly 500 below and still found. One more block puts it
  // 501 below, and the lookup gives up.
  h_.MineBlocks(1);
  r = Get("/tx/" + id);
  // A transaction that is not found gives a 200 page, not a 404.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "Transaction not found in the last 500 blocks. It may be older or not yet confirmed."));
  EXPECT_TRUE(Has(r.body, "<title>Transaction &mdash;"));
}

TEST_F(PagesTest, AddressPage) {
  const RealKeyPair vault = kit::TestKey(81, false), pool = kit::TestKey(82, false), epool = kit::TestKey(83, false);
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, epool.address);
  struct Case {
    size_t outputs;
    size_t rows;
    std::string closing;  // empty: none
  };
  // fifty gets 50 outputs of 1000·i units, and fiftyone gets 51 outputs of 1000·i+7 units.
  const RealKeyPair fifty = kit::TestKey(84, false), fiftyone = kit::TestKey(85, false);
  std::vector<TxOutput> outs;
  for (uint64_t i = 1; i <= 50; ++i) outs.push_back(kit::PayTo(fifty, 1000 * i));
  for (uint64_t i = 1; i <= 51; ++i) outs.push_back(kit::PayTo(fiftyone, 1000 * i + 7));
  MinePaying(outs);
  struct Listing {
    const RealKeyPair* key;
    size_t rows;
    std::string closing;
  };
  // The listing stops at 50 rows. fiftyone's 51st output is summarised below the table as one more
  // UTXO, its 1,007 units rounding to 0.0000 MURN.
  for (const Listing& l : std::vector<Listing>{{&fifty, 50, ""},
                                              {&fiftyone, 50, "... and 1 more UTXOs totaling 0.0000 MURN"}}) {
    const std::string page = Body("/address/" + l.key->address);
    // Every output here comes from a coinbase, so every listed row is a mining reward.
    EXPECT_EQ(Count(page, "&#9881; Mining Reward"), l.rows);
    if (l.closing.empty()) EXPECT_FALSE(Has(page, "more UTXOs totaling"));
    else EXPECT_TRUE(Has(page, l.closing)) << page;
  }
  // The smallest output beyond the fiftieth: 1,007 units.
  const RealKeyPair big = kit::TestKey(86, false);
  outs.clear();
  // Fifty outputs of 2,000,000 units and one of 1,000,000. The smaller one is left out of the
  // rows, so the summary reads 0.0100 MURN, while the count of 51 and the balance of 1.01 include
  // it.
  for (uint64_t i = 0; i < 51; ++i) outs.push_back(kit::PayTo(big, i == 50 ? 1'000'000 : 2'000'000));
  MinePaying(outs);
  std::string page = Body("/address/" + big.address);
  EXPECT_TRUE(Has(page, "... and 1 more UTXOs totaling 0.0100 MURN"));
  EXPECT_TRUE(Has(page, "Unspent Outputs (51)"));
  EXPECT_EQ(TextOf(page, "addr-balance"), "1.01");

  // Roles.
  struct Role {
    std::string address;
    std::string border, title, badge;
  };
  // Each built-in gets its own border colour, title and badge. A plain address gets the default
  // border, the title "Address" and no VAULT badge.
  for (const Role& r : std::vector<Role>{{vault.address, "var(--gold)", "Vault Address", ">VAULT</span>"},
                                        {pool.address, "var(--blue)", "Co-Mining Pool Address", ">CO-MINE POOL</span>"},
                                        {epool.address, "#B07CFF", "Validator Pool Address", ">VALIDATOR POOL</span>"},
                                        {a_.address, "var(--border)", "Address", ""}}) {
    page = Body("/address/" + r.address);
    EXPECT_TRUE(Has(page, "<div class=\"card\" style=\"border-color:" + r.border + "\">")) << r.title;
    EXPECT_TRUE(Has(page, "<div class=\"card-title\">" + r.title + "</div>")) << r.title;
    if (!r.badge.empty()) EXPECT_TRUE(Has(page, r.badge)) << r.title;
    else EXPECT_FALSE(Has(page, ">VAULT</span>"));
  }
  // No blocks mined: Base, 1.00 in muted colour; the miner's blocks.
  page = Body("/address/" + a_.address);
  EXPECT_EQ(TextOf(page, "addr-mined"), "0");
  // An address that has mined nothing is in the Base tier at 1.00×, in the muted colour.
  EXPECT_TRUE(Has(ById(page, "addr-tier"), "<span style=\"color:var(--muted)\">Base &mdash; 1.00&times;"));
  // The staked amount and the history are written as "Loading..." placeholders on the
  // server-rendered page.
  EXPECT_TRUE(Has(page, "id=\"addr-staked\">Loading...</div>"));
  EXPECT_TRUE(Has(page, "<div id=\"tx-hist\">Loading...</div>"));

  // A test-network address: no outputs, but its blocks mined.
  h_.MineBlocks(2);
  const std::string test_form = h_.miner.address;
  // The miner's address is not in the M form, so the page lists no outputs for it.
  ASSERT_NE(test_form[0], 'M');
  page = Body("/address/" + test_form);
  EXPECT_EQ(TextOf(page, "addr-balance"), "0.00");
  EXPECT_FALSE(Has(page, "Unspent Outputs"));
  // Blocks mined are counted by the hex of the miner's P2PKH script, so the count appears although
  // no outputs are listed.
  EXPECT_EQ(TextOf(page, "addr-mined"), std::to_string(h_.chain.GetBlocksMined(BytesToHex(h_.miner.GetP2PKHScript()))));
  EXPECT_NE(TextOf(page, "addr-mined"), "0");
  // Short address: the whole text and "...".
  EXPECT_TRUE(Has(Body("/address/Mab"), "<title>Address Mab... &mdash;"));
}

TEST_F(PagesTest, VaultListingIsRankedOncePerTipAndFollowsIt) {
  const RealKeyPair vault = kit::TestKey(87, false), pool = kit::TestKey(88, false), epool = kit::TestKey(89, false);
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, epool.address);
  // Two vault outputs and one pool output, all at one tip.
  MinePaying({kit::PayTo(vault, 3000), kit::PayTo(vault, 1000), kit::PayTo(pool, 2000)});
  const std::string first = Body("/address/" + vault.address);
  EXPECT_TRUE(Has(first, "Unspent Outputs (2)"));
  // A second request at the same tip returns identical text without ranking again: Computed()
  // stays 1.
  EXPECT_EQ(Body("/address/" + vault.address), first);
  EXPECT_EQ(explorer_.vault_outputs_cache_.Computed(), 1u);
  // Other addresses are listed as before, without the vault's cache.
  EXPECT_TRUE(Has(Body("/address/" + pool.address), "Unspent Outputs"));
  // Listing a non-vault address leaves the vault cache untouched.
  EXPECT_EQ(explorer_.vault_outputs_cache_.Computed(), 1u);

  // A new tip: the new, largest output comes first.
  MinePaying({kit::PayTo(vault, 5'000'000)});
  const std::string next = Body("/address/" + vault.address);
  EXPECT_TRUE(Has(next, "Unspent Outputs (3)"));
  const size_t listing = next.find("Unspent Outputs (3)");
  // Outputs are ranked largest first: the new 0.0500 output comes before the 3000- and 1000-unit
  // ones, which show as 0.0000.
  EXPECT_LT(next.find("0.0500 MURN", listing), next.find("0.0000 MURN", listing));
  EXPECT_EQ(explorer_.vault_outputs_cache_.Computed(), 2u);
  // Another vault at the same tip is listed afresh.
  explorer_.builtins_ = BuiltInAddresses(pool.address, vault.address, epool.address);
  EXPECT_TRUE(Has(Body("/address/" + pool.address), "Unspent Outputs (1)"));
  EXPECT_EQ(explorer_.vault_outputs_cache_.Computed(), 3u);
}

TEST_F(PagesTest, AddressOriginsOfOutputs) {
  const RealKeyPair vault = kit::TestKey(91, false), pool = kit::TestKey(92, false), epool = kit::TestKey(93, false);
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, epool.address);
  const RealKeyPair other = kit::TestKey(94, false);
  // The vault, the two pools and an ordinary address each get a quarter coin, all spendable in the
  // next block.
  const Block f = MinePaying({kit::PayTo(vault, MURN_UNITS / 4), kit::PayTo(pool, MURN_UNITS / 4),
                              kit::PayTo(epool, MURN_UNITS / 4), kit::PayTo(other, MURN_UNITS / 4)});
  auto coin = [&](uint32_t i, const RealKeyPair& k) { return kit::SpendInput{kit::CoinOf(f.transactions[0], i, 1), k}; };
  struct Origin {
    Transaction tx;
    const char* shown;
  };
  // A received output is labelled by where its transaction's inputs come from. From the vault with
  // MURN_DIST|STAKING it is a staking reward; the same text from an ordinary address is a plain
  // transfer. From the co-mining pool it is a co-mine payout even with the staking text, and from
  // the validator pool a validator reward.
  const std::vector<Origin> origins = {
      {kit::SignedSpend({coin(0, vault)}, {kit::PayTo(a_, 1000), TxOutput{0, kit::OpReturnScript("MURN_DIST|STAKING|1")}}),
       "&#x1F512; Staking Reward"},
      {kit::SignedSpend({coin(3, other)}, {kit::PayTo(a_, 2000), TxOutput{0, kit::OpReturnScript("MURN_DIST|STAKING|1")}}),
       "&#x21B0; Transfer Received"},
      {kit::SignedSpend({coin(1, pool)}, {kit::PayTo(a_, 3000), TxOutput{0, kit::OpReturnScript("MURN_DIST|STAKING|1")}}),
       "&#x25C6; Co-Mine Payout"},
      {kit::SignedSpend({coin(2, epool)}, {kit::PayTo(a_, 4000)}), "&#x2713; Validator Reward"},
  };
  // Every vault output from a coinbase is a mining reward.
  EXPECT_TRUE(Has(Body("/address/" + vault.address), "&#9881; Mining Reward"));
  std::vector<Transaction> txs;
  for (const Origin& o : origins) txs.push_back(o.tx);
  h_.Mine(txs);
  const std::string page = Body("/address/" + a_.address);
  for (const Origin& o : origins) {
    const std::string id = HashToHex(o.tx.GetTxID());
    const size_t at = page.find("/tx/" + id);
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(Has(page.substr(at, page.find("</tr>", at) - at), o.shown)) << o.shown;
  }
}

TEST_F(PagesTest, StakingAndVaultPages) {
  // The activation supply is set far above issuance, so staking stays inactive.
  h_.chain.SetStakingActivationSupply(100'000'000 * MURN_UNITS);
  ChainTestAccess(h_.chain).SetIssuedSupply(250'000 * MURN_UNITS);
  std::string page = Body("/staking");
  EXPECT_TRUE(Has(ById(page, "st-active"), "badge-inactive\">INACTIVE"));
  // Progress is shown against 1,000,000 MURN, not the activation supply just set: 250,000 issued
  // gives 25.00% and a bar at 25.0000%.
  EXPECT_EQ(TextOf(page, "st-progress"), "250000.00 / 1,000,000 MURN");
  EXPECT_TRUE(Has(ById(page, "st-bar"), "width:25.0000%"));
  EXPECT_EQ(TextOf(page, "st-eta"), "25.00% complete &mdash; approximately 274 days remaining at current rate");
  EXPECT_EQ(TextOf(page, "st-total"), "0.00 MURN");
  EXPECT_TRUE(Has(page, "Loading stakers..."));

  struct Reply {
    std::string result;
    bool active;
    std::string total, count;
  };
  WithRpc();
  // The reply's staking_active decides the badge and hides the progress card. st-count is the
  // length of stakers, and missing totals or stakers give 0.00 MURN and 0.
  for (const Reply& r : std::vector<Reply>{
           {"{\"staking_active\":true,\"total_staked_murn\":12.50000000,\"stakers\":[{\"address\":\"A\"},{\"address\":\"B\"},"
            "{\"address\":\"C\"}]}",
            true, "12.50 MURN", "3"},
           {"{\"staking_active\":false}", false, "0.00 MURN", "0"}}) {
    Stub("getstakinginfo", r.result);
    page = Body("/staking");
    EXPECT_EQ(Has(page, "badge-active\">ACTIVE"), r.active) << r.result;
    EXPECT_EQ(Has(page, "Staking Activation Progress"), !r.active) << r.result;
    EXPECT_EQ(TextOf(page, "st-total"), r.total);
    EXPECT_EQ(TextOf(page, "st-count"), r.count);
  }
  // With the chain's issued supply at the activation supply, the page shows ACTIVE even though the
  // last stub still reports staking_active false.
  h_.chain.SetStakingActivationSupply(250'000 * MURN_UNITS);
  page = Body("/staking");
  EXPECT_TRUE(Has(page, "badge-active\">ACTIVE"));
  EXPECT_FALSE(Has(page, "Staking Activation Progress"));

  // Vault page: the next vault block and distribution never read 0.
  ChainTestAccess(h_.chain).SetIssuedSupply(0);
  page = Body("/vault");
  // Zero issued supply gives a 0.000% share instead of dividing by zero.
  EXPECT_EQ(TextOf(page, "v-share"), "0.000%");
  ChainTestAccess(h_.chain).SetIssuedSupply(h_.chain.GetBalance(AddressToScript(VAULT_ADDRESS)) + 1);
  h_.MineBlocks(100);
  page = Body("/vault");
  // At height 100 the next vault block reads 100, not 0. The next distribution is at 144, 44
  // blocks away.
  EXPECT_EQ(TextOf(page, "v-next-vault"), "100");
  EXPECT_EQ(TextOf(page, "v-next-dist"), "44");
  h_.MineBlocks(44);
  page = Body("/vault");
  // At height 144 the countdowns swap: the distribution reads 144 and the next vault block 56, the
  // distance to 200.
  EXPECT_EQ(TextOf(page, "v-next-dist"), "144");
  EXPECT_EQ(TextOf(page, "v-next-vault"), "56");
  EXPECT_EQ(TextOf(page, "v-balance"), CoinsText(h_.chain.GetBalance(AddressToScript(VAULT_ADDRESS)), 2) + " MURN");
  EXPECT_TRUE(Has(page, "href=\"/address/" + std::string(VAULT_ADDRESS) + "\">View full history &rarr;</a>"));
}

TEST_F(PagesTest, ValidatorsPage) {
  // Both roads with nothing registered.
  std::string page = Body("/validators");
  EXPECT_EQ(TextOf(page, "val-status"), "Locked");
  EXPECT_TRUE(Has(page, "Needs 250,000 MURN staked to unlock"));
  EXPECT_EQ(TextOf(page, "val-count"), "0");
  EXPECT_EQ(TextOf(page, "val-stake"), "0.00 MURN");
  // With nothing registered, the minimum stake reads 20.00 MURN.
  EXPECT_EQ(TextOf(page, "val-min"), "20.00 MURN");
  EXPECT_TRUE(Has(page, "No validators registered yet."));

  // The registry road: rows in map order, no stakes.
  Registry(2, 0, 0);
  // force_active_ makes the registry report the system as active; it is reset right after this
  // request.
  registry_.force_active_ = true;
  page = Body("/validators");
  EXPECT_EQ(TextOf(page, "val-status"), "Active");
  EXPECT_EQ(TextOf(page, "val-count"), "2");
  EXPECT_EQ(Count(page, "class=\"addr\" href=\"/address/"), 2u);
  registry_.force_active_ = false;

  WithRpc();
  // The 66-character key is shortened to its first 10 and last 6 characters, while the
  // 16-character key is shown whole.
  const std::string key66 = "02" + std::string(58, 'a') + "bcdef1";
  const std::string probe = "<svg onload=__xss.push(3)>";
  auto vals = [](const std::string& min, const std::string& rows) {
    return "{\"system_active\":true,\"unlock_threshold_murn\":10.00000000,\"total_staked_murn\":5.00000000,"
           "\"min_stake_murn\":" + min + ",\"validator_count\":2,\"validators\":[" + rows + "]}";
  };
  Stub("getstake", "{\"staked_murn\":0.00000000}");
  struct Case {
    std::string reply;
    std::string min, count, stake, status;
    std::vector<std::string> present;
  };
  // A min_stake_murn of 0 or not a number falls back to 20.00. val-stake is the sum of the listed
  // stakes (25.00 + 0.00), not total_staked_murn. Addresses are cut to 20 characters before
  // escaping. A reply with none of these fields reads Locked with count 0.
  const std::vector<Case> cases = {
      {vals("20.00000000", ""), "20.00 MURN", "2", "0.00 MURN", "Active", {"No validators registered yet."}},
      {vals("0.00000000", ""), "20.00 MURN", "2", "0.00 MURN", "Active", {}},
      {vals("x", ""), "20.00 MURN", "2", "0.00 MURN", "Active", {}},
      {vals("50.00000000",
            "{\"pubkey\":\"" + key66 + "\",\"address\":\"" + a_.address + "\",\"registered_height\":7,\"staked_murn\":25.00},"
            "{\"pubkey\":\"0123456789abcdef\",\"address\":\"" + JsonEscape(probe) + "\",\"registered_height\":9,\"staked_murn\":0.00}"),
       "50.00 MURN", "2", "25.00 MURN", "Active",
       {"02aaaaaaaa...bcdef1</span>", ">0123456789abcdef</span>", "&lt;svg onload=__xss.pu...</a>",
        ">25.00 MURN</td>", ">0.00 MURN</td>", ">7</td>", ">9</td>"}},
      {"{\"jsonrpc\":\"2.0\"}", "20.00 MURN", "0", "0.00 MURN", "Locked", {"No validators registered yet."}},
  };
  for (const Case& c : cases) {
    Stub("getvalidators", c.reply);
    page = Body("/validators");
    EXPECT_EQ(TextOf(page, "val-min"), c.min) << c.reply;
    EXPECT_EQ(TextOf(page, "val-count"), c.count) << c.reply;
    EXPECT_EQ(TextOf(page, "val-stake"), c.stake) << c.reply;
    EXPECT_EQ(TextOf(page, "val-status"), c.status) << c.reply;
    for (const std::string& p : c.present) EXPECT_TRUE(Has(page, p)) << p;
    EXPECT_FALSE(Has(page, probe));
  }
  // getstake fills a stake the list left at 0.
  Stub("getstake", "{\"address\":\"x\",\"staked_murn\":3.50000000}");
  Stub("getvalidators", cases[3].reply);
  // The 25.00 listed plus 3.50 from getstake for the row listed at 0.00 gives 28.50.
  EXPECT_EQ(TextOf(Body("/validators"), "val-stake"), "28.50 MURN");
}

TEST_F(PagesTest, MiningPage) {
  h_.MineBlocks(14);
  std::string page = Body("/mining");
  // With 14 blocks above genesis no rows are listed. At 15 all 15 appear, newest first, without
  // genesis.
  EXPECT_EQ(Count(page, "<tr><td><a style=\"color:var(--em)\" href=\"/block/height/"), 0u);
  h_.MineBlocks(1);
  page = Body("/mining");
  EXPECT_EQ(Count(page, "<tr><td><a style=\"color:var(--em)\" href=\"/block/height/"), 15u);
  EXPECT_TRUE(Has(page, "href=\"/block/height/15\">15</a>"));
  EXPECT_TRUE(Has(page, "href=\"/block/height/1\">1</a>"));
  EXPECT_FALSE(Has(page, "href=\"/block/height/0\">0</a>"));
  EXPECT_LT(page.find("/block/height/15\""), page.find("/block/height/1\""));
  EXPECT_EQ(TextOf(page, "m-height"), "15");
  // A non-P2PKH first output: "--"; the whole coinbase as the reward.
  MinePaying({TxOutput{0, kit::OpReturnScript("x")}, kit::PayTo(a_, 3 * MURN_UNITS)});
  page = Body("/mining");
  const size_t at = page.find("href=\"/block/height/16\"");
  ASSERT_NE(at, std::string::npos);
  const std::string row = page.substr(at, page.find("</tr>", at) - at);
  EXPECT_TRUE(Has(row, "font-size:12px\">--</td>"));
  // The reward shown is the coinbase's whole output, 3 coins with two decimals.
  EXPECT_TRUE(Has(row, "3.00 MURN"));
  EXPECT_TRUE(Has(page, "<title>Mining &mdash;"));
  // The mining page marks no sidebar entry as active.
  EXPECT_FALSE(Has(page, "nav-item active"));
}

TEST_F(PagesTest, RichListPage) {
  const RealKeyPair vault = kit::TestKey(95, false), pool = kit::TestKey(96, false), epool = kit::TestKey(97, false);
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, epool.address);
  // Zero issued supply gives 0.0% shares instead of dividing by zero.
  ChainTestAccess(h_.chain).SetIssuedSupply(0);
  std::string page = Body("/rich");
  EXPECT_EQ(TextOf(page, "rich-top10"), "0.0%");
  EXPECT_EQ(TextOf(page, "rich-largest"), "0.0%");
  // Clear drops the listing computed at zero supply before the new block is mined.
  explorer_.rich_cache_.Clear();
  MinePaying({kit::PayTo(a_, 4 * MURN_UNITS), kit::PayTo(b_, 2 * MURN_UNITS), kit::PayTo(pool, MURN_UNITS)});
  page = Body("/rich");
  // Two requests at one tip give identical pages.
  EXPECT_EQ(page, Body("/rich"));
  const uint64_t supply = h_.chain.IssuedSupply();
  EXPECT_EQ(TextOf(page, "rich-holders"), "5");
  // The richest bar is full, half of it half wide; an absent built-in shows 0.
  EXPECT_TRUE(Has(page, "transition:width .3s;width:100.0000%"));
  EXPECT_TRUE(Has(page, "transition:width .3s;width:50.0000%"));
  // The vault and the validator pool hold nothing here, and each still gets a row with 0.00 MURN
  // and an empty bar.
  EXPECT_EQ(Count(page, ">0.00 MURN</td><td style=\"color:var(--muted)\">0.0000%</td>"), 2u);
  EXPECT_EQ(Count(page, "transition:width .3s;width:0.0000%"), 2u);
  for (const char* badge : {">VAULT</span>", ">CO-MINE POOL</span>", ">VALIDATOR POOL</span>"}) EXPECT_TRUE(Has(page, badge));
  // The pool is listed once although it holds coins.
  EXPECT_EQ(Count(page, "href=\"/address/" + pool.address + "\""), 1u);
  // The expected top-10 share is a_'s 4, b_'s 2 and the pool's 1 coin over the issued supply in
  // coins, to one decimal.
  const double top = (4 + 2 + 1) / (supply / 1e8) * 100;
  EXPECT_EQ(TextOf(page, "rich-top10"), FormatFixed(top, 1) + "%");
}

TEST_F(PagesTest, NotFoundAndBadInputs) {
  h_.MineBlocks(2);
  // The digests taken before and after show that none of these requests changes chain state.
  const std::string digest = kit::StateDigest(h_.chain);
  const std::string big(60'000, 'a');
  // No blanks or slashes: the request line and the segments keep it whole.
  const std::string markup = "<b>__xss\"'&<i>";
  const std::string escaped = "&lt;b&gt;__xss&quot;&#39;&amp;&lt;i&gt;";
  // The id of an existing transaction, the tip's coinbase, later written in upper case.
  const std::string upper = HashToHex(h_.chain.Tip().transactions[0].GetTxID());
  std::string upper_id = upper;
  for (char& ch : upper_id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Row {
    std::string path;
    int status;
    std::string present;
  };
  const std::string nf = "{\"error\":\"Not found: ";
  // A 64-character non-hex hash and an unknown height give 404 JSON, and a height of 2^64 is
  // rejected as invalid. Transaction ids of any length give a 200 page echoing the id escaped, and
  // an existing id in upper case is not found, unlike block hashes. Address titles are cut to 8
  // characters, and the address is HTML-escaped in text and script-escaped in ADDR.
  const std::vector<Row> rows = {
      {"/block/" + std::string(64, 'z'), 404, nf + "block " + std::string(64, 'z') + "\"}"},
      {"/block/height/18446744073709551616", 404, nf + "invalid block height\"}"},
      {"/block/height/3", 404, nf + "block at height 3\"}"},
      {"/tx/" + big, 200, "word-break:break-all;white-space:normal;max-width:none\">" + big + "</div>"},
      {"/tx/" + markup, 200, escaped},
      {"/tx/" + upper_id, 200, upper_id + "</div><p"},
      {"/address/" + big, 200, "<title>Address aaaaaaaa... &mdash;"},
      {"/address/" + markup, 200, "<title>Address &lt;b&gt;__xss... &mdash;"},
      {"/address/" + markup, 200, "var ADDR='\\x3cb\\x3e__xss\\\"\\'&\\x3ci\\x3e';"},
      {"/address/" + markup, 200, "id=\"addr-text\" style=\"font-family:var(--font);font-size:11px;color:var(--gold);"
                                  "word-break:break-all\">" + escaped + "</div>"},
      {"/address/" + h_.miner.address, 200, "<title>Address " + h_.miner.address.substr(0, 8) + "... &mdash;"},
  };
  for (const Row& r : rows) {
    const HttpResponse got = Get(r.path);
    EXPECT_EQ(got.status, r.status) << r.path.substr(0, 80);
    if (r.status == 404) EXPECT_EQ(got.body, r.present) << r.path.substr(0, 80);
    else EXPECT_TRUE(Has(got.body, r.present)) << r.path.substr(0, 80);
    EXPECT_FALSE(Has(got.body, "<b>__xss")) << r.path.substr(0, 80);
    // Even for 60,000-character inputs each answer stays under 400,000 bytes, so an echoed input
    // is not repeated many times over.
    EXPECT_LT(got.body.size(), 400'000u) << r.path.substr(0, 80);
  }
  EXPECT_EQ(kit::StateDigest(h_.chain), digest);
}

}  // namespace
}  // namespace murn::explorer::testing

/*
 * Checks Transaction serialization byte by byte and its reader on malformed input and at offsets.
 * It covers the cached transaction id and when that id is refreshed, and the validity rules on
 * supply, output scripts and duplicate inputs. It also checks coinbase detection, the outpoint key
 * text and the proportional coinbase builder. Spend and NullInput build the two kinds of input,
 * and OneInOneOut gives the shared one-input, one-output transaction. GetTxID is the double hash
 * of Serialize's bytes, so the two must agree.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/constants.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/transaction.h"

namespace murn {
namespace {

// Dereferences without a check, so only valid hex may be passed.
Bytes Hex(const std::string& s) { return *TryParseHex(s); }

// P2PKH script over the hash of the key whose scalar is 1.
Bytes Key1Script() { return Hex("76a914751e76e8199196d454941c45d1b3a323f1433bd688ac"); }

TxInput Spend(uint8_t fill, uint32_t index) {
  TxInput in;
  in.prev_txid.fill(fill);
  in.prev_index = index;
  return in;
}

// Marks the input with NULL_PREV_INDEX, leaves the default prev_txid and carries the given text as
// its script.
TxInput NullInput(const std::string& script = "") {
  TxInput in;
  in.prev_index = NULL_PREV_INDEX;
  in.script_sig.assign(script.begin(), script.end());
  return in;
}

Transaction OneInOneOut() {
  Transaction tx;
  tx.inputs.push_back(Spend(0x11, 0));
  tx.outputs.push_back({100'000'000, Key1Script()});
  return tx;
}

TEST(Transaction, EmptyTransactionBytesAndId) {
  Transaction tx;
  Bytes b = tx.Serialize();
  // 10 bytes: a 4-byte version 1, a zero input count, a zero output count and a 4-byte locktime.
  EXPECT_EQ(BytesToHex(b), "01000000000000000000");
  Transaction back;
  EXPECT_EQ(Transaction::Deserialize(b, 0, back), 10u);
  EXPECT_EQ(back, tx);
  // A transaction with no inputs and no outputs is not valid.
  EXPECT_FALSE(tx.IsValid());
  EXPECT_EQ(HashToHex(tx.GetTxID()), "43ec7a579f5561a42a7e9637ad4156672735a658be2752181801f723ba3316d2");
}

TEST(Transaction, DerivedExample) {
  Transaction tx = OneInOneOut();
  Bytes b = tx.Serialize();
  // 85 = 10 + one input (36 outpoint bytes, a 1-byte empty-script length, 4 sequence bytes) + one
  // output (8 value bytes, 1 length byte, 25 script bytes).
  EXPECT_EQ(b.size(), 85u);
  EXPECT_EQ(HashToHex(tx.GetTxID()), "1e57db07543a6d4b61b01b181008e1d1d15e7d1564eee07aa26ca12aba3f3306");
  EXPECT_EQ(tx.GetTxID(), Hash256d(b));
}

TEST(Transaction, OutputScriptLengthPrefixes) {
  struct Case {
    size_t len, prefix;
  } cases[] = {{0, 1}, {252, 1}, {253, 3}, {65'535, 3}, {65'536, 5}};
  for (const auto& c : cases) {
    Transaction tx;
    tx.outputs.push_back({5, Bytes(c.len, 0x51)});
    Bytes b = tx.Serialize();
    ASSERT_EQ(b.size(), 10 + 8 + c.prefix + c.len) << c.len;
    Transaction back;
    EXPECT_EQ(Transaction::Deserialize(b, 0, back), b.size()) << c.len;
    EXPECT_EQ(back, tx) << c.len;
  }
}

TEST(Transaction, MalformedBytesFail) {
  // version, no inputs, one output of value 0, then the script prefix.
  const std::string head = "01000000" "00" "01" "0000000000000000";
  struct Case {
    const char* what;
    std::string hex;
  } cases[] = {
      {"empty", ""},
      {"short version", "010000"},
      {"no input count", "01000000"},
      {"input cut in prev_txid", "0100000001" + std::string(40, '0')},
      {"input script past the end", "0100000001" + std::string(72, '0') + "05" + "0000"},
      {"0xFF prefix", head + "ff0100000000000000" + "00000000"},
      {"missing locktime byte", head + "00" + "000000"},
      {"script past the end", head + "0a" + "5151" + "00000000"},
      {"0xFE claims 4 GiB", head + "feffffffff" + "00000000"},
      {"0xFD cut", head + "fd01"},
  };
  // Each case must return 0 for failure, with no partial read; a 0xFF prefix is refused, and any
  // length running past the buffer fails.
  for (const auto& c : cases) {
    Transaction tx;
    EXPECT_EQ(Transaction::Deserialize(Hex(c.hex), 0, tx), 0u) << c.what;
  }
  Transaction tx;
  // An offset beyond the 10 bytes fails too.
  EXPECT_EQ(Transaction::Deserialize(Hex("01000000000000000000"), 11, tx), 0u) << "offset past the end";
}

TEST(Transaction, NonMinimalPrefixIsReadAndWrittenShort) {
  // fd0200 encodes length 2 in 3 bytes where 1 would do.
  Bytes received = Hex("01000000" "00" "01" "0500000000000000" "fd0200" "5151" "00000000");
  Transaction tx;
  ASSERT_EQ(Transaction::Deserialize(received, 0, tx), received.size());
  ASSERT_EQ(tx.outputs.size(), 1u);
  EXPECT_EQ(tx.outputs[0].script_pubkey, (Bytes{0x51, 0x51}));
  Bytes again = tx.Serialize();
  EXPECT_EQ(again.size(), received.size() - 2);
  // The id comes from the rewritten minimal bytes, so it differs from the hash of what was
  // received.
  EXPECT_NE(tx.GetTxID(), Hash256d(received));
  EXPECT_EQ(tx.GetTxID(), Hash256d(again));
}

TEST(Transaction, TransactionsEndToEndAtAnOffset) {
  Transaction a = OneInOneOut();
  Transaction b;
  b.inputs.push_back(NullInput("coinbase text"));
  b.outputs.push_back({7, Bytes(300, 0x6a)});
  b.locktime = 99;
  Bytes buf{0xaa, 0xbb, 0xcc};
  Bytes sa = a.Serialize(), sb = b.Serialize();
  AppendBytes(buf, sa);
  AppendBytes(buf, sb);
  Transaction ra, rb;
  // Returns the number of bytes consumed, which gives the next transaction's offset.
  size_t na = Transaction::Deserialize(buf, 3, ra);
  ASSERT_EQ(na, sa.size());
  EXPECT_EQ(Transaction::Deserialize(buf, 3 + na, rb), sb.size());
  EXPECT_EQ(ra, a);
  EXPECT_EQ(rb, b);
  EXPECT_EQ(ra.GetTxID(), a.GetTxID());
  EXPECT_EQ(rb.GetTxID(), b.GetTxID());
}

TEST(Transaction, DeserializeIntoUsedObjectDropsStaleId) {
  Transaction used = OneInOneOut();
  Bytes32 stale = used.GetTxID();
  Transaction other;
  other.outputs.push_back({1, Key1Script()});
  // Deserialize must drop the id cached in used, or GetTxID would return the stale one.
  ASSERT_GT(Transaction::Deserialize(other.Serialize(), 0, used), 0u);
  EXPECT_NE(used.GetTxID(), stale);
  EXPECT_EQ(used.GetTxID(), other.GetTxID());
}

TEST(Transaction, CopiesAndInvalidation) {
  Transaction tx = OneInOneOut();
  // Copied before any id is computed, so this copy works out its own.
  Transaction fresh_copy = tx;  // no id taken yet
  Bytes32 id = tx.GetTxID();
  Transaction copy = tx;
  EXPECT_EQ(copy.GetTxID(), id);
  EXPECT_EQ(fresh_copy.GetTxID(), id);

  tx.outputs[0].value += 1;
  EXPECT_EQ(tx.GetTxID(), id) << "the cache is kept until the builder drops it";
  // Any change to the fields needs InvalidateTxID before the id can be relied on again.
  tx.InvalidateTxID();
  EXPECT_NE(tx.GetTxID(), id);
  EXPECT_EQ(tx.GetTxID(), Hash256d(tx.Serialize()));
}

// In every round, eight threads copy the transaction and read its id at once while the id is still
// uncomputed, so filling the cache races with the copies.
TEST(Transaction, ConcurrentIdAndCopies) {
  for (int round = 0; round < 20; ++round) {
    Transaction tx = OneInOneOut();
    tx.locktime = static_cast<uint32_t>(round);
    const Bytes32 expected = Hash256d(tx.Serialize());
    Bytes32 seen[8];
    Bytes32 copied[8];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        Transaction copy = tx;
        seen[t] = tx.GetTxID();
        copied[t] = copy.GetTxID();
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) {
      EXPECT_EQ(seen[t], expected);
      EXPECT_EQ(copied[t], expected);
    }
  }
}

TEST(Transaction, SupplyLimit) {
  Transaction tx;
  tx.inputs.push_back(Spend(1, 0));
  tx.outputs.push_back({MAX_SUPPLY_UNITS / 2 + 1, Key1Script()});
  tx.outputs.push_back({MAX_SUPPLY_UNITS / 2 + 1, Key1Script()});
  EXPECT_FALSE(tx.IsValid());
  // MAX_SUPPLY_UNITS is even here, so these outputs add to MAX + 2, yet TotalOutput reports MAX +
  // 1: any sum above the limit is capped there.
  EXPECT_EQ(tx.TotalOutput(), 2'100'000'000'000'001u);

  tx.outputs = {{MAX_SUPPLY_UNITS, Key1Script()}};
  EXPECT_TRUE(tx.IsValid());
  EXPECT_EQ(tx.TotalOutput(), MAX_SUPPLY_UNITS);
  tx.outputs = {{UINT64_MAX, Key1Script()}, {2, Key1Script()}};  // would wrap to 1
  EXPECT_EQ(tx.TotalOutput(), MAX_SUPPLY_UNITS + 1);
  EXPECT_FALSE(tx.IsValid());
}

TEST(Transaction, OutputScriptRules) {
  struct Case {
    uint64_t value;
    Bytes script;
    bool valid;
  } cases[] = {
      {0, {0x6a, 0x01, 0x00}, true},
      {0, {}, true},
      {0, {0x51}, false},
      {1, Bytes(10'000, 0x51), true},
      {1, Bytes(10'001, 0x51), false},
  };
  // A zero value passes only with the 0x6a-led script or an empty one, and scripts may be up to
  // 10,000 bytes long.
  for (const auto& c : cases) {
    Transaction tx;
    tx.inputs.push_back(Spend(1, 0));
    tx.outputs.push_back({c.value, c.script});
    EXPECT_EQ(tx.IsValid(), c.valid) << c.value << " / " << c.script.size();
  }
}

TEST(Transaction, DuplicateInputs) {
  Transaction tx;
  tx.outputs.push_back({1, Key1Script()});
  // Inputs carrying the null marker may repeat; only a repeated real outpoint, (3, 2) below, is
  // refused.
  tx.inputs = {NullInput(), NullInput()};
  EXPECT_TRUE(tx.IsValid());
  tx.inputs = {Spend(3, 1), Spend(3, 2), Spend(4, 1)};
  EXPECT_TRUE(tx.IsValid());
  tx.inputs.push_back(Spend(3, 2));
  EXPECT_FALSE(tx.IsValid());
}

TEST(Transaction, IsCoinbase) {
  Transaction tx;
  // A coinbase needs exactly one input, and that input must carry the null marker.
  tx.inputs = {NullInput("x"), Spend(2, 0)};
  EXPECT_FALSE(tx.IsCoinbase());
  tx.inputs = {NullInput("x"), NullInput("y")};
  EXPECT_FALSE(tx.IsCoinbase());
  tx.inputs = {NullInput("height 5")};
  EXPECT_TRUE(tx.IsCoinbase());
  tx.inputs = {NullInput("tok:MURN_TOKEN|MINT")};
  EXPECT_TRUE(tx.IsCoinbase());
  TxInput almost = NullInput();
  // prev_index decides here: the default prev_txid with index 0 is an ordinary spend.
  almost.prev_index = 0;
  tx.inputs = {almost};
  EXPECT_FALSE(tx.IsCoinbase());
}

TEST(Transaction, UTXOKey) {
  // 64 hex characters of the id, a colon and the decimal index, with byte 0 printed first.
  EXPECT_EQ(UTXOKey(Bytes32{}, 10), std::string(64, '0') + ":10");
  Bytes32 id{};
  id[0] = 0xab;
  EXPECT_EQ(UTXOKey(id, 0), "ab" + std::string(62, '0') + ":0");
  EXPECT_EQ(UTXOKey(id, 4294967295u).substr(64), ":4294967295");
}

TEST(Transaction, ProportionalCoinbase) {
  Bytes a{0x51}, b = Key1Script();
  // Pairs with a zero amount or an empty script produce no output, so only (b, 7) remains.
  Transaction cb = Transaction::CreateProportionalCoinbase({{a, 0}, {Bytes{}, 5}, {b, 7}}, "block 1");
  EXPECT_TRUE(cb.IsCoinbase());
  EXPECT_EQ(cb.version, 1);
  EXPECT_EQ(cb.locktime, 0u);
  EXPECT_EQ(cb.inputs[0].sequence, 0xFFFFFFFFu);
  EXPECT_EQ(cb.inputs[0].script_sig, (Bytes{'b', 'l', 'o', 'c', 'k', ' ', '1'}));
  ASSERT_EQ(cb.outputs.size(), 1u);
  EXPECT_EQ(cb.outputs[0], (TxOutput{7, b}));
}

TEST(Transaction, RefusesToWriteTruncatedCounts) {
  auto expect_length_error = [](auto&& fn, const std::string& text) {
    try {
      fn();
      ADD_FAILURE() << "no throw, expected " << text;
    } catch (const std::length_error& e) {
      EXPECT_EQ(e.what(), text);
    }
  };
  Transaction many_in;
  // Counts are single bytes, so 256 cannot be written; Serialize throws length_error instead of
  // writing a wrapped count, and GetTxID, which serializes, throws the same way.
  many_in.inputs.assign(256, Spend(1, 0));
  expect_length_error([&] { many_in.Serialize(); }, "Too many inputs (max 255)");
  expect_length_error([&] { many_in.GetTxID(); }, "Too many inputs (max 255)");
  Transaction many_out;
  many_out.outputs.assign(256, TxOutput{1, {0x51}});
  expect_length_error([&] { many_out.Serialize(); }, "Too many outputs (max 255)");
  Transaction long_sig;
  long_sig.inputs.push_back(NullInput(std::string(256, 'x')));
  expect_length_error([&] { long_sig.Serialize(); }, "Unlocking script too long (max 255 bytes)");

  std::vector<std::pair<Bytes, uint64_t>> pairs(256, {Bytes{0x51}, 1});
  // The builder counts only paying pairs against the 255 cap.
  expect_length_error([&] { Transaction::CreateProportionalCoinbase(pairs, "x"); }, "Too many outputs (max 255)");
  pairs.back().second = 0;  // 255 paying pairs are fine
  EXPECT_EQ(Transaction::CreateProportionalCoinbase(pairs, "x").outputs.size(), 255u);
  expect_length_error([&] { Transaction::CreateProportionalCoinbase({}, std::string(256, 'x')); },
                      "Unlocking script too long (max 255 bytes)");

  // The limits themselves still fit.
  Transaction full;
  // 255 inputs, each with a 255-byte script, and 255 outputs are the largest values one byte
  // holds, and they must round-trip.
  full.inputs.assign(255, NullInput(std::string(255, 'x')));
  full.outputs.assign(255, TxOutput{1, {0x51}});
  Transaction back;
  Bytes bytes = full.Serialize();
  EXPECT_EQ(Transaction::Deserialize(bytes, 0, back), bytes.size());
  EXPECT_EQ(back, full);
}

}  // namespace
}  // namespace murn

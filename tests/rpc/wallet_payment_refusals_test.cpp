// Every refusal of the key, wallet-file, balance and payment methods, as
// (method, parameters, state) → code and text. No refusal may pool or
// relay anything or touch the data directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "core/compat_file.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/u256.h"
#include "core/wallet_crypto.h"
#include "payment_rpc_fixture.h"
#include "rpc/rpc_request.h"

namespace murn::rpctest {
namespace {

// The signature of a one-input spend's unlocking script with S replaced by
// n − S (the high form of the same signature).
Bytes HighS(const Bytes& script_sig) {
  // The first byte of the unlocking script is the push length of the signature, which holds the
  // DER bytes plus one trailing hash-type byte; subtracting one leaves the DER length alone.
  const size_t der_len = script_sig[0] - 1u;
  Bytes der(script_sig.begin() + 1, script_sig.begin() + 1 + static_cast<std::ptrdiff_t>(der_len));
  // DER lays out 0x30, total length, 0x02, R length, R, then 0x02, S length, S. Byte 3 is
  // therefore R's length, and S's own bytes start two past the end of R.
  const size_t r_len = der[3];
  const size_t s_at = 4 + r_len + 2;
  Bytes s(der.begin() + static_cast<std::ptrdiff_t>(s_at), der.end());
  while (s.size() > 32) s.erase(s.begin());
  Bytes padded(32 - s.size(), 0);
  padded.insert(padded.end(), s.begin(), s.end());
  Bytes high(32);
  int borrow = 0;
  // Subtracts S from FE_N_BYTES one byte at a time, starting at the least significant byte and
  // carrying a borrow. For example, 0x10 − 0x20 gives −16, so the byte becomes 240 and one is
  // borrowed from the next byte up.
  for (int i = 31; i >= 0; --i) {
    int d = FE_N_BYTES[i] - padded[static_cast<size_t>(i)] - borrow;
    borrow = d < 0;
    high[static_cast<size_t>(i)] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  // A set top bit would read as negative in DER, so a zero byte is put in front.
  if (high[0] & 0x80) high.insert(high.begin(), 0);
  // The new DER keeps the header and R as they were, then appends the new S as another 0x02-tagged
  // integer.
  Bytes out_der(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(4 + r_len));
  out_der.push_back(0x02);
  out_der.push_back(static_cast<uint8_t>(high.size()));
  out_der.insert(out_der.end(), high.begin(), high.end());
  // The sequence length at byte 1 is rewritten because the new S can differ in size from the old
  // one.
  out_der[1] = static_cast<uint8_t>(out_der.size() - 2);
  // The push length again counts the hash-type byte, which is copied back together with everything
  // that followed the signature push.
  Bytes out{static_cast<uint8_t>(out_der.size() + 1)};
  out.insert(out.end(), out_der.begin(), out_der.end());
  out.insert(out.end(), script_sig.begin() + 1 + static_cast<std::ptrdiff_t>(der_len), script_sig.end());
  return out;
}

std::string Raw(const Transaction& tx) { return BytesToHex(tx.Serialize()); }

std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }

class RefusalTableTest : public PaymentRpcFixture {
 protected:
  void SetUp() override {
    PaymentRpcFixture::SetUp();
    // payer_ holds two confirmed coins, 5 + 3 = 8, which is the 8.000000 MURN balance that the
    // shortfall text expects.
    Fund(payer_, {5 * kCoin, 3 * kCoin});
    // staked_ owns one coin but is recorded with a stake of two, so the locked amount exceeds the
    // balance; both building methods answer "Balance inconsistency detected."
    Fund(staked_, {kCoin});
    SetStake(staked_.address, 2 * kCoin);
    // 256 coins of a hundredth each. Paying 2.55 takes 255 of them exactly, and the 0.001 fee
    // needs a 256th, so the input limit trips before the balance does.
    Fund(many_, std::vector<uint64_t>(256, kCoin / 100));
    Fund(pending_, {kCoin});
    // The whole pending_ coin, less 10'000 units of fee, goes into the pool. pending_ is left with
    // nothing spendable while one coin shows as pending, and resubmitting pooled_ is a duplicate.
    pooled_ = PoolSpend(pending_, chain().GetUTXOsForScript(pending_.GetP2PKHScript())[0], payee_, kCoin - 10'000);

    // A coin locked by a script that is not P2PKH (OP_TRUE).
    h().MineBlocks(1);
    const UTXO mined = h().MinerCoin(chain().TipHeight());
    const Transaction odd =
        kit::SignedSpend({{mined, h().miner}}, {TxOutput{kCoin, Bytes{0x51}}, kit::PayTo(h().miner, mined.value - kCoin - 10'000)});
    Apply(h().Mine({odd}));
    odd_coin_ = *chain().GetUTXO(odd.GetTxID(), 0);

    // Wallet files of every kind, and a miner.key holding another key.
    ASSERT_EQ(Invoke("createwallet", {"good", kPassword}).code, 0);
    const std::string wallets = dir_ / "wallets";
    // badmagic carries a header line the reader does not accept. short is the header that noaddr
    // and nopriv use, cut to its first 11 bytes, which drops the newline.
    Write(wallets + "/badmagic", "RAZUZARUVO2\n" + std::string(80, 'x'));
    Write(wallets + "/short", std::string("RAZUZARUVO1\n").substr(0, 11));
    // manager puts another header over a properly encrypted body. noaddr and nopriv have the
    // accepted header over encrypted text that lacks the address line or the privkey line.
    Write(wallets + "/manager", "MURNWALLET2\n" + Blob("murn_wallet_v2\n"));
    Write(wallets + "/noaddr", "RAZUZARUVO1\n" + Blob("privkey=" + std::string(64, '1') + "\npubkey=02\n"));
    Write(wallets + "/nopriv", "RAZUZARUVO1\n" + Blob("address=Mxyz\npubkey=02\n"));
    const RealKeyPair other = kit::TestKey(69, false);
    // miner.key already holds a key other than payer_'s, so every setupwallet that passes
    // validation is refused; the file is compared afterwards to show it was not rewritten.
    Write(dir_ / "miner.key", BytesToHex(other.privkey.data(), 32) + "\n" + PubHex(other) + "\n" + other.address + "\n");
  }

  static void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(compat::WriteFileAtomic(path, bytes, 0600));
  }
  // Encrypted under kPassword, so these files fail on their layout and not on the password.
  static std::string Blob(const std::string& text) {
    const Bytes b = wallet_crypto::EncryptWallet(text, kPassword);
    return std::string(b.begin(), b.end());
  }

  // Thirteen characters, above the eight-character minimum shown by the "seven77" row.
  static constexpr char kPassword[] = "correct horse";
  const RealKeyPair payer_ = kit::TestKey(62, false);
  const RealKeyPair payee_ = kit::TestKey(63, false);
  const RealKeyPair staked_ = kit::TestKey(64, false);
  const RealKeyPair many_ = kit::TestKey(65, false);
  const RealKeyPair pending_ = kit::TestKey(66, false);
  Transaction pooled_;
  UTXO odd_coin_;
};

struct Row {
  std::string method;
  std::vector<std::string> params;
  int code;
  std::string text;
};

TEST_F(RefusalTableTest, EveryRefusalLeavesPoolRelayAndDataDirectoryAlone) {
  // Three unrelated public keys. They serve as multisig members and as a public key that does not
  // belong to payer_'s private key.
  const std::string a = PubHex(kit::TestKey(1, false)), b = PubHex(kit::TestKey(2, false)),
                    c = PubHex(kit::TestKey(3, false));
  const std::string from = payer_.address, to = payee_.address, key = KeyHex(payer_);
  const std::string zero_key(64, '0');
  // A 64-hex value that, like zero_key, passes the length check but is still refused as a private
  // key by setupwallet and createtransaction.
  const std::string order = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
  std::string hostile(10'000, 'q');
  // Every 97th character becomes a double quote when its index divides by 3, and otherwise the
  // control character i % 31 + 1. Index 0 gets '"'; index 97 gets 97 % 31 + 1 = 5.
  for (size_t i = 0; i < hostile.size(); i += 97) hostile[i] = static_cast<char>(i % 3 == 0 ? '"' : i % 31 + 1);
  std::vector<std::string> sixteen(16, a);
  // M = 2 followed by sixteen copies of one key, one more key than the fifteen allowed.
  sixteen.insert(sixteen.begin(), "2");
  // One character over the 64-character wallet name limit.
  const std::string long_name(65, 'w');

  // Raw transactions the pool must refuse.
  const std::vector<UTXO> coins = chain().GetUTXOsForScript(payer_.GetP2PKHScript());
  Transaction high = kit::SignedSpend({{coins[0], payer_}}, {kit::PayTo(payee_, kCoin)});
  // payer_'s signed spend with S replaced by its high form; nothing else changes, and the pool
  // must refuse it.
  high.inputs[0].script_sig = HighS(high.inputs[0].script_sig);
  high.InvalidateTxID();
  Transaction hash_type = kit::SignedSpend({{coins[0], payer_}}, {kit::PayTo(payee_, kCoin)});
  // Index script_sig[0] is the last byte of the signature push, which is the hash type; it is
  // overwritten with 0x02.
  hash_type.inputs[0].script_sig[hash_type.inputs[0].script_sig[0]] = 0x02;
  hash_type.InvalidateTxID();
  // Spends payer_'s coin but is signed with payee_'s key.
  const Transaction forged = kit::SignedSpend({{coins[0], payee_}}, {kit::PayTo(payee_, kCoin)});
  // Pays out the coin's full value and leaves no fee, which the pool reports as "fee too low"
  // rather than "invalid".
  const Transaction free = kit::SignedSpend({{coins[0], payer_}}, {kit::PayTo(payee_, coins[0].value)});
  // Spends the 0x51-locked coin with an empty unlocking script.
  Transaction odd_spend;
  odd_spend.inputs.push_back(TxInput{odd_coin_.txid, 0, {}, 0xFFFFFFFF});
  odd_spend.outputs.push_back(kit::PayTo(payee_, kCoin / 2));
  Transaction carrier;
  const std::string op = "MURN_TOKEN|MINT|WBTC|1|" + payee_.address;
  Bytes tok{'t', 'o', 'k', ':'};
  tok.insert(tok.end(), op.begin(), op.end());
  // Puts the token text in the unlocking script of an input naming an empty Bytes32 txid with
  // index 0xFFFFFFFF, and the same text in a zero-value OP_RETURN output.
  carrier.inputs.push_back(TxInput{Bytes32{}, 0xFFFFFFFF, tok, 0xFFFFFFFF});
  carrier.outputs.push_back(TxOutput{0, kit::OpReturnScript(op)});
  // One output and no inputs, which fails basic validation before the pool sees it.
  Transaction empty;
  empty.outputs.push_back(kit::PayTo(payee_, 1));

  // "need" is the amount plus the 0.001 fee that applies when none is given: 100 + 0.001 =
  // 100.001000 here, and 0.5 + 0.001 = 0.501000 for pending_.
  const std::string spendable_short =
      "Insufficient spendable funds. Balance: 8.000000 MURN, Staked (locked): 0.000000 MURN, Spendable: 8.000000 "
      "MURN, need 100.001000 MURN.";
  const std::string pending_short =
      "Insufficient spendable funds. Balance: 1.000000 MURN, Staked (locked): 0.000000 MURN, Spendable: 0.000000 "
      "MURN, need 0.501000 MURN. (1.000000 MURN is pending confirmation \u2014 wait for your previous transaction to "
      "confirm)";
  const std::string r6 = "Too many inputs: the amount needs more than 255 coins; consolidate first";
  const std::string bad_name = "Invalid wallet name (1-64 letters, digits, '.', '_' or '-')";
  const std::string length = "Private key must be 64 hex characters";
  const std::string mismatch = "Private key does not match the 'from' address";

  // Each row pins both the code and the whole text, so a change to either one fails that row.
  std::vector<Row> rows = {
      // Keys and addresses.
      {"getaddressfrompubkey", {}, -32602, "Missing pubkey_hex"},
      {"getaddressfrompubkey", {a.substr(1)}, -32602, "Public key must be 33 bytes (66 hex chars)"},
      {"getaddressfrompubkey", {"zz" + a.substr(2)}, -32602, "stoi"},
      {"validateaddress", {}, -32602, "Missing address"},
      {"createmultisig", {"2", a}, -32602, "Usage: createmultisig <M> <pubkey1> <pubkey2> ..."},
      {"createmultisig", {"x", a, b}, -32602, "stoul"},
      {"createmultisig", {"4294967296", a, b}, -32603, "stoul"},
      {"createmultisig", {"2", a, b.substr(1)}, -32602, "Pubkey must be 33 bytes (66 hex chars)"},
      {"createmultisig", {"0", a, b, c}, -32602, "Invalid M-of-N parameters"},
      {"createmultisig", {"4", a, b, c}, -32602, "Invalid M-of-N parameters"},
      {"createmultisig", {"-1", a, b, c}, -32602, "stoul"},
      {"createmultisig", sixteen, -32602, "Maximum 15 keys in multisig"},
      // Balances.
      {"getbalance", {}, -32602, "Missing address"},
      {"listunspent", {}, -32602, "Missing address"},
      // Wallet files.
      {"createwallet", {"w"}, -32602, "Usage: createwallet <filename> <password>"},
      {"createwallet", {"w", "seven77"}, -32602, "Password must be at least 8 characters"},
      {"createwallet", {"good", kPassword}, -32602, "Wallet already exists: good"},
      {"openwallet", {"good"}, -32602, "Usage: openwallet <filename> <password>"},
      {"dumpprivkey", {"good"}, -32602, "Usage: dumpprivkey <filename> <password>"},
      {"openwallet", {"missing", kPassword}, -32603, "Cannot open wallet file: missing"},
      {"openwallet", {"good", "another password"}, -32603, "Wrong password or corrupted wallet file"},
      {"dumpprivkey", {"good", ""}, -32603, "Wrong password or corrupted wallet file"},
      {"openwallet", {"badmagic", kPassword}, -32603, "Invalid wallet file format"},
      {"openwallet", {"short", kPassword}, -32603, "Invalid wallet file format"},
      {"dumpprivkey", {"manager", kPassword}, -32603, "Invalid wallet file format"},
      {"openwallet", {"noaddr", kPassword}, -32603, "Corrupted wallet file \u2014 no address found"},
      {"dumpprivkey", {"nopriv", kPassword}, -32603, "Corrupted wallet file \u2014 no privkey found"},
      {"setupwallet", {from, key}, -32602, "Missing address, privkey, pubkey"},
      {"setupwallet", {"", key, PubHex(payer_)}, -32603, "Invalid address"},
      {"setupwallet", {PubKeyToAddress(payer_.pubkey, true), key, PubHex(payer_)}, -32603, "Invalid address"},
      {"setupwallet", {from, key.substr(1), PubHex(payer_)}, -32602, "Invalid private key"},
      {"setupwallet", {from, "g" + key.substr(1), PubHex(payer_)}, -32602, "Invalid private key"},
      {"setupwallet", {from, zero_key, PubHex(payer_)}, -32602, "Invalid private key"},
      {"setupwallet", {from, order, PubHex(payer_)}, -32602, "Invalid private key"},
      {"setupwallet", {from, key, a}, -32602, "Public key does not match the private key"},
      {"setupwallet", {to, key, PubHex(payer_)}, -32602, "Address does not match the private key"},
      {"setupwallet", {from, key, PubHex(payer_)}, -32602, "miner.key already exists; remove it first"},
      {"setupwallet", {from, key, PubHex(payer_), "a passphrase"}, -32602, "miner.key already exists; remove it first"},
      // Payments.
      {"createtransaction", {from, to, "1"}, -32602, "Usage: createtransaction <from> <to> <amount> <privkey_hex> [fee]"},
      {"preparerawtransaction", {from, to}, -32602, "Usage: preparerawtransaction <from> <to> <amount> [fee]"},
      {"createtransaction", {from, to, "1", key, "-5"}, -32602, "Fee must be non-negative"},
      {"createtransaction", {from, to, "1", key, "inf"}, -32602, "Invalid amount"},
      {"preparerawtransaction", {from, to, "1", "nan"}, -32602, "Invalid amount"},
      {"preparerawtransaction", {from, to, "1", "21000001"}, -32602, "Fee exceeds the maximum supply"},
      {"createtransaction", {"xyz", to, "1", key}, -32602, "Invalid from address: xyz"},
      {"preparerawtransaction", {from, "xyz", "1"}, -32602, "Invalid to address: xyz"},
      // Longer texts are named by their slot alone.
      {"preparerawtransaction", {hostile, to, "1"}, -32602, "Invalid from address"},
      {"createtransaction", {from, hostile, "1", key}, -32602, "Invalid to address"},
      {"createtransaction", {from, to, "1", key.substr(1)}, -32602, length},
      {"createtransaction", {from, to, "1", key + "0"}, -32602, length},
      {"createtransaction", {from, to, "1", "x" + key.substr(1)}, -32602, length},
      {"createtransaction", {from, to, "1", zero_key}, -32603, "Invalid private key"},
      {"createtransaction", {from, to, "1", order}, -32603, "Invalid private key"},
      {"createtransaction", {from, to, "1", KeyHex(payee_)}, -32602, mismatch},
      {"createtransaction", {PubKeyToAddress(payer_.pubkey, true), to, "1", key}, -32602, mismatch},
      {"createtransaction", {from, to, "100", key}, -32603, spendable_short},
      {"preparerawtransaction", {from, to, "100"}, -32603, spendable_short},
      {"preparerawtransaction", {staked_.address, to, "0.1"}, -32603, "Balance inconsistency detected."},
      {"createtransaction", {staked_.address, to, "0.1", KeyHex(staked_)}, -32603, "Balance inconsistency detected."},
      {"preparerawtransaction", {pending_.address, to, "0.5"}, -32603, pending_short},
      {"preparerawtransaction", {many_.address, to, "2.55"}, -32602, r6},
      {"createtransaction", {many_.address, to, "2.55", KeyHex(many_)}, -32602, r6},
      // Raw transactions.
      {"sendrawtransaction", {}, -32602, "Missing raw tx hex"},
      {"sendrawtransaction", {"abc"}, -32602, "Invalid hex"},
      {"sendrawtransaction", {"zz"}, -32602, "Invalid hex"},
      {"sendrawtransaction", {Raw(free).substr(1) + "g"}, -32602, "Invalid hex"},
      {"sendrawtransaction", {""}, -32602, "Failed to deserialize transaction"},
      {"sendrawtransaction", {Raw(free).substr(0, 80)}, -32602, "Failed to deserialize transaction"},
      {"sendrawtransaction", {std::string(1'100'000, 'f')}, -32602, "Failed to deserialize transaction"},
      {"sendrawtransaction", {Raw(empty)}, -32602, "Transaction failed basic validation"},
      {"sendrawtransaction", {Raw(pooled_)}, -32602, "Rejected: duplicate"},
      {"sendrawtransaction", {Raw(free)}, -32602, "Rejected: fee too low"},
      {"sendrawtransaction", {Raw(forged)}, -32602, "Rejected: invalid"},
      {"sendrawtransaction", {Raw(high)}, -32602, "Rejected: invalid"},
      {"sendrawtransaction", {Raw(hash_type)}, -32602, "Rejected: invalid"},
      {"sendrawtransaction", {Raw(odd_spend)}, -32602, "Rejected: invalid"},
      {"sendrawtransaction", {Raw(carrier)}, -32602, "Rejected: invalid"},
  };
  // Names that are not wallet names, for each of the three methods.
  for (const std::string& name : {std::string(""), std::string("../w"), std::string("/etc/passwd"), std::string(".w"),
                                  std::string("a/b"), long_name, std::string("a\0b", 3), std::string("..")}) {
    // Every bad name is tried against all three file methods: empty, path separators, a leading
    // dot, "..", 65 characters and an embedded NUL.
    rows.push_back({"createwallet", {name, kPassword}, -32602, bad_name});
    rows.push_back({"openwallet", {name, kPassword}, -32602, bad_name});
    rows.push_back({"dumpprivkey", {name, kPassword}, -32602, bad_name});
  }
  // Amounts, for both building methods.
  for (const auto& [amount, text] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "Invalid amount"},
           {"1e400", "Invalid amount"},
           {"nan", "Invalid amount"},
           {"inf", "Invalid amount"},
           {"-1", "Amount must be positive"},
           {"0", "Amount must be positive"},
           {"1e-9", "Amount must be positive"},
           {"21000000.00000001", "Amount exceeds the maximum supply"}}) {
    // Both building methods must parse amounts alike; 1e-9 counts as not positive, and
    // 21000000.00000001 counts as above supply.
    rows.push_back({"createtransaction", {from, to, amount, key}, -32602, text});
    rows.push_back({"preparerawtransaction", {from, to, amount}, -32602, text});
  }

  // The snapshot is taken once and compared after each row, so a side effect is blamed on the
  // first row that caused it.
  const std::string before = Observable();
  // miner.key is read before the rows so the setupwallet refusals can be shown to leave it
  // untouched.
  const std::string miner_key = ReadAll(dir_ / "miner.key");
  for (const Row& row : rows) {
    // The first parameter is cut to 40 characters so that the 10'000-character inputs stay
    // readable in failure messages.
    const std::string label = row.method + " " + (row.params.empty() ? "" : row.params[0].substr(0, 40));
    const Outcome got = Invoke(row.method, row.params);
    // Compared whole, printed short: some texts are 10 KB.
    EXPECT_TRUE(got == (Outcome{row.code, row.text})) << label << " -> " << got.code << " " << got.text.substr(0, 300);
    EXPECT_TRUE(Observable() == before) << label;
  }
  EXPECT_EQ(ReadAll(dir_ / "miner.key"), miner_key);

  // Through the dispatcher: a short hostile address comes back as valid JSON
  // text, and a parameter object is refused before any method runs.
  const std::string short_hostile = "q\"\\\x01\x1f" + hostile.substr(1, 30);
  const std::string answer = rpc_.Handle(testkit::Request(
      "preparerawtransaction", JsonBuilder::String(short_hostile) + "," + Q(to) + ",\"1\""));
  EXPECT_TRUE(answer == Err(-32602, "Invalid from address: " + short_hostile)) << answer.substr(0, 300);
  // No raw control byte may reach the reply; each one must arrive escaped.
  for (char ch : answer) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
  // Parsing the reply back must not give a parse error, so the escaped text forms valid JSON.
  EXPECT_NE(RpcRequest::Parse(answer).error_code, -32700);
  // params as an object instead of an array is refused by the dispatcher with its own text.
  EXPECT_EQ(rpc_.Handle(R"({"jsonrpc":"2.0","id":1,"method":"createtransaction","params":{"from":")" + from + R"("}})"),
            Err(-32602, "Parameters must be strings, numbers, true, false or null"));
  EXPECT_EQ(Observable(), before);

  // A pool whose floor evictions raised refuses the built payment.
  {
    // Pool internals are changed only while holding its mutex. The clock is pinned to the moment
    // given to Raise, so the floor is judged at that same time.
    std::lock_guard lock(pool_.mutex_);
    pool_.clock_ = [] { return int64_t{1'800'000'000}; };
    pool_.fee_floor_.Raise(100'000'000, 1'800'000'000);
  }
  // The built payment's fee is under the raised floor, so the pool refuses it, and the refusal is
  // reported as -32603 with its own wording.
  EXPECT_EQ(Invoke("createtransaction", {from, to, "1", key}), (Outcome{-32603, "Transaction rejected: fee too low"}));
  // Even a refusal that comes after building leaves the snapshot unchanged.
  EXPECT_EQ(Observable(), before);
}

}  // namespace
}  // namespace murn::rpctest

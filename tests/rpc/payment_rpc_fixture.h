// The payment, balance and wallet methods over a regression-test chain with
// a real pool, a wired staking ledger, a counting relay hook and a scratch
// data directory; plus the digest of everything a refused call must leave
// alone.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_output.h"
#include "core/hash.h"
#include "core/hex.h"
#include "kit/scratch_dir.h"
#include "ledger_rpc_fixture.h"
#include "ledgers/staking_ledger.h"
#include "token_rpc_fixture.h"

namespace murn::rpctest {

using testkit::Outcome;

inline constexpr uint64_t kCoin = 100'000'000;

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every entry below `root`: path, kind, mode and a digest of the content.
inline std::string TreeDigest(const std::string& root) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    const std::string path = it->path().string();
    ::lstat(path.c_str(), &st);
    std::string e = path.substr(root.size()) + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      const std::string content = ReadAll(path);
      e += " " + HashToHex(Hash256d(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    }
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) out += e + "\n";
  return out;
}

class PaymentRpcFixture : public TokenRpcFixture {
 protected:
  void SetUp() override {
    TokenRpcFixture::SetUp();
    rpc_.staking_ = &staking_;
    rpc_.data_dir_ = dir_.path();
  }

  Outcome Invoke(const std::string& method, const std::vector<std::string>& params) {
    return testkit::Invoke(rpc_, method, params);
  }
  std::string Result(const std::string& method, const std::vector<std::string>& params) {
    const Outcome o = Invoke(method, params);
    EXPECT_EQ(o.code, 0) << method << ": " << o.text;
    return o.text;
  }

  void SetStake(const std::string& address, uint64_t units) { testkit::SetOnlyStake(staking_, address, units); }

  // A payment of `units` from `from`'s coin (kit-signed), put in the pool.
  Transaction PoolSpend(const RealKeyPair& from, const UTXO& coin, const RealKeyPair& to, uint64_t units) {
    const Transaction tx = kit::SignedSpend({{coin, from}}, {kit::PayTo(to, units)});
    EXPECT_EQ(pool_.Add(tx, 0, static_cast<uint32_t>(chain().TipHeight()), chain()), Mempool::Accepted);
    return tx;
  }

  // The pool's ids, the relay calls and the data directory.
  std::string Observable() {
    std::string s = "relayed " + std::to_string(relayed_.size()) + "\n";
    for (const auto& id : PooledIds()) s += id + "\n";
    return s + TreeDigest(dir_.path());
  }

  StakingLedger staking_;
  kit::ScratchDir dir_{"murn-rpc-wallet"};
};

}  // namespace murn::rpctest

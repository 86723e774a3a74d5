// Proposal texts, promotion names and numbers as a caller sends them: no
// input crashes the engines, every JSON text they answer stays well formed
// (no raw control byte, no unescaped quote), and an accepted promotion
// never costs more than its cap.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"

namespace {

using namespace murn;

// Structural check: strings hold no byte below 0x20 and only valid
// escapes; brackets balance; nothing follows the closing one.
void CheckJson(const std::string& s) {
  // Tracks whether the scan is inside a string and the bracket depth; outside strings only
  // punctuation, digits and the letters of true, false and null pass, so any whitespace aborts.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (in_string) {
      if (c < 0x20) std::abort();
      if (c == '\\') {
        if (++i >= s.size()) std::abort();
        const char e = s[i];
        if (e == 'u') {
          if (i + 4 >= s.size()) std::abort();
          for (int k = 1; k <= 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s[i + k]))) std::abort();
          i += 4;
        } else if (std::strchr("\"\\/bfnrt", e) == nullptr) {
          std::abort();
        }
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth < 0) std::abort();
      // Closing the outermost bracket must end the text, so exactly one top-level value is
      // allowed.
      if (depth == 0 && i + 1 != s.size()) std::abort();
    } else if (std::strchr(",:-.0123456789truefalsn", static_cast<char>(c)) == nullptr) {
      std::abort();
    }
  }
  if (in_string || depth != 0) std::abort();
}

// State shared by every run: a P2PKH address built from a hash of 0x42 followed by zeros, a
// validator 02aa registered directly under the registry's lock, and an endorsement by 03bb, both
// for that address.
struct World {
  Blockchain chain;
  StakingLedger staking;
  ValidatorRegistry registry;
  std::string address;
  std::string script_hex;
  World() {
    Bytes20 h{};
    h[0] = 0x42;
    const Bytes script = P2PKHScript(h);
    address = ScriptToAddress(script, false);
    script_hex = BytesToHex(script.data(), script.size());
    {
      std::lock_guard lock(registry.mutex_);
      registry.validators_["02aa"] = ValidatorRecord{"02aa", address, 0, true};
    }
    registry.AddEndorsement(EndorsementRecord{"03bb", address, "", 0, false});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  // Layout: bytes 0–7 are a raw double multiplier that may be NaN or infinite, 8–15 the vault
  // figure, 16–17 the duration, 18 the flags, then the texts.
  if (size < 19 || size > 4096) return 0;
  double multiplier;
  std::memcpy(&multiplier, data, 8);
  uint64_t vault = 0;
  std::memcpy(&vault, data + 8, 8);
  // Duration is data[16] shifted left by 3 joined with the low 3 bits of data[17], so it ranges
  // 0..2047; data[16]=2 and data[17]=0x0d give 21.
  const uint64_t duration = static_cast<uint64_t>(data[16]) << 3 | (data[17] & 7);
  const uint8_t flags = data[18];
  // The rest: title, description and name, split at 0xff bytes.
  std::string parts[3];
  size_t part = 0;
  for (size_t i = 19; i < size; ++i) {
    // Only the first two 0xff bytes split the texts; later ones stay in the name.
    if (data[i] == 0xff && part < 2) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }

  GovernanceEngine gov(&world->chain, &world->staking, [] { return int64_t{1'760'000'000'000}; });
  gov.validators_ = &world->registry;
  PromoEngine promos([] { return int64_t{1'760'000'000'000}; });
  // The executor ignores the height it is given, starting promotions at 1 and charging against
  // this run's vault figure.
  gov.SetPromoExecutor([&](const std::string& name, uint64_t, uint64_t d, double m, const std::string& by) {
    return promos.ActivatePromo(name, 1, d, m, vault, by);
  });
  const std::string& who = world->address;
  const std::string& hex = world->script_hex;
  const std::string general = gov.SubmitProposal(who, hex, parts[0], parts[1]);
  const std::string promo =
      gov.SubmitPromoProposal(who, hex, parts[2], duration, multiplier, vault, flags, (flags & 1) != 0);
  for (const std::string* id : {&general, &promo}) {
    // Replies starting with error: are skipped; any other reply is read as the numeric proposal
    // id.
    if (id->rfind("error:", 0) == 0) continue;
    // Bits 1–2 of flags pick the vote choice modulo 3, and bit 3 is passed as the final argument.
    const auto choice = static_cast<VoteChoice>((flags >> 1) % 3);
    gov.Vote(who, hex, std::stoull(*id), choice, (flags & 8) != 0);
  }
  CheckJson(gov.GetAllProposalsJSON());
  CheckJson(gov.GetEligibilityJSON(gov.CheckEligibility(parts[0], parts[1])));

  const std::string answer = promos.ActivatePromo(parts[2], vault >> 8, duration, multiplier, vault, parts[0]);
  if (answer.rfind("error:", 0) != 0) {
    // On success the answer is the cost in decimal, checked against the last stored promotion.
    const PromoPeriod& p = promos.promos_.back();
    if (p.cost > PromoCap(vault) || std::to_string(p.cost) != answer || p.end_height < p.start_height) std::abort();
  }
  CheckJson(promos.ToJSON(vault >> 8));
  return 0;
}

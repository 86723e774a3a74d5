// The validators page: system state, validator stake and count, the
// minimum to register and the registered validators, from getvalidators
// (with getstake for rows without a stake) or, without the RPC service,
// from the registry.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"
#include "explorer/rpc_reply.h"
#include "ledgers/validator_registry.h"

namespace murn::explorer {

namespace {

// One table row; staked stays 0 when neither reply gives a positive figure.
struct VInfo {
  std::string address;
  std::string pubkey;
  uint64_t registered_height = 0;
  double staked = 0.0;
};

struct ValidatorFigures {
  bool active = false;
  uint64_t count = 0;
  // Shown when the reply gives no positive min_stake_murn, and always on the registry path.
  double min_stake = 20.0;
  std::vector<VInfo> rows;
};

// Collapses a missing, non-finite, zero or negative number to 0, so every figure shown is finite
// and not below 0.
double Positive(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0 ? *v : 0.0; }

std::string KeyText(const std::string& key) {
  // Keys longer than 16 characters keep their first 10 and last 6 characters around "...", so a
  // 66-character key shows as 19 characters.
  return key.size() > 16 ? key.substr(0, 10) + "..." + key.substr(key.size() - 6) : key;
}

}  // namespace

HttpResponse BlockExplorer::ServeValidatorsPage(const HttpRequest&) {
  ValidatorFigures f;
  if (auto reply = CallRpc("getvalidators", {})) {
    // Active only when the reply holds this exact text, with no space after the colon.
    f.active = reply->find("\"system_active\":true") != std::string::npos;
    // Missing, unreadable or not above 0: the default.
    if (const double m = Positive(NumberAfter(*reply, "\"min_stake_murn\":")); m > 0) f.min_stake = m;
    // A fractional count is truncated; an absent or non-positive count gives 0.
    f.count = static_cast<uint64_t>(Positive(NumberAfter(*reply, "\"validator_count\":")));
    for (const std::string& obj : ObjectsAfter(*reply, "\"validators\":[")) {
      VInfo v;
      v.pubkey = StringAfter(obj, "\"pubkey\":").value_or(std::string());
      v.address = StringAfter(obj, "\"address\":").value_or(std::string());
      v.registered_height = static_cast<uint64_t>(Positive(NumberAfter(obj, "\"registered_height\":")));
      v.staked = Positive(NumberAfter(obj, "\"staked_murn\":"));
      // Costs one extra getstake call for each listed validator without a positive stake; a failed
      // call leaves its stake at 0.
      if (v.staked <= 0 && !v.address.empty()) {
        if (auto stake = CallRpc("getstake", {v.address})) {
          if (auto s = NumberAfter(*stake, "\"staked_murn\":")) v.staked = Positive(s);
        }
      }
      // Rows without an address are dropped, even with a stake, so they count toward neither the
      // table nor the total.
      if (!v.address.empty()) f.rows.push_back(std::move(v));
    }
  } else if (validators_ != nullptr) {
    f.active = validators_->SystemActive();
    f.count = validators_->ActiveValidatorCount();
    // The registry gives no stake, so each row shows 0.00 and so does the total stake tile.
    for (const ValidatorRecord& r : validators_->GetValidators()) {
      if (!r.address.empty()) f.rows.push_back(VInfo{r.address, r.pubkey_hex, r.registered_height, 0.0});
    }
  }
  double stake = 0.0;
  // The stake tile sums the listed rows only, independent of the reported validator count.
  for (const VInfo& v : f.rows) stake += v.staked;

  std::string c = "<div class=\"stat-grid\" style=\"margin-bottom:20px\">";
  c += StatTile("System Status", f.active ? "Active" : "Locked", f.active ? "em" : "",
                 f.active ? "Validators are endorsing blocks" : "Needs 250,000 MURN staked to unlock", "val-status", "");
  c += StatTile("Validator Stake", Fixed(stake, 2) + " MURN", "gold", "held by registered validators", "val-stake", "");
  c += StatTile("Validators", Num(f.count), "em", "", "val-count", "");
  c += StatTile("Min Stake to Register", Fixed(f.min_stake, 2) + " MURN", "", "", "val-min", "");
  c += "</div>\n";
  c += Card("Validator Rewards",
            "<p>Active validators earn from a shared validator pool funded by <span style=\"color:var(--gold)\">10%</span> "
            "of every block's coinbase, a reward stream separate from staker distributions. The pool is flushed "
            "periodically and split in proportion to each validator's recent endorsement count.</p>",
            "margin-bottom:16px");
  std::string rows;
  if (f.rows.empty()) {
    // colspan 5 spans the five table headers.
    rows = "<tr><td colspan=\"5\" style=\"color:var(--muted);text-align:center\">No validators registered yet.</td></tr>";
  } else {
    for (size_t i = 0; i < f.rows.size(); ++i) {
      const VInfo& v = f.rows[i];
      // Rows are numbered from 1; the address is escaped both in the link and in its text, which
      // is cut to 20 characters.
      rows += "<tr><td style=\"color:var(--muted)\">" + Num(i + 1) + "</td><td><a class=\"addr\" href=\"/address/" +
              HtmlEscape(v.address) + "\">" + HtmlEscape(CutDots(v.address, 20)) +
              "</a></td><td><span class=\"hash\" style=\"max-width:160px\">" + HtmlEscape(KeyText(v.pubkey)) +
              "</span></td><td style=\"color:var(--muted)\">" + Num(v.registered_height) +
              "</td><td style=\"color:var(--gold)\">" + Fixed(v.staked, 2) + " MURN</td></tr>";
    }
  }
  c += Card("Registered Validators", Table({"#", "Address", "Public Key", "Registered Height", "Staked"}, rows));
  return HttpResponse::HTML(HtmlWrap("Validators", c, "validators"));
}

}  // namespace murn::explorer

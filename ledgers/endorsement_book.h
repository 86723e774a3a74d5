// The validator registry's endorsement records by height, with each key's
// endorsed heights kept beside them so "which keys endorsed inside a
// window" costs a look-up per key instead of a walk over the window.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace murn {

struct EndorsementRecord {
  std::string pubkey_hex;
  std::string address;
  std::string signature_hex;  // as written in the operation
  uint64_t height = 0;
  bool reward_paid = false;
  bool operator==(const EndorsementRecord&) const = default;
};

class EndorsementBook {
 public:
  using ByHeight = std::map<uint64_t, std::vector<EndorsementRecord>>;

  // Files the record under its height; false (nothing changes) when its key
  // already endorsed that height.
  bool Add(const EndorsementRecord& record);
  // Gives the height an (empty) list when it has none.
  void OpenHeight(uint64_t height) { by_height_[height]; }
  bool Contains(uint64_t height, const std::string& pubkey_hex) const;
  // Drops every height below `height`.
  void EraseBelow(uint64_t height);
  // Flags the records of every height up to `height` as paid.
  void MarkPaidThrough(uint64_t height);
  void Clear();
  // Distinct non-empty keys with a record at a height in [lower, upper].
  uint64_t CountKeysBetween(uint64_t lower, uint64_t upper) const;

  // Read-only view of the records, as a map from height.
  const ByHeight& Heights() const { return by_height_; }
  ByHeight::const_iterator begin() const { return by_height_.begin(); }
  ByHeight::const_iterator end() const { return by_height_.end(); }
  ByHeight::const_reverse_iterator rbegin() const { return by_height_.rbegin(); }
  ByHeight::const_reverse_iterator rend() const { return by_height_.rend(); }
  ByHeight::const_iterator find(uint64_t height) const { return by_height_.find(height); }
  ByHeight::const_iterator lower_bound(uint64_t height) const { return by_height_.lower_bound(height); }
  ByHeight::const_iterator upper_bound(uint64_t height) const { return by_height_.upper_bound(height); }
  const std::vector<EndorsementRecord>& at(uint64_t height) const { return by_height_.at(height); }
  size_t count(uint64_t height) const { return by_height_.count(height); }
  size_t size() const { return by_height_.size(); }
  bool empty() const { return by_height_.empty(); }

 private:
  ByHeight by_height_;
  std::map<std::string, std::set<uint64_t>> heights_by_key_;
};

}  // namespace murn

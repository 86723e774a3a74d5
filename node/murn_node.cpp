// Construction of the node and its data directory.
#include "node/murn_node.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace murn {
namespace {

namespace fs = std::filesystem;

// Creates `dir` and its missing parents; every directory made here is the
// owner's only. An existing directory is left as it is.
void CreateOwnerDirs(const fs::path& dir) {
  // Walks the path one component at a time so that each missing parent is created too. The root is
  // skipped. Directories that already exist are left as they are. Permissions are set to
  // owner-only only when create_directory reports that it made the directory.
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path() || fs::is_directory(partial)) continue;
    if (fs::create_directory(partial)) fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace);
  }
}

StorageEngine OpenStorage(const std::string& dir, uint32_t magic) {
  StorageEngine storage(dir, magic);
  // The storage is initialized before it is returned, so the member it fills starts ready.
  storage.Initialize();
  return storage;
}

db::MurnDB OpenDatabases(const std::string& dir, NodeSeams& seams) {
  // If any one of the three seam stores is given, all three are handed over, and dir is not used.
  if (seams.blocks || seams.utxo || seams.index) {
    return db::MurnDB(std::move(seams.blocks), std::move(seams.utxo), std::move(seams.index));
  }
  return db::MurnDB(dir);
}

}  // namespace

std::string MurnNode::EnsureDataDir(const std::string& path) {
  std::string normal = path;
  std::replace(normal.begin(), normal.end(), '\\', '/');
  // The normalized path is created first, then its "blocks" and "db" subdirectories, which the
  // constructor opens.
  CreateOwnerDirs(normal);
  CreateOwnerDirs(normal + "/blocks");
  CreateOwnerDirs(normal + "/db");
  return normal;
}

MurnNode::MurnNode(const NetworkConfig& config, const std::string& data_dir)
    : MurnNode(config, data_dir, NodeSeams{}) {}

// Members initialize in declaration order, so data_dir_ exists before storage_ and db_ open under
// it. The chain uses the seams' rules if given, else the network's.
MurnNode::MurnNode(const NetworkConfig& config, const std::string& data_dir, NodeSeams seams)
    : config_(config),
      data_dir_(EnsureDataDir(data_dir)),
      chain_(seams.chain_rules ? std::move(*seams.chain_rules) : ChainRules::ForNetwork(config_)),
      tokens_(seams.token_issuer),
      tiers_(&chain_, &staking_),
      governance_(&chain_, &staking_),
      storage_(OpenStorage(data_dir_ + "/blocks", config_.magic)),
      db_(OpenDatabases(data_dir_ + "/db", seams)),
      rpc_(&chain_, &mempool_, &storage_),
      explorer_(&chain_, &mempool_) {
  rpc_.RegisterMethods();
  // Ledger copies are kept across the chain's undo window, taken every seam-given interval.
  committer_.ConfigureCheckpoints(seams.ledger_checkpoint_interval, chain_.Rules().undo_window);
  committer_.ConfigureGrouping(seams.record_grouping);
  if (config_.force_validators_active) validators_.force_active_ = true;
}

}  // namespace murn

// The node's three LevelDB stores below a data directory's "db" folder,
// each behind a wrapper (fault injection, sync counting) that the node owns
// through its seams and the test keeps a pointer to.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "kit/faulty_store.h"
#include "node/murn_node.h"
#include "storage/leveldb_store.h"

namespace murn::kit {

template <typename Wrapper>
struct WrappedStores {
  Wrapper* blocks = nullptr;
  Wrapper* utxo = nullptr;
  Wrapper* index = nullptr;

  // `wrap` turns the opened LevelDB store into a std::unique_ptr<Wrapper>.
  template <typename Wrap>
  NodeSeams Seams(const std::string& data_dir, Wrap wrap, NodeSeams s = {}) {
    auto open = [&](const char* name, Wrapper*& raw) {
      const std::string dir = data_dir + "/db/" + name;
      std::filesystem::create_directories(dir);
      std::unique_ptr<Wrapper> store = wrap(std::make_unique<db::LevelDBStore>(dir));
      raw = store.get();
      return store;
    };
    s.blocks = open("blocks", blocks);
    s.utxo = open("utxo", utxo);
    s.index = open("index", index);
    return s;
  }
  // In the order of the node's stores: blocks, utxo, index.
  Wrapper* at(int store) const { return store == 0 ? blocks : store == 1 ? utxo : index; }
};

// Stores that fail on command.
struct FaultyStores : WrappedStores<FaultyStore> {
  NodeSeams Seams(const std::string& data_dir, NodeSeams s = {}) {
    return WrappedStores::Seams(
        data_dir, [](std::unique_ptr<db::KVStore> inner) { return std::make_unique<FaultyStore>(std::move(inner)); },
        std::move(s));
  }
};

}  // namespace murn::kit

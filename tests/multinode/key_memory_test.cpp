// Private keys handed out over RPC leave no copy in the node's memory: after
// the calls, a scan of everything the process can read finds none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace murn::kit {
namespace {

struct Region {
  uint64_t from = 0, to = 0;
  std::string name;
};

// Readable mappings that hold pages. The sanitizer's shadow (terabytes of
// mostly untouched address space) holds no program bytes and is skipped.
std::vector<Region> ReadableRegions(pid_t pid) {
  std::vector<Region> out;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  Region current;
  bool readable = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) == 3 && line.find(':') > 20) {
      current = Region{from, to, line.size() > 73 ? line.substr(73) : ""};
      readable = perms[0] == 'r';
      continue;
    }
    unsigned long long rss = 0;
    if (std::sscanf(line.c_str(), "Rss: %llu kB", &rss) == 1 && readable && rss > 0 &&
        current.to - current.from < (1ull << 40))
      out.push_back(current);
  }
  return out;
}

// Occurrences of `needle` in the process's readable memory; each one found
// is described in `where`.
size_t CountInMemory(pid_t pid, const std::string& needle, std::string& where) {
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) {
    where = "cannot open /proc/<pid>/mem";
    return SIZE_MAX;
  }
  size_t found = 0;
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> buf(kChunk + needle.size());
  for (const Region& r : ReadableRegions(pid)) {
    size_t carried = 0;  // the tail of the last chunk, for a needle across chunks
    for (uint64_t at = r.from; at < r.to; at += kChunk) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, r.to - at));
      const ssize_t n = ::pread(mem, buf.data() + carried, want, static_cast<off_t>(at));
      if (n <= 0) {
        carried = 0;
        continue;
      }
      const std::string_view view(buf.data(), carried + static_cast<size_t>(n));
      for (size_t p = view.find(needle); p != std::string_view::npos; p = view.find(needle, p + 1)) {
        ++found;
        char text[96];
        std::snprintf(text, sizeof text, " %llx(%s)", static_cast<unsigned long long>(at - carried + p),
                      r.name.c_str());
        where += text;
        const size_t lo = p >= 48 ? p - 48 : 0;
        std::string around(view.substr(lo, 48 + needle.size() + 16));
        for (char& c : around)
          if (c < 32 || c > 126) c = '.';
        where += "[" + around + "]";
      }
      carried = std::min(view.size(), needle.size() - 1);
      std::copy(view.end() - static_cast<long>(carried), view.end(), buf.begin());
    }
  }
  ::close(mem);
  return found;
}

// The text of `key` in a result object: "key":"<text>".
std::string StringField(const std::string& result, const std::string& key) {
  const std::string label = "\"" + key + "\":\"";
  const size_t at = result.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + label.size();
  return result.substr(from, result.find('"', from) - from);
}

TEST(MultiNodeKeyMemory, KeysHandedOutLeaveNoCopyInTheNode) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  ASSERT_TRUE(a.Rpc("createwallet", R"(["keys", "correct horse battery"])"));
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    const auto dumped = a.Rpc("dumpprivkey", R"(["keys", "correct horse battery"])");
    ASSERT_TRUE(dumped);
    keys.push_back(StringField(*dumped, "privkey"));
    ASSERT_EQ(keys.back().size(), 64u) << *dumped;
  }
  ASSERT_EQ(keys[0], keys[2]);
  for (const char* method : {"generatekey", "getnewaddress"}) {
    const auto fresh = a.Rpc(method);
    ASSERT_TRUE(fresh);
    std::string key = StringField(*fresh, "private_key");
    if (key.empty()) key = StringField(*fresh, "privkey");
    ASSERT_EQ(key.size(), 64u) << *fresh;
    keys.push_back(key);
  }
  for (size_t k = 2; k < keys.size(); ++k) {
    std::string where;
    EXPECT_EQ(CountInMemory(a.pid(), keys[k], where), 0u) << "key " << k << " at" << where;
  }
  // The scan does see what is there: the token the listener holds.
  std::string where;
  const std::string token = a.ReadToken();
  ASSERT_FALSE(token.empty());
  EXPECT_GT(CountInMemory(a.pid(), token, where), 0u);
  a.Stop();
}

}  // namespace
}  // namespace murn::kit

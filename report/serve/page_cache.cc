#include "serve/page_cache.h"

namespace {

// Forgets every page of an older generation; the caller holds the mutex.
void TakeGeneration(PageCache& c, uint64_t generation) {
  if (generation == c.generation) return;
  c.order.clear();
  c.index.clear();
  c.bytes = 0;
  c.generation = generation;
}

}  // namespace

PageBody FindCachedPage(PageCache& c, uint64_t generation, const std::string& address) {
  std::lock_guard<std::mutex> lock(c.mutex);
  if (generation != c.generation) return nullptr;
  auto found = c.index.find(address);
  if (found == c.index.end()) return nullptr;
  c.order.splice(c.order.begin(), c.order, found->second);
  return found->second->second;
}

void KeepCachedPage(PageCache& c, uint64_t generation, const std::string& address,
                    const PageBody& body) {
  std::lock_guard<std::mutex> lock(c.mutex);
  // A page of an older generation than the cache's is stale already.
  if (generation < c.generation) return;
  TakeGeneration(c, generation);
  size_t size = body->size() + address.size();
  if (size > c.most_bytes / 4 || c.index.count(address) != 0) return;
  while (c.bytes + size > c.most_bytes && !c.order.empty()) {
    c.bytes -= c.order.back().second->size() + c.order.back().first.size();
    c.index.erase(c.order.back().first);
    c.order.pop_back();
  }
  c.order.emplace_front(address, body);
  c.index[address] = c.order.begin();
  c.bytes += size;
}

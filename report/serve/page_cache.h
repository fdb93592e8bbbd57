// The pages made since the database last changed, by their address: a page
// is made again only after an import (a new generation of the database),
// and the cache holds at most kMostCachedBytes, the least recently used
// pages going first.

#ifndef REPORT_SERVE_PAGE_CACHE_H_
#define REPORT_SERVE_PAGE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

inline constexpr size_t kMostCachedBytes = 32u << 20;

using PageBody = std::shared_ptr<const std::string>;

struct PageCache {
  std::mutex mutex;
  uint64_t generation = 0;
  size_t bytes = 0;
  size_t most_bytes = kMostCachedBytes;
  std::list<std::pair<std::string, PageBody>> order;  // most recently used first
  std::unordered_map<std::string, std::list<std::pair<std::string, PageBody>>::iterator> index;
};

// The page of this address made in this generation; null when there is none.
PageBody FindCachedPage(PageCache& cache, uint64_t generation, const std::string& address);
// Keeps a page made in this generation (dropping every page of an older one).
void KeepCachedPage(PageCache& cache, uint64_t generation, const std::string& address,
                    const PageBody& body);

#endif  // REPORT_SERVE_PAGE_CACHE_H_

// The SHA-256 of a log's content (through OpenSSL), fed piece by piece as
// the bytes are read, so that a hash can be of exactly the bytes a walk
// delivered.

#ifndef REPORT_STORE_CONTENT_HASH_H_
#define REPORT_STORE_CONTENT_HASH_H_

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

struct ContentHash {
  evp_md_ctx_st* context = nullptr;
  bool failed = false;  // OpenSSL refused a step: the hash is of nothing

  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;
};

void AddToHash(ContentHash& hash, const void* bytes, size_t size);
// The digest of everything added, in lower-case hex; "" when a step failed.
// The hash takes no more bytes after it.
std::string FinishHash(ContentHash& hash);

#endif  // REPORT_STORE_CONTENT_HASH_H_

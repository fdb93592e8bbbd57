/*
 * Wraps an OpenSSL digest context with a failed flag that, once set, turns later steps into
 * no-ops, so a caller need only check what FinishHash returns.
 */
#include "store/content_hash.h"

#include <openssl/evp.h>

ContentHash::ContentHash() {
  context = EVP_MD_CTX_new();
  failed = context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
}

// The context may be null after a failed allocation; EVP_MD_CTX_free ignores null.
ContentHash::~ContentHash() { EVP_MD_CTX_free(context); }

void AddToHash(ContentHash& hash, const void* bytes, size_t size) {
  if (!hash.failed && size > 0) hash.failed = EVP_DigestUpdate(hash.context, bytes, size) != 1;
}

std::string FinishHash(ContentHash& hash) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!hash.failed) hash.failed = EVP_DigestFinal_ex(hash.context, digest, &size) != 1;
  if (hash.failed) return "";
  hash.failed = true;  // finished: nothing more goes in
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High half first: byte 0x3f becomes "3f".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

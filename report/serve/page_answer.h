// The answer to one request, whatever carries it: the method, the path and
// the parameters checked, the page taken from the cache or made, an error
// page that says what is wrong. No HTTP library here.

#ifndef REPORT_SERVE_PAGE_ANSWER_H_
#define REPORT_SERVE_PAGE_ANSWER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "serve/page_cache.h"
#include "serve/page_request.h"
#include "serve/store_reader.h"

// The most bytes one page may take; a larger one is refused (500), its
// selection to be narrowed.
inline constexpr size_t kMostPageBytes = 16u << 20;

struct ServeState {
  std::string db_path;
  // The names a request's Host may give, on loopback: a page of another
  // site that a browser was led to this address (DNS rebinding) names its
  // own and is refused. Empty: any (an address others reach by many names).
  std::vector<std::string> hosts;
  StoreGeneration store;
  PageCache cache;
};

struct Answer {
  int status = 200;
  const char* content_type = "text/html; charset=utf-8";
  PageBody body;
  bool allow_header = false;  // a 405: "Allow: GET, HEAD"
};

// target_bytes: the length of the request's target as it came (path and query).
Answer AnswerRequest(ServeState& state, const std::string& method, const std::string& path,
                     const Parameters& parameters, size_t target_bytes);

// A page that says what is wrong, for status.
PageBody ErrorPage(int status, const std::string& message);

#endif  // REPORT_SERVE_PAGE_ANSWER_H_

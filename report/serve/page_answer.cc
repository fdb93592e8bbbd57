/*
 * Answers a page request from the cache or by rendering the page from the store. AnswerRequest
 * checks and parses the request, reads the store's generation and looks for the page under that
 * generation and its address; on a miss MakePage renders it into a memory file and reads it back
 * as the body. Each thread keeps its own store reader between requests, while the cache and the
 * store in ServeState are shared. Failures become an ErrorPage with a status and are not cached.
 */
#include "serve/page_answer.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/child_process.h"
#include "base/shown_text.h"
#include "render/format_names.h"
#include "serve/page_links.h"
#include "serve/served_report.h"
#include "store/log_store.h"

namespace {

// The default serves 500, so a new status needs a case here or its page is titled as an internal
// error.
const char* StatusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

Answer Refused(int status, const std::string& message) {
  Answer a;
  a.status = status;
  a.body = ErrorPage(status, message);
  return a;
}

// A page is made into a sealed memory file of kMostPageBytes: a write past
// its end fails (EPERM), which stops the renderer as a full disk would.
struct PageFile {
  int fd = -1;
  ~PageFile() {
    if (fd >= 0) close(fd);
  }
};

// The size must be set before the seals, as F_SEAL_GROW would refuse it afterwards. The file is
// kMostPageBytes long from the start, so its size says nothing about the length of the page in it.
bool OpenPageFile(PageFile& file, std::string& error) {
  file.fd = memfd_create("tavixrpt-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file.fd < 0 || ftruncate(file.fd, static_cast<off_t>(kMostPageBytes)) != 0 ||
      fcntl(file.fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    error = std::string("cannot hold a page in memory: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// pread takes its own offset, so it does not matter where the renderer left the descriptor. It may
// return less than asked, hence the loop; an end of file before size bytes counts as a failure.
bool ReadPageFile(PageFile& file, size_t size, std::string& body, std::string& error) {
  body.resize(size);
  size_t at = 0;
  while (at < size) {
    ssize_t got = pread(file.fd, body.data() + at, size - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = std::string("cannot read the page back: ") + std::strerror(errno);
      return false;
    }
    at += static_cast<size_t>(got);
  }
  return true;
}

// One for each thread, so requests served at the same time do not share a database handle. It
// outlives the request, and MakePage closes it when a page fails.
thread_local StoreReader reader;

// Makes the page through this thread's reader; status 200 with body, or
// the error's status and message.
int MakePage(ServeState& state, const PageRequest& request, uint64_t generation,
             std::string& body, std::string& message) {
  if (!OpenStoreReader(reader, state.db_path, generation, message)) return 503;
  PageFile file;
  if (!OpenPageFile(file, message)) return 500;
  Sink sink;
  sink.fd = file.fd;
  HtmlLinks links = MakePageLinks(request);
  std::string error;
  bool made = MakeServedPage(*reader.db, request, links, sink, error);
  // Must come before the sink's error and the file offset are read, or the last bytes would be
  // missing from both.
  FlushSink(sink);
  // Stopping: what the renderer had made by then is no page.
  if (StopSignal() != 0) {
    message = "the server is stopping";
    return 503;
  }
  if (!made) {
    // The reader's db is asked for the cause before CloseStoreReader ends it. Damage outranks a
    // busy database: only the latter gives 503, which invites another try.
    std::string damage = DamageProblem(*reader.db, state.db_path);
    message = damage.empty() ? StoreProblem(*reader.db, state.db_path) : damage;
    bool busy = damage.empty() && FailedOnBusy(*reader.db);
    // A damaged or changed file is opened afresh for the next request.
    CloseStoreReader(reader);
    return busy ? 503 : 500;
  }
  if (SinkFailed(sink)) {
    message = sink.error == EPERM
                  ? "the page would be larger than " + std::to_string(kMostPageBytes >> 20) +
                        " MiB: choose fewer dates, a user or a program, or fewer rows (top)"
                  : std::string("cannot make the page: ") + std::strerror(sink.error);
    return 500;
  }
  // The write offset is the page's length, since writing began at 0.
  off_t size = lseek(file.fd, 0, SEEK_CUR);
  if (size < 0 || !ReadPageFile(file, static_cast<size_t>(size), body, message)) return 500;
  return 200;
}

}  // namespace

// The message may quote what the request or the system supplied, so EscapeXml comes last, over
// whatever ShownLocalText yields.
PageBody ErrorPage(int status, const std::string& message) {
  std::string title = std::to_string(status) + " " + StatusText(status);
  return std::make_shared<const std::string>(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      title + "</title>\n</head>\n<body>\n<main>\n<h1>" + title + "</h1>\n<p class=\"problem\">" +
      EscapeXml(ShownLocalText(message)) + "</p>\n<p><a href=\"/\">Overview</a></p>\n</main>\n"
      "</body>\n</html>\n");
}

Answer AnswerRequest(ServeState& state, const std::string& method, const std::string& path,
                     const Parameters& parameters, size_t target_bytes) {
  if (method != "GET" && method != "HEAD") {
    Answer a = Refused(405, "only GET and HEAD: the pages are read, never written");
    a.allow_header = true;
    return a;
  }
  if (target_bytes > kMostTargetBytes) {
    return Refused(414, "the address is longer than " + std::to_string(kMostTargetBytes) +
                            " bytes");
  }
  PageRequest request;
  std::string problem;
  int status = ParsePageRequest(path, parameters, request, problem);
  if (status != 200) return Refused(status, problem);
  uint64_t generation = 0;
  if (!ReadStoreGeneration(state.store, generation, problem)) return Refused(503, problem);
  // Built from the parsed request, not from the target as sent, so targets that parse alike share
  // one cached page.
  std::string address = PageAddress(request.path, request.format, request.selection, request.page);
  Answer a;
  a.content_type = PageContentType(request.format);
  a.body = FindCachedPage(state.cache, generation, address);
  if (a.body) return a;
  std::string body;
  status = MakePage(state, request, generation, body, problem);
  // Read as an immutable file that was written meanwhile: made again from
  // the file as it is now.
  if (status == 200 && ReaderSawWrite(reader, state.db_path)) {
    // The generation is read again because it both opens the reader and keys the cache entry; the
    // address does not depend on it.
    if (!ReadStoreGeneration(state.store, generation, problem)) return Refused(503, problem);
    status = MakePage(state, request, generation, body, problem);
    // There is one retry only, so a steady writer cannot hold this thread in a loop.
    if (status == 200 && ReaderSawWrite(reader, state.db_path)) {
      return Refused(503, "the database is being written; load the page again");
    }
  }
  if (status != 200) return Refused(status, problem);
  a.body = std::make_shared<const std::string>(std::move(body));
  // The cache and the answer share one immutable string, not two copies.
  KeepCachedPage(state.cache, generation, address, a.body);
  return a;
}

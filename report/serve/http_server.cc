#include "serve/http_server.h"

#include <microhttpd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {

// What a request carries from its first line on: the length of its target.
struct RequestContext {
  size_t target_bytes = 0;
};

// The headers every answer carries, beside its type and length.
const char* const kAnswerHeaders[][2] = {
    {"Content-Security-Policy", kContentSecurityPolicy},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
};

// The parameters in a target's query: its parts between '&'.
size_t CountParameters(const char* uri) {
  const char* query = std::strchr(uri, '?');
  if (query == nullptr) return 0;
  size_t n = 1;
  for (const char* c = query; *c; ++c) n += *c == '&';
  return n;
}

// A target too long or of too many parameters is answered here, before
// libmicrohttpd lists its parameters: each takes room in the connection's
// memory, and a thousand of them leave none to answer with. The answer is
// written on the connection's socket by the thread that serves it, which
// then ends it.
void RefuseAtOnce(HttpServer& server, MHD_Connection* connection, int status,
                  const std::string& message) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  PageBody body = ErrorPage(status, message);
  std::string answer = "HTTP/1.1 " + std::to_string(status) +
                       (status == 414 ? " URI Too Long" : " Bad Request") +
                       "\r\nContent-Type: text/html; charset=utf-8\r\n";
  for (const auto& header : kAnswerHeaders) {
    answer += std::string(header[0]) + ": " + header[1] + "\r\n";
  }
  answer += "Content-Length: " + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n";
  answer += *body;
  for (size_t at = 0; at < answer.size();) {
    ssize_t sent = send(info->connect_fd, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) break;
    at += static_cast<size_t>(sent);
  }
  shutdown(info->connect_fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(server.mutex);
  auto found = server.connections.find(connection);
  if (found != server.connections.end()) found->second.cut = true;
}

void* OnUri(void* cls, const char* uri, MHD_Connection* connection) {
  auto* server = static_cast<HttpServer*>(cls);
  auto* context = new RequestContext;
  context->target_bytes = std::strlen(uri);
  if (context->target_bytes > kMostTargetBytes) {
    RefuseAtOnce(*server, connection, 414,
                 "the address is longer than " + std::to_string(kMostTargetBytes) + " bytes");
  } else if (CountParameters(uri) > kMostParameters) {
    RefuseAtOnce(*server, connection, 400,
                 "more than " + std::to_string(kMostParameters) + " parameters");
  }
  return context;
}

void OnCompleted(void* cls, MHD_Connection* connection, void** con_cls,
                 MHD_RequestTerminationCode code) {
  (void)code;
  delete static_cast<RequestContext*>(*con_cls);
  *con_cls = nullptr;
  // The connection waits for its next request from now.
  auto* server = static_cast<HttpServer*>(cls);
  std::lock_guard<std::mutex> lock(server->mutex);
  auto found = server->connections.find(connection);
  if (found != server->connections.end()) {
    found->second.waiting = true;
    found->second.since = std::chrono::steady_clock::now();
  }
}

void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                  MHD_ConnectionNotificationCode code) {
  (void)socket_context;
  auto* server = static_cast<HttpServer*>(cls);
  std::lock_guard<std::mutex> lock(server->mutex);
  if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    server->connections.erase(connection);
    return;
  }
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  WaitingConnection waiting;
  waiting.fd = info != nullptr ? info->connect_fd : -1;
  waiting.since = std::chrono::steady_clock::now();
  server->connections[connection] = waiting;
}

struct Collected {
  Parameters parameters;
};

MHD_Result OnArgument(void* cls, MHD_ValueKind kind, const char* key, size_t key_size,
                      const char* value, size_t value_size) {
  (void)kind;
  auto* collected = static_cast<Collected*>(cls);
  if (collected->parameters.size() > kMostParameters) return MHD_NO;
  collected->parameters.emplace_back(std::string(key, key_size),
                                     value != nullptr ? std::string(value, value_size) : "");
  return MHD_YES;
}

void FreeBody(void* cls) { delete static_cast<PageBody*>(cls); }

MHD_Result Respond(MHD_Connection* connection, const Answer& answer) {
  auto* held = new PageBody(answer.body);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*held)->size(), const_cast<char*>((*held)->data()), FreeBody, held);
  if (response == nullptr) {
    delete held;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.content_type);
  for (const auto& header : kAnswerHeaders) MHD_add_response_header(response, header[0], header[1]);
  if (answer.allow_header) MHD_add_response_header(response, "Allow", "GET, HEAD");
  if (std::strstr(answer.content_type, "spreadsheetml") != nullptr) {
    MHD_add_response_header(response, "Content-Disposition", "attachment; filename=\"tavixrpt.xlsx\"");
  }
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* upload_data, size_t* upload_data_size,
                     void** con_cls) {
  (void)version;
  (void)upload_data;
  auto* server = static_cast<HttpServer*>(cls);
  {
    // The request came whole: no longer waited for.
    std::lock_guard<std::mutex> lock(server->mutex);
    auto found = server->connections.find(connection);
    if (found != server->connections.end()) found->second.waiting = false;
  }
  // A body is never read: the answer goes at once (a 405 for any method
  // that would carry one), and what was sent is passed over.
  *upload_data_size = 0;
  auto* context = static_cast<RequestContext*>(*con_cls);
  Collected collected;
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, OnArgument, &collected);
  std::string path = url != nullptr ? url : "";
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  const std::vector<std::string>& hosts = server->state->hosts;
  if (!hosts.empty() && (host == nullptr || std::find(hosts.begin(), hosts.end(), host) == hosts.end())) {
    Answer refused;
    refused.status = 400;
    refused.body = ErrorPage(400, "this server answers to " + hosts.front() +
                                      " only, not to the host the request names");
    return Respond(connection, refused);
  }
  // One parameter past the limit is collected, which the page refuses.
  return Respond(connection, AnswerRequest(*server->state, method, path, collected.parameters,
                                           context != nullptr ? context->target_bytes : 0));
}

}  // namespace

bool StartHttpServer(HttpServer& server, int listen_fd, std::string& error) {
  server.daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr, nullptr, OnRequest, &server,
      MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_THREAD_POOL_SIZE, kServeThreads,
      MHD_OPTION_CONNECTION_LIMIT, kMostConnections, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_URI_LOG_CALLBACK, OnUri,
      &server, MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, &server, MHD_OPTION_NOTIFY_CONNECTION,
      OnConnection, &server, MHD_OPTION_END);
  if (server.daemon == nullptr) {
    error = "cannot start the web server";
    return false;
  }
  return true;
}

void CutOverdueConnections(HttpServer& server) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(server.mutex);
  for (auto& [connection, c] : server.connections) {
    if (!c.waiting || c.cut || c.fd < 0 || now - c.since <= std::chrono::seconds(kRequestSeconds)) {
      continue;
    }
    // Bytes the server has not read yet: its threads are busy, and the
    // delay is not the client's.
    int unread = 0;
    if (ioctl(c.fd, FIONREAD, &unread) == 0 && unread > 0) continue;
    // The daemon sees the end of the stream and closes the connection
    // itself; the descriptor stays its own until then.
    shutdown(c.fd, SHUT_RDWR);
    c.cut = true;
  }
}

void StopHttpServer(HttpServer& server) {
  if (server.daemon != nullptr) MHD_stop_daemon(server.daemon);
  server.daemon = nullptr;
}

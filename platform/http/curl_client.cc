#include "platform/http/curl_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/check.h"
#include "platform/core/strconv.h"
#include "platform/http/errors.h"

namespace zelk::http {
namespace {

// libcurl's process-wide set-up (and with it the TLS library's), once. It is done while the
// program's static objects are made, before main and so before any thread of ours runs: done
// on first use instead, a thread's first request could be setting up the TLS library while
// another thread ends the process and the TLS library's exit handler tears it down, which
// crashes. A client made by another static object first does the set-up itself (a function
// static, so never twice). libcurl is never torn down (curl_global_cleanup): a transfer may
// still be running on some thread while the process ends, and the system reclaims it all.
CURLcode CurlSetUp() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}
[[maybe_unused]] const CURLcode kCurlSetUpAtLoad = CurlSetUp();

void InitCurlOnce() { ZELK_CHECK(CurlSetUp() == CURLE_OK); }

// The longest wait between two looks at the cancel token while a transfer idles.
constexpr long kCancelPollMs = 20;

// What one call collects from libcurl's callbacks.
struct Transfer {
  Response response;
  size_t max_body = 0;
  bool cut_at_limit = false;
  bool overflow = false;
  bool headers_done = false;
  const CancelToken* cancel = nullptr;
  CURL* easy = nullptr;
  BodySink* sink = nullptr;
  bool sink_begun = false;
  std::optional<core::Error> sink_error;
};

// The status and URL of the reply being read, as libcurl knows them now.
void FillHead(Transfer* t) {
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  t->response.status = static_cast<int>(status);
  char* url = nullptr;
  if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    t->response.url = url;
  }
}

// Hands the head to the sink once; false (with the sink's error kept) when it refuses.
bool BeginSink(Transfer* t) {
  if (t->sink_begun) return true;
  t->sink_begun = true;
  FillHead(t);
  if (auto st = t->sink->Begin(t->response); !st) {
    t->sink_error = st.error();
    return false;
  }
  return true;
}

size_t OnSinkBody(Transfer* t, char* data, size_t n) {
  if (!BeginSink(t)) return 0;
  if (auto st = t->sink->Write(std::string_view(data, n)); !st) {
    t->sink_error = st.error();
    return 0;  // stops the transfer
  }
  return n;
}

// Before the first bytes of a body kept in memory: room for the length the reply declares, so
// that a large body is received into one allocation instead of being copied each time the text
// grows. Only under a body limit, and never beyond it: a peer's declared length alone never
// makes the client hold more than the limit allows. Without room to give, the body grows as
// it arrives.
void ReserveDeclaredLength(Transfer* t) {
  if (t->max_body == 0) return;
  curl_off_t declared = -1;
  if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK ||
      declared <= 0) {
    return;
  }
  const size_t room = std::min(static_cast<uint64_t>(declared), static_cast<uint64_t>(t->max_body));
  try {
    t->response.body.reserve(room);
  } catch (const std::exception&) {
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->sink != nullptr) return OnSinkBody(t, data, n);
  std::string& body = t->response.body;
  if (body.empty()) ReserveDeclaredLength(t);
  if (t->max_body != 0 && body.size() + n > t->max_body) {
    body.append(data, t->max_body - body.size());
    t->overflow = true;
    return 0;  // stops the transfer: the rest is not wanted
  }
  body.append(data, n);
  return n;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply starts (after a redirect or an interim 1xx): only the last one counts.
    t->response.header = Header();
    t->headers_done = false;
  } else if (line.empty()) {
    t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.header.Add(core::TrimSpace(line.substr(0, colon)),
                           core::TrimSpace(line.substr(colon + 1)));
  }
  return n;
}

// A body given in parts, read out by libcurl in order; rewound when libcurl sends it again
// (a redirect that keeps the method, a connection found closed).
struct PartsReader {
  const std::vector<std::string_view>* parts = nullptr;
  size_t part = 0;
  size_t at = 0;
};

size_t OnReadParts(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PartsReader*>(user);
  const size_t room = size * count;
  size_t given = 0;
  while (given < room && r->part < r->parts->size()) {
    std::string_view part = (*r->parts)[r->part];
    const size_t n = std::min(room - given, part.size() - r->at);
    std::memcpy(buffer + given, part.data() + r->at, n);
    given += n;
    r->at += n;
    if (r->at == part.size()) {
      ++r->part;
      r->at = 0;
    }
  }
  return given;
}

int OnSeekParts(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<PartsReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<size_t>(offset);
  r->part = 0;
  r->at = 0;
  while (r->part < r->parts->size() && left >= (*r->parts)[r->part].size()) {
    left -= (*r->parts)[r->part].size();
    ++r->part;
  }
  if (left != 0 && r->part == r->parts->size()) return CURL_SEEKFUNC_FAIL;
  r->at = left;
  return CURL_SEEKFUNC_OK;
}

// A body made piece by piece (Request::body_source).
struct SourceReader {
  const std::function<size_t(uint64_t, std::span<char>)>* source = nullptr;
  uint64_t size = 0;
  uint64_t at = 0;
};

size_t OnReadSource(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<SourceReader*>(user);
  const size_t room = static_cast<size_t>(std::min<uint64_t>(size * count, r->size - r->at));
  if (room == 0) return 0;
  const size_t given = std::min(room, (*r->source)(r->at, std::span<char>(buffer, room)));
  // A source that has nothing while bytes remain would end the body early: the transfer
  // fails instead of sending a short body under its declared length.
  if (given == 0) return CURL_READFUNC_ABORT;
  r->at += given;
  return given;
}

int OnSeekSource(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<SourceReader*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > r->size) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  r->at = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel->Done() ? 1 : 0;
}

struct UrlParts {
  std::string scheme, host, port;
};

UrlParts ParseUrl(const std::string& url) {
  UrlParts parts;
  CURLU* u = curl_url();
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto get = [&](CURLUPart what, std::string& into, unsigned flags) {
      char* s = nullptr;
      if (curl_url_get(u, what, &s, flags) == CURLUE_OK && s != nullptr) into = s;
      curl_free(s);
    };
    get(CURLUPART_SCHEME, parts.scheme, 0);
    get(CURLUPART_HOST, parts.host, 0);
    get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
  }
  curl_url_cleanup(u);
  return parts;
}

// The cause of a failed transfer, in the words Go's net/http uses where there is a match.
core::Error TransportCause(CURL* easy, CURLcode code, const char* errbuf, const Request& request,
                           int max_redirects) {
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
  UrlParts url = ParseUrl(request.url);
  const core::Error code_cause =
      core::Error::OfKind(CurlCodeKind(static_cast<uint32_t>(code)), curl_easy_strerror(code));
  auto transport = [&code_cause](std::string text) {
    return core::Error::WrapTextOfKind(kTransport, std::move(text), code_cause);
  };
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return transport("dial tcp: lookup " + url.host + ": no such host");
    case CURLE_COULDNT_CONNECT: {
      char* ip = nullptr;
      long port = 0;
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
      std::string host = ip != nullptr && *ip != '\0' ? ip : url.host;
      if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
      std::string where = host + ":" + (port != 0 ? std::to_string(port) : url.port);
      return transport("dial tcp " + where + ": connect: " +
                       (os_errno != 0 ? ErrnoText(static_cast<int>(os_errno)) : detail));
    }
    case CURLE_GOT_NOTHING:
      return transport("EOF");
    case CURLE_PARTIAL_FILE:
      return transport("unexpected EOF");
    case CURLE_RECV_ERROR:
      return transport("read: " + (os_errno != 0 ? ErrnoText(static_cast<int>(os_errno)) : detail));
    case CURLE_SEND_ERROR:
      return transport("write: " + (os_errno != 0 ? ErrnoText(static_cast<int>(os_errno)) : detail));
    case CURLE_PEER_FAILED_VERIFICATION:
      return transport("tls: failed to verify certificate: " + detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return transport("tls: " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return transport("stopped after " + std::to_string(max_redirects) + " redirects");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return transport("unsupported protocol scheme " + core::Quote(url.scheme));
    default:
      return transport(detail);
  }
}

// The dial guard's view of one transfer.
struct GuardState {
  const ClientOptions* options;
  CURL* easy;
  std::optional<core::Error> refused;
};

curl_socket_t OpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
  auto* g = static_cast<GuardState*>(clientp);
  if (purpose == CURLSOCKTYPE_IPCXN && g->options->dial_guard) {
    char ip[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (address->family == AF_INET) {
      src = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    } else if (address->family == AF_INET6) {
      src = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    }
    if (src == nullptr || inet_ntop(address->family, src, ip, sizeof ip) == nullptr) {
      g->refused = core::Error::New("refusing to dial an address of an unknown family");
      return CURL_SOCKET_BAD;
    }
    char* url = nullptr;
    curl_easy_getinfo(g->easy, CURLINFO_EFFECTIVE_URL, &url);
    const UrlParts parts = ParseUrl(url != nullptr ? url : "");
    if (auto st = g->options->dial_guard(parts.host, parts.port, ip); !st) {
      g->refused = st.error();
      return CURL_SOCKET_BAD;
    }
    // An allowed address that then fails to connect is the newer news.
    g->refused.reset();
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

struct CurlClient::Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Handle() : multi(curl_multi_init()), easy(curl_easy_init()) {
    ZELK_CHECK(multi != nullptr && easy != nullptr);
    // libcurl's default keeps four connections per transfer in the cache, each to whichever
    // host it last served, for as long as the handle lives.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(kConnectionsPerHandle));
  }
  ~Handle() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

CurlClient::CurlClient(ClientOptions options) : options_(options) { InitCurlOnce(); }

CurlClient::~CurlClient() = default;

std::unique_ptr<CurlClient::Handle> CurlClient::Take() {
  std::vector<Idle> stale;  // closed outside the lock
  std::unique_ptr<Handle> h;
  {
    core::MutexLock lock(mu_);
    const auto cut = std::chrono::steady_clock::now() - options_.idle_close_after;
    size_t old = 0;
    while (old < idle_.size() && idle_[old].since < cut) ++old;
    stale.assign(std::make_move_iterator(idle_.begin()),
                 std::make_move_iterator(idle_.begin() + static_cast<std::ptrdiff_t>(old)));
    idle_.erase(idle_.begin(), idle_.begin() + static_cast<std::ptrdiff_t>(old));
    if (!idle_.empty()) {
      h = std::move(idle_.back().handle);
      idle_.pop_back();
    }
  }
  if (!h) h = std::make_unique<Handle>();
  return h;
}

void CurlClient::Give(std::unique_ptr<Handle> handle) {
  // A few idle handles suffice to keep connections warm; more would only hold sockets open.
  // One not kept closes as `handle` goes, outside the lock.
  core::MutexLock lock(mu_);
  if (idle_.size() < options_.idle_handles) {
    idle_.push_back({std::move(handle), std::chrono::steady_clock::now()});
  }
}

core::Result<Response> CurlClient::Do(const Request& request, const CancelToken& cancel) {
  if (auto err = cancel.Err()) return core::Fail(UrlError(request.method, request.url, *err));

  std::unique_ptr<Handle> handle = Take();
  CURL* easy = handle->easy;
  curl_easy_reset(easy);

  Transfer t;
  t.max_body = options_.max_body_bytes;
  t.cut_at_limit = options_.cut_body_at_limit;
  if (request.max_body_bytes != 0 && (t.max_body == 0 || request.max_body_bytes <= t.max_body)) {
    t.max_body = request.max_body_bytes;
    t.cut_at_limit = request.cut_body_at_limit;
  }
  t.cancel = &cancel;
  t.easy = easy;
  t.sink = request.sink;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (options_.max_redirects > 0) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(options_.max_redirects));
  }
  if (options_.timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  GuardState guard{&options_, easy, std::nullopt};
  if (options_.dial_guard) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &guard);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (options_.without_proxy) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
  }
  if (options_.connect_timeout.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
  }

  const std::string& method = request.method;
  const bool in_parts = !request.body_parts.empty();
  const bool from_source = static_cast<bool>(request.body_source);
  bool sends_body = !request.body.empty() || in_parts || from_source ||
                    (method != "GET" && method != "HEAD");
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (method != "GET" || sends_body) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  PartsReader parts_reader{&request.body_parts};
  SourceReader source_reader{&request.body_source, request.body_size};
  if (sends_body && in_parts) {
    size_t size = 0;
    for (std::string_view part : request.body_parts) size += part.size();
    // libcurl reads a POST's body through the read function when it has no fields; a custom
    // method set above still names the request.
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnReadParts);
    curl_easy_setopt(easy, CURLOPT_READDATA, &parts_reader);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, OnSeekParts);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &parts_reader);
  } else if (sends_body && from_source) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body_size));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnReadSource);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source_reader);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, OnSeekSource);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &source_reader);
  } else if (sends_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  // libcurl's own Accept and Expect headers are dropped unless the caller sets them: the
  // request carries what the caller wrote, and no body waits for a 100-continue.
  curl_slist* headers = nullptr;
  bool has_accept = false, has_expect = false;
  for (const auto& [name, value] : request.header.Fields()) {
    has_accept |= core::EqualFoldASCII(name, "Accept");
    has_expect |= core::EqualFoldASCII(name, "Expect");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  if (!has_accept) headers = curl_slist_append(headers, "Accept:");
  if (!has_expect) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  CURLM* multi = handle->multi;
  curl_multi_add_handle(multi, easy);
  std::optional<core::Error> ended;
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) code = msg->data.result;
      }
      break;
    }
    if ((ended = cancel.Err())) break;
    long wait = kCancelPollMs;
    if (auto deadline = cancel.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - CancelToken::Clock::now());
      wait = std::clamp<long>(left.count() + 1, 0, kCancelPollMs);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && !ended) ended = cancel.Err();
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  core::Result<Response> out;
  if (t.sink_error) {
    out = core::Fail(*t.sink_error);
  } else if (ended) {
    out = core::Fail(UrlError(method, request.url, *ended));
  } else if (t.overflow && code == CURLE_WRITE_ERROR) {
    if (t.cut_at_limit) {
      t.response.status = static_cast<int>(status);
      out = std::move(t.response);
    } else {
      out = core::Fail(UrlError(
          method, request.url,
          core::Error::OfKind(kResponseTooLarge, "response body exceeds the " +
                                                     std::to_string(t.max_body) + "-byte limit")));
    }
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    std::string why = t.headers_done
                          ? "context deadline exceeded (Client.Timeout or context cancellation "
                            "while reading body)"
                          : "context deadline exceeded (Client.Timeout exceeded while awaiting "
                            "headers)";
    out = core::Fail(UrlError(method, request.url, core::Error::OfKind(kClientTimeout, why)));
  } else if (code == CURLE_COULDNT_CONNECT && guard.refused) {
    out = core::Fail(UrlError(method, request.url, *guard.refused));
  } else if (code != CURLE_OK) {
    out = core::Fail(UrlError(method, request.url,
                              TransportCause(easy, code, errbuf, request, options_.max_redirects)));
  } else {
    t.response.status = static_cast<int>(status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      t.response.url = url;
    }
    char* next = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
      t.response.redirect_url = next;
    }
    if (t.sink != nullptr && !BeginSink(&t)) {
      out = core::Fail(*t.sink_error);
    } else {
      out = std::move(t.response);
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(headers);
  // A transfer that was cut off leaves its connection in an unknown state; libcurl closes it
  // when the handle leaves the multi handle, so the handle itself may be reused.
  Give(std::move(handle));
  return out;
}

}  // namespace zelk::http

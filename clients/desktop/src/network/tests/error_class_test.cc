#include "clients/desktop/src/network/error_class.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "clients/desktop/src/testing/handler_server.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"
#include "platform/http/tests/ports.h"

namespace zelk::desktop::network {
namespace {

// The shape the HTTP client gives its failures: "<Method> \"<url>\": <cause>" around a
// transport error around libcurl's code.
core::Error ClientFailure(std::string text, uint32_t curl_code) {
  core::Error code = core::Error::OfKind(http::CurlCodeKind(curl_code), "libcurl's words");
  core::Error transport = core::Error::WrapTextOfKind(http::kTransport, std::move(text), code);
  return http::UrlError("GET", "https://gw.example/status", transport);
}

TEST(ErrorClassTest, MapsFailuresToClasses) {
  struct Case {
    const char* name;
    core::Error failure;
    bool while_reading_body;
    const char* want;
  };
  const Case cases[] = {
      {"client time-out",
       http::UrlError("GET", "u", core::Error::OfKind(http::kClientTimeout, "deadline")), false,
       "timeout"},
      {"libcurl time-out code", ClientFailure("operation timed out", CURLE_OPERATION_TIMEDOUT),
       false, "timeout"},
      {"name not resolved",
       ClientFailure("dial tcp: lookup gw.example: no such host", CURLE_COULDNT_RESOLVE_HOST),
       false, "dns"},
      {"certificate refused",
       ClientFailure("tls: failed to verify certificate: x", CURLE_PEER_FAILED_VERIFICATION), false,
       "tls"},
      {"handshake failed", ClientFailure("handshake", CURLE_SSL_CONNECT_ERROR), false, "tls"},
      {"certificate words without a code",
       http::UrlError("GET", "u",
                      core::Error::New("x509: certificate signed by unknown authority")),
       false, "tls"},
      {"resolver words without a code",
       http::UrlError("GET", "u", core::Error::New("Temporary failure in name resolution")), false,
       "dns"},
      {"name or service not known",
       http::UrlError("GET", "u", core::Error::New("Name or service not known")), false, "dns"},
      {"refused",
       ClientFailure("dial tcp 127.0.0.1:1: connect: connection refused", CURLE_COULDNT_CONNECT),
       false, "connection"},
      {"too many redirects", ClientFailure("stopped after 10 redirects", CURLE_TOO_MANY_REDIRECTS),
       false, "http"},
      {"body cut short", ClientFailure("unexpected EOF", CURLE_PARTIAL_FILE), false, "parse"},
      {"reset while reading the body",
       ClientFailure("read: connection reset by peer", CURLE_RECV_ERROR), true, "parse"},
      {"reset before the answer", ClientFailure("read: connection reset by peer", CURLE_RECV_ERROR),
       false, "connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClassifyRequestError(c.failure, c.while_reading_body), c.want);
  }
}

// Real failures of the HTTP client, on loopback.
TEST(ErrorClassTest, ClassifiesRealClientFailures) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  testing::HandlerServer slow([&](http::ResponseWriter& w, http::ServerRequest&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    w.WriteHeader(200);
  });
  ASSERT_TRUE(slow.ok());
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(300);
  http::CurlClient impatient(options);

  auto timed_out = impatient.Do(http::Request{"GET", slow.Url("/status")}, http::CancelToken());
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(ClassifyRequestError(timed_out.error()), "timeout");

  // The other failures come from a client with its default time-out: on a loaded machine the
  // short one could end them first and make them time-outs too.
  http::CurlClient client;
  // A TLS handshake with a server that speaks plain HTTP.
  auto handshake =
      client.Do(http::Request{"GET", "https://127.0.0.1:" + std::to_string(slow.port()) + "/"},
                http::CancelToken());
  ASSERT_FALSE(handshake.has_value());
  EXPECT_EQ(ClassifyRequestError(handshake.error()), "tls") << handshake.error().Text();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();

  // A port nobody listens on: one this test holds bound without listening, so that no other
  // program on the machine can take it meanwhile (a port only let go could be).
  const http::testing::BoundPort bound;
  const uint16_t closed_port = bound.Port();
  auto refused =
      client.Do(http::Request{"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/"},
                http::CancelToken());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(ClassifyRequestError(refused.error()), "connection") << refused.error().Text();
}

}  // namespace
}  // namespace zelk::desktop::network

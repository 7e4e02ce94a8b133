// A test double of the HTTP client: it answers from a table of URLs and records what it was
// asked.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/http/client.h"

namespace zelk::miner::testing {

class FakeHttpClient : public http::Client {
 public:
  // Answers a GET of exactly `url` with `status` and `body`; an unknown URL gets 404.
  void Answer(const std::string& url, int status, std::string body) {
    std::lock_guard lock(mu_);
    answers_[url] = http::Response{status, {}, std::move(body)};
  }
  // Fails a call of `url` with `err`.
  void FailWith(const std::string& url, core::Error err) {
    std::lock_guard lock(mu_);
    failures_.insert_or_assign(url, std::move(err));
  }
  void StopFailing(const std::string& url) {
    std::lock_guard lock(mu_);
    failures_.erase(url);
  }
  core::Result<http::Response> Do(const http::Request& r, const http::CancelToken&) override {
    if (on_request) on_request(r);
    std::lock_guard lock(mu_);
    urls_.push_back(r.url);
    if (auto it = failures_.find(r.url); it != failures_.end()) return core::Fail(it->second);
    if (auto it = answers_.find(r.url); it != answers_.end()) return it->second;
    return http::Response{404, {}, "404 page not found\n"};
  }
  // Called with each request before it is answered (set before the client is used).
  std::function<void(const http::Request&)> on_request;
  std::vector<std::string> Urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, http::Response> answers_;
  std::map<std::string, core::Error> failures_;
  std::vector<std::string> urls_;
};

}  // namespace zelk::miner::testing

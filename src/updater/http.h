#pragma once
// The HTTPS requests of the update service. Only https is spoken, redirects
// included; bodies are kept in memory up to a cap.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vostrel::updater {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::size_t max_bytes = 0;         // the body may not be larger
  // Called as the body arrives with (received, total if known).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocking GET. Fails on a transport error (including a refused scheme or
  // an oversized body), not on an HTTP status.
  virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
  // Makes a running and every later `get` fail soon; callable from any thread.
  virtual void abort() = 0;
};

class CurlHttpClient : public HttpClient {
 public:
  // `ca_file`: a CA bundle to trust instead of the system's (tests only).
  explicit CurlHttpClient(std::string user_agent, std::string ca_file = {});
  Result<HttpResponse> get(const HttpRequest& request) override;
  void abort() override { aborted_ = true; }

 private:
  std::string user_agent_;
  std::string ca_file_;
  std::atomic<bool> aborted_{false};
};

}  // namespace vostrel::updater

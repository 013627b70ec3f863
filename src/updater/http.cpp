/*
 * Performs the update service's blocking HTTPS GETs with libcurl and keeps each body in memory.
 * get sets up one easy handle per request. The Transfer record it shares with the two callbacks
 * carries the request, the client's abort flag and the body so far. The callbacks stop the
 * transfer through their return value when the cap or an abort is hit, and afterwards get turns
 * those flags and curl's code into one message.
 */
#include "updater/http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace vostrel::updater {
namespace {

// Lives on get's stack for a single curl_easy_perform; too_large lets get tell a cap overrun from
// other write errors.
struct Transfer {
  const HttpRequest* request;
  std::atomic<bool>* aborted;
  std::string body;
  bool too_large = false;
  std::uint64_t reported = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Checked before appending, so the body never exceeds max_bytes: with a cap of 100, 90 held and
  // 20 arriving, nothing is appended.
  if (t->body.size() + n > t->request->max_bytes) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

// A nonzero return makes curl abort the transfer; this is how abort() from another thread reaches
// a running get. A declared total above the cap stops the transfer before the body arrives.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (*t->aborted) return 1;
  if (total > 0 && static_cast<std::uint64_t>(total) > t->request->max_bytes) {
    t->too_large = true;
    return 1;
  }
  // Progress is reported only when the received count has moved, so repeated callbacks with no new
  // bytes stay silent.
  if (t->request->progress && now > 0 && static_cast<std::uint64_t>(now) != t->reported) {
    t->reported = static_cast<std::uint64_t>(now);
    t->request->progress(t->reported, total > 0 ? std::optional<std::uint64_t>(total) : std::nullopt);
  }
  return 0;
}

// curl_global_init must run before other curl use and is not thread-safe, hence once per process.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string user_agent, std::string ca_file)
    : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)) {
  global_init();
}

Result<HttpResponse> CurlHttpClient::get(const HttpRequest& request) {
  // After abort, every later get fails at once without touching the network.
  if (aborted_) return fail("the update service was stopped");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("could not start an HTTP request");
  struct curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // curl reads the header list during perform; the guard frees it only when get returns.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);

  Transfer t{&request, &aborted_, {}, false, 0};
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
  // HTTPS only, for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
  // Keeps curl from using signals for its timeouts, as libcurl requires when requests run on
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of holding the worker forever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // Lets curl refuse a body whose announced size is over the cap, reported as
  // CURLE_FILESIZE_EXCEEDED.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Size is checked first because a cap stop also produces an error code; abort comes next, so a
    // stop caused by abort() is not reported as a generic failure.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return fail("the answer from " + request.url + " is larger than " + std::to_string(request.max_bytes) + " bytes");
    if (aborted_) return fail("the update service was stopped");
    std::string why = error[0] ? error : curl_easy_strerror(rc);
    return fail("request to " + request.url + " failed: " + why);
  }
  HttpResponse response;
  // The HTTP status is returned as is; a 404 still counts as success here.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  return response;
}

}  // namespace vostrel::updater

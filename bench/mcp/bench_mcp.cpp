// Requests per second and latency of the MCP endpoint: our server started in
// this process on a free loopback port; as the anchor, a bare HTTP server in
// this process answering every request with our tools/list answer's bytes
// (bare_server.h); and, when their ports are given, an earlier build of our
// server (--before-port, that build's `bench_mcp --serve`) and a server on the
// MCP TypeScript SDK answering the same tools/list. The same keep-alive
// clients measure them all in one run, in rounds that take the servers in
// turn; each figure is the median of its rounds. Prints figures and ratios;
// never fails on one.
//
//   bench_mcp [--sdk-port N] [--before-port N] [--seconds S] [--rounds R]   measure
//   bench_mcp --serve        serve our server on a free port ("listening N") until stdin closes
//   bench_mcp --tools-json   print the tool list the SDK server serves
//   bench_mcp --call PORT TOOL N
//                            N calls of TOOL, one after another on one keep-alive connection, to a
//                            running server (token in BENCH_MCP_TOKEN); prints "calls TOOL" and
//                            each call's time in ms. A native client: its own share of a call stays
//                            far below a script client's, so the figures are the server's.
//   bench_mcp --crowd PORT TOOL N
//                            N clients at once, each on a connection of its own made first, each
//                            sending one call of TOOL at the same moment; prints "crowd TOOL", the ms
//                            until the last answer and until half were in, and how many calls were
//                            answered, busy, failed, or got no answer (reset or closed).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_server.h"
#include "common/runtime.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "mcp/workspace.h"

namespace {

using namespace vostrel;
using namespace vostrel::mcp;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kToken = "bench-token-0123456789abcdef0123456789abcdef0123456789abcdef0123";
constexpr std::size_t kMaxRequestsPerCase = 400000;  // bounds a case on a fast machine

// The application as far as the server needs it; nothing here has a page.
class BenchApp : public AppHandle {
 public:
  explicit BenchApp(fs::path config) : config_(std::move(config)) {}
  Result<fs::path> config_dir() const override { return config_; }
  Result<void> emit(std::string_view, const OrderedJson&) override { return fail("no window"); }
  boost::asio::any_io_executor executor() override { return runtime_.executor(); }
  boost::asio::any_io_executor connection_executor() override { return runtime_.connection_executor(); }

 private:
  fs::path config_;
  Runtime runtime_;
};

std::optional<std::uint16_t> free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return ntohs(a.sin_port);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// One keep-alive connection with blocking sockets; reads Content-Length and
// chunked answers.
class ClientConnection {
 public:
  explicit ClientConnection(std::uint16_t port, time_t answer_within_s = 10) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{answer_within_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ClientConnection() { ::close(fd_); }
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  // Sends the request and reads its answer; the status, or 0 when the
  // connection broke.
  int exchange(const std::string& request, std::string* body) {
    if (!ok_ || !send_all(request)) return 0;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    const std::string head = lower(buf_.substr(0, end));
    buf_.erase(0, end + 4);
    if (head.size() < 12) return 0;
    const int status = std::atoi(head.c_str() + 9);
    std::string content;
    if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      for (;;) {
        std::size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return 0;
        }
        const std::size_t size = std::strtoul(buf_.c_str(), nullptr, 16);
        buf_.erase(0, eol + 2);
        while (buf_.size() < size + 2) {
          if (!fill()) return 0;
        }
        content.append(buf_, 0, size);
        buf_.erase(0, size + 2);
        if (size == 0) break;  // no trailers are sent by either server
      }
    } else {
      std::size_t length = 0;
      if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
      while (buf_.size() < length) {
        if (!fill()) return 0;
      }
      content = buf_.substr(0, length);
      buf_.erase(0, length);
    }
    if (body) *body = std::move(content);
    return status;
  }

 private:
  bool send_all(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

// The same bytes go to both servers: the SDK's transport wants both media types.
std::string post(const std::string& body, const std::string& token = kToken) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  std::size_t requests = 0;
  std::size_t failures = 0;
  std::string problem;  // why the case could not run
};

// `clients` connections, each sending the next request when the previous
// answer is in. Only requests sent and answered inside the measured window
// count; the window ends early once kMaxRequestsPerCase are in.
Figures measure(std::uint16_t port, const std::string& request, const std::string& expect, unsigned clients,
                double seconds) {
  Figures f;
  {
    ClientConnection probe(port);
    std::string body;
    const int status = probe.exchange(request, &body);
    if (status != 200 || body.find(expect) == std::string::npos) {
      f.problem = "unexpected answer (" + std::to_string(status) + "): " + body.substr(0, 200);
      return f;
    }
  }
  const auto warm = std::chrono::milliseconds(300);
  const auto start = Clock::now() + std::chrono::milliseconds(50);  // every client connected
  const auto from = start + warm;
  const auto until = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::atomic<std::size_t> counted{0};
  std::atomic<std::size_t> failures{0};
  std::atomic<Clock::rep> cut{until.time_since_epoch().count()};
  std::vector<std::vector<std::uint32_t>> latencies(clients);
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[c];
      mine.reserve(1 << 16);
      ClientConnection conn(port);
      std::this_thread::sleep_until(start);
      for (;;) {
        const auto t0 = Clock::now();
        if (t0.time_since_epoch().count() >= cut.load(std::memory_order_relaxed)) break;
        const int status = conn.exchange(request, nullptr);
        const auto t1 = Clock::now();
        if (status != 200) {
          failures.fetch_add(1, std::memory_order_relaxed);
          if (status == 0) break;
          continue;
        }
        if (t0 < from || t1.time_since_epoch().count() > cut.load(std::memory_order_relaxed)) continue;
        mine.push_back(
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()));
        if (counted.fetch_add(1, std::memory_order_relaxed) + 1 == kMaxRequestsPerCase) {
          cut.store(t1.time_since_epoch().count(), std::memory_order_relaxed);
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  std::vector<std::uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  f.failures = failures.load();
  f.requests = all.size();
  if (all.empty()) {
    f.problem = "no request was answered in time";
    return f;
  }
  const double window = std::chrono::duration<double>(Clock::time_point(Clock::duration(cut.load())) - from).count();
  f.per_second = static_cast<double>(all.size()) / window;
  auto at = [&](double q) {
    const std::size_t i = std::min(all.size() - 1, static_cast<std::size_t>(q * static_cast<double>(all.size())));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
    return all[i] / 1e6;
  };
  f.p50_ms = at(0.50);
  f.p99_ms = at(0.99);
  return f;
}

// Resident memory of this process (the server runs in it), in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Sends the same batch of tools/list calls `repeats` times on one connection
// and prints the process's resident memory before and after some of them.
// The answer of each batch is read whole and dropped by the client.
void measure_batches(std::uint16_t port, std::size_t length, int repeats) {
  std::string batch = "[";
  for (std::size_t i = 0; i < length; ++i) {
    batch += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i + 1) +
             R"(,"method":"tools/list"})";
  }
  batch += "]";
  const std::string request = post(batch);
  ClientConnection conn(port);
  const double before = resident_mib();
  std::printf("  batch of %5zu tools/list (%zu bytes): resident %.0f MiB before", length, batch.size(), before);
  std::string body;
  std::size_t answer_bytes = 0;
  for (int r = 1; r <= repeats; ++r) {
    const int status = conn.exchange(request, &body);
    if (status == 0) {
      std::printf(", connection broke at repeat %d\n", r);
      return;
    }
    answer_bytes = body.size();
    if (r == 1 || r == 5 || r == repeats) std::printf(", %.0f after %d", resident_mib(), r);
  }
  std::printf(" (answer %zu bytes)\n", answer_bytes);
  std::fflush(stdout);
}

// The peak resident memory of this process since the last reset, in MiB;
// writing 5 to clear_refs starts a new peak from the current size.
double peak_mib_since_reset() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// One read_file of a file of `bytes` NUL bytes (each escaped to six
// characters in the answer, the costliest content): the peak resident memory
// it adds to this process, against the file's size.
void measure_read_peak(std::uint16_t port, const fs::path& workspace, const char* name, std::size_t bytes) {
  {
    std::ofstream(workspace / name, std::ios::binary).flush();
    fs::resize_file(workspace / name, bytes);
  }
  const std::string request =
      post(std::string(
               R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"read_file","arguments":{"path":")") +
           name + R"("}}})");
  ClientConnection conn(port);
  ::malloc_trim(0);
  const double before = resident_mib();
  if (!reset_peak()) {
    std::printf("  %-26s could not reset the peak (no /proc/self/clear_refs)\n", name);
    return;
  }
  std::string body;
  const int status = conn.exchange(request, &body);
  const double peak = peak_mib_since_reset();
  const double file_mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const bool refused = body.find("\"isError\":true") != std::string::npos;
  std::printf(
      "  %-26s %8.1f MiB file: resident %.0f MiB before, peak %.0f MiB (+%.1f MiB, %.2fx the file), "
      "HTTP %d, %s, answer %zu bytes\n",
      name, file_mib, before, peak, peak - before, (peak - before) / file_mib, status, refused ? "refused" : "answered",
      body.size());
  std::fflush(stdout);
  fs::remove(workspace / name);
}

void print_row(const char* server, const char* what, unsigned clients, const Figures& f,
               const Figures* anchor = nullptr) {
  if (!f.problem.empty()) {
    std::printf("  %-8s %-11s %7u   could not run: %s\n", server, what, clients, f.problem.c_str());
  } else {
    std::printf("  %-8s %-11s %7u %12.0f %9.3f %9.3f %10zu %8zu", server, what, clients, f.per_second, f.p50_ms,
                f.p99_ms, f.requests, f.failures);
    if (anchor && anchor->problem.empty()) {
      std::printf("   %5.2fx %5.2fx %5.2fx", f.per_second / anchor->per_second, f.p50_ms / anchor->p50_ms,
                  f.p99_ms / anchor->p99_ms);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The median of each figure over the rounds; a round that could not run
// makes the whole case one that could not.
Figures median_of(std::vector<Figures> rounds) {
  Figures out;
  for (const auto& r : rounds) {
    if (!r.problem.empty()) return r;
    out.requests += r.requests;
    out.failures += r.failures;
  }
  if (rounds.empty()) {
    out.problem = "not measured";
    return out;
  }
  auto median = [&](double Figures::*field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  out.per_second = median(&Figures::per_second);
  out.p50_ms = median(&Figures::p50_ms);
  out.p99_ms = median(&Figures::p99_ms);
  return out;
}

struct Measured {
  const char* name;
  std::uint16_t port;
  std::vector<Figures> rounds[3];
  Figures list[3];
};

// --call: times `calls` calls of `tool` without arguments after 20 that warm
// the connection; 0 when every call was answered with a result.
int time_calls(std::uint16_t port, const std::string& tool, int calls, const std::string& token) {
  ClientConnection conn(port);
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(calls));
  for (int i = -20; i < calls; ++i) {
    const std::string request =
        post(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 21) + R"(,"method":"tools/call","params":{"name":")" +
                 tool + R"(","arguments":{}}})",
             token);
    std::string body;
    const auto t0 = Clock::now();
    const int status = conn.exchange(request, &body);
    const auto t1 = Clock::now();
    if (status != 200 || body.find("\"result\"") == std::string::npos ||
        body.find("\"isError\":true") != std::string::npos) {
      std::fprintf(stderr, "bench_mcp: %s answered %d: %s\n", tool.c_str(), status, body.substr(0, 300).c_str());
      return 1;
    }
    if (i >= 0) times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::printf("calls %s", tool.c_str());
  for (double t : times) std::printf(" %.3f", t);
  std::printf("\n");
  return 0;
}

// --crowd: `clients` connections made first, then one call of `tool` on each
// at the same moment; 0 when every call was answered with a result.
int crowd_calls(std::uint16_t port, const std::string& tool, int clients, const std::string& token) {
  const std::string request = post(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":{}}})", token);
  std::vector<std::unique_ptr<ClientConnection>> conns;
  // Clients beyond the server's cap may wait long for their turn on a busy machine.
  for (int i = 0; i < clients; ++i) conns.push_back(std::make_unique<ClientConnection>(port, 120));
  std::mutex mutex;
  std::condition_variable start;
  bool go = false;
  Clock::time_point t0;
  std::vector<double> answered_at;
  int busy = 0, failed = 0, lost = 0;
  std::vector<std::thread> threads;
  for (auto& conn : conns) {
    threads.emplace_back([&, c = conn.get()] {
      {
        std::unique_lock lock(mutex);
        start.wait(lock, [&] { return go; });
      }
      std::string body;
      const int status = c->exchange(request, &body);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::lock_guard lock(mutex);
      if (status == 0) {
        ++lost;
      } else if (status != 200 || body.find("\"isError\":false") == std::string::npos) {
        body.find("(busy)") != std::string::npos ? ++busy : ++failed;
      } else {
        answered_at.push_back(ms);
      }
    });
  }
  {
    std::lock_guard lock(mutex);
    t0 = Clock::now();
    go = true;
  }
  start.notify_all();
  for (auto& t : threads) t.join();
  std::sort(answered_at.begin(), answered_at.end());
  const double last = answered_at.empty() ? 0 : answered_at.back();
  const double half = answered_at.empty() ? 0 : answered_at[answered_at.size() / 2];
  std::printf("crowd %s %.1f %.1f %zu %d %d %d\n", tool.c_str(), last, half, answered_at.size(), busy, failed, lost);
  return busy + failed + lost == 0 ? 0 : 1;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// Our server against the anchor: the targets of throughput, tail and latency.
void print_against_anchor(const char* name, const Figures (&ours)[3], const Figures (&bare)[3],
                          const unsigned (&counts)[3]) {
  for (int i = 1; i < 3; ++i) {
    if (!ours[i].problem.empty() || !bare[i].problem.empty()) continue;
    const double ratio = ours[i].per_second / bare[i].per_second;
    std::printf("  %-8s tools/list req/s at %2u clients: %.2fx the bare server's  (target >= 1.0x: %s)\n", name,
                counts[i], ratio, verdict(ratio >= 1.0));
  }
  if (ours[1].problem.empty() && bare[1].problem.empty()) {
    const double ratio = ours[1].p99_ms / bare[1].p99_ms;
    std::printf("  %-8s tools/list p99 at  8 clients: %.2fx the bare server's  (target <= 1.2x: %s)\n", name, ratio,
                verdict(ratio <= 1.2));
  }
  if (ours[0].problem.empty()) {
    std::printf("  %-8s tools/list p50 at  1 client:  %.3f ms (bare %.3f ms)  (target <= 0.120 ms: %s)\n", name,
                ours[0].p50_ms, bare[0].problem.empty() ? bare[0].p50_ms : 0.0, verdict(ours[0].p50_ms <= 0.120));
  }
}

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vostrel-bench-mcp-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = fs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint16_t> sdk_port, before_port;
  double seconds = 2.0;
  int rounds = 3;
  bool tools_json = false, serve = false;
  std::optional<std::uint16_t> call_port;
  std::string call_tool;
  int call_count = 0;
  bool crowd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sdk-port" && i + 1 < argc) {
      sdk_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (a == "--before-port" && i + 1 < argc) {
      before_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (a == "--seconds" && i + 1 < argc) {
      seconds = std::clamp(std::atof(argv[++i]), 0.2, 30.0);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, 9);
    } else if (a == "--tools-json") {
      tools_json = true;
    } else if (a == "--serve") {
      serve = true;
    } else if ((a == "--call" || a == "--crowd") && i + 3 < argc) {
      crowd = a == "--crowd";
      call_port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
      call_tool = argv[++i];
      call_count = std::clamp(std::atoi(argv[++i]), 1, 1000000);
    } else {
      std::fprintf(stderr,
                   "usage: bench_mcp [--sdk-port N] [--before-port N] [--seconds S] [--rounds R] | --serve | "
                   "--tools-json | --call PORT TOOL N | --crowd PORT TOOL N\n");
      return 2;
    }
  }
  if (call_port) {
    const char* token = std::getenv("BENCH_MCP_TOKEN");
    if (crowd) return crowd_calls(*call_port, call_tool, call_count, token ? token : kToken);
    return time_calls(*call_port, call_tool, call_count, token ? token : kToken);
  }

  auto settings = std::make_shared<SharedSettings>();
  settings->set_token(kToken);
  settings->set_access_mode(AccessMode::ReadWrite);
  if (tools_json) {
    std::cout << to_compact_text(tool_descriptors(true)) << std::endl;
    return 0;
  }

  TempDir temp;
  fs::create_directories(temp.path / "config");
  fs::create_directories(temp.path / "ws");
  std::string text;
  for (int i = 0; text.size() < 4096; ++i) text += "line " + std::to_string(i) + " of the file the tool reads\n";
  std::ofstream(temp.path / "ws" / "notes.txt", std::ios::binary) << text;
  settings->set_workspace(temp.path / "ws");
  ::setenv("XDG_CONFIG_HOME", (temp.path / "config").c_str(), 1);

  BenchApp app(temp.path / "config");
  auto bridge = std::make_shared<BridgeState>();
  auto port = free_port();
  if (!port) {
    std::fprintf(stderr, "bench_mcp: no free loopback port\n");
    return 2;
  }
  auto server = start_server(app, settings, bridge, *port);
  if (!server) {
    std::fprintf(stderr, "bench_mcp: %s\n", server.error().c_str());
    return 2;
  }
  if (serve) {
    std::printf("listening %u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {}
    server->send();
    return 0;
  }

  const std::string list = post(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})");
  const std::string read = post(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"notes.txt"}}})");
  const unsigned counts[] = {1, 8, 64};

  // The anchor answers with our own answer's bytes, as many threads as our runtime.
  std::string answer;
  {
    ClientConnection probe(*port);
    if (probe.exchange(list, &answer) != 200) answer.clear();
  }
  BareServer bare(answer, std::clamp(std::thread::hardware_concurrency(), 2u, 8u));

  std::vector<Measured> servers;
  servers.push_back({"vostrel", *port, {}, {}});
  if (before_port) servers.push_back({"before", *before_port, {}, {}});
  servers.push_back({"bare", bare.port(), {}, {}});
  if (sdk_port) servers.push_back({"sdk", *sdk_port, {}, {}});

  std::printf(
      "MCP endpoint, loopback, keep-alive clients, %.1f s per case (after 0.3 s warm-up), %u threads,\n"
      "median of %d rounds taking the servers in turn; ratios against the bare server (req/s, p50, p99)\n",
      seconds, std::thread::hardware_concurrency(), rounds);
  std::printf("  %-8s %-11s %7s %12s %9s %9s %10s %8s   %s\n", "server", "request", "clients", "req/s", "p50 ms",
              "p99 ms", "requests", "failed", "x bare: req/s   p50   p99");
  const std::size_t bare_at = before_port ? 2 : 1;
  for (int i = 0; i < 3; ++i) {
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t k = 0; k < servers.size(); ++k) {
        auto& s = servers[(k + static_cast<std::size_t>(r)) % servers.size()];
        if (s.port == 0) {
          Figures f;
          f.problem = "did not listen";
          s.rounds[i].push_back(f);
          continue;
        }
        s.rounds[i].push_back(measure(s.port, list, "\"read_file\"", counts[i], seconds));
      }
    }
    for (auto& s : servers) s.list[i] = median_of(s.rounds[i]);
    for (auto& s : servers) print_row(s.name, "tools/list", counts[i], s.list[i], &servers[bare_at].list[i]);
    print_row("vostrel", "read_file", counts[i], measure(*port, read, "line 1 of the file", counts[i], seconds));
    if (before_port) {
      print_row("before", "read_file", counts[i],
                measure(*before_port, read, "line 1 of the file", counts[i], seconds));
    }
  }
  std::printf("\nMemory of repeated batches (one connection; the server runs in this process)\n");
  measure_batches(*port, 100, 20);
  measure_batches(*port, 10000, 5);
  std::printf("\nPeak memory of one read_file of NUL bytes (limit %zu bytes; the server runs in this process)\n",
              sizes::kMaxMcpReadFile);
  measure_read_peak(*port, temp.path / "ws", "nul-at-limit.bin", sizes::kMaxMcpReadFile);
  measure_read_peak(*port, temp.path / "ws", "nul-100mb.bin", 100u * 1024 * 1024);
  server->send();

  std::printf("\nTargets\n");
  const auto& ours_list = servers[0].list;
  print_against_anchor("vostrel", ours_list, servers[bare_at].list, counts);
  if (before_port) print_against_anchor("before", servers[1].list, servers[bare_at].list, counts);
  if (sdk_port) {
    const auto& sdk_list = servers.back().list;
    for (int i = 0; i < 3; ++i) {
      if (!ours_list[i].problem.empty() || !sdk_list[i].problem.empty()) continue;
      const double ratio = ours_list[i].per_second / sdk_list[i].per_second;
      std::printf("  tools/list throughput at %2u clients: %.0fx the SDK server's%s\n", counts[i], ratio,
                  counts[i] == 8 ? (ratio >= 50 ? "  (target >= 50x: met)" : "  (target >= 50x: NOT met)") : "");
    }
  } else {
    std::printf("  the SDK server did not run: no throughput ratio\n");
  }
  if (ours_list[1].problem.empty()) {
    std::printf("  tools/list p99 at 8 clients: %.3f ms  (target < 1 ms: %s)\n", ours_list[1].p99_ms,
                ours_list[1].p99_ms < 1.0 ? "met" : "NOT met");
  }
  return 0;
}

// End to end over real HTTPS on the loopback interface: a test certificate
// authority, a tiny TLS server in a thread, the real curl client.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "updater/install.h"
#include "updater/signer.h"
#include "updater/temp_dir.h"
#include "updater/updater.h"

namespace vostrel::updater {
namespace {

namespace fs = std::filesystem;
using testing::elf_bytes;
using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::TestSigner;
using testing::write_file;

// libssl is already loaded as libcurl's dependency; the server side takes
// its few functions from there instead of the test linking libssl itself.
void* ssl_symbol(const char* name) {
  // RTLD_DEFAULT searches every object already loaded into the process; a missing function throws,
  // failing the test instead of calling through a null pointer.
  void* f = ::dlsym(RTLD_DEFAULT, name);
  if (!f) throw std::runtime_error(std::string("libssl function missing: ") + name);
  return f;
}
// Casts the found symbol to the declared type of the function of the same name, so each call is
// checked against the OpenSSL headers.
#define SSL_FN(name) reinterpret_cast<decltype(&::name)>(ssl_symbol(#name))

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context names issuer and subject, which the "hash" and "keyid:always" values need to
  // compute key identifiers.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Passing no issuer makes a self-signed certificate, signed with issuer_key, which the CA call
// sets to its own key.
CertPtr make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial) {
  CertPtr cert(X509_new(), &X509_free);
  // Version value 2 means an X.509 v3 certificate, which the extensions below need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from a minute ago to an hour ahead, so a small clock difference cannot make the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

// A canned reply for one path; extra_headers are written as given, each already ending in CRLF.
struct Route {
  int status;
  std::string body;
  std::string extra_headers;
};

class TlsServer {
 public:
  // The keys are declared before the certificates, so they exist when make_cert runs; the CA's
  // certificate goes to ca_file, where the client is pointed to trust it.
  explicit TlsServer(const fs::path& ca_file)
      : ca_key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free),
        key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free),
        ca_(make_cert(ca_key_.get(), "Vostrel Test CA", nullptr, ca_key_.get(), true, 1)),
        cert_(make_cert(key_.get(), "127.0.0.1", ca_.get(), ca_key_.get(), false, 2)) {
    FILE* f = fopen(ca_file.c_str(), "w");
    PEM_write_X509(f, ca_.get());
    fclose(f);
    ctx_ = SSL_FN(SSL_CTX_new)(SSL_FN(TLS_server_method)());
    SSL_FN(SSL_CTX_use_certificate)(ctx_, cert_.get());
    SSL_FN(SSL_CTX_use_PrivateKey)(ctx_, key_.get());

    // Port 0 from the zeroed address lets the kernel pick a free port, which getsockname reads
    // back; the thread starts last, once everything serve() uses is ready.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    // serve() sees stop_ within one 20 ms poll; the thread is joined before the listener and
    // context it uses are closed.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    SSL_FN(SSL_CTX_free)(ctx_);
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string plain_url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // serve() reads routes_ on its own thread, so changes go under the mutex, and requests() returns
  // a copy for the same reason.
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Connections are served one at a time; a failed handshake, as when the client rejects the
  // certificate, skips handle() but the connection is still shut down and freed.
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      SSL* ssl = SSL_FN(SSL_new)(ctx_);
      SSL_FN(SSL_set_fd)(ssl, fd);
      if (SSL_FN(SSL_accept)(ssl) == 1) handle(ssl);
      SSL_FN(SSL_shutdown)(ssl);
      SSL_FN(SSL_free)(ssl);
      ::close(fd);
    }
  }
  void handle(SSL* ssl) {
    std::string head;
    char buf[4096];
    // Reads until the blank line ending the headers, then answers; request bodies are not read.
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_FN(SSL_read)(ssl, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, n);
    }
    // Takes the path from just after the four characters of "GET " up to the next space; an
    // unrouted path is answered 404 with an empty body.
    std::string path = head.substr(4, head.find(' ', 4) - 4);
    Route r{404, "", ""};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      if (auto it = routes_.find(path); it != routes_.end()) r = it->second;
    }
    // Content-Length and Connection: close let the client know where the body ends after this
    // single reply.
    std::string out = "HTTP/1.1 " + std::to_string(r.status) +
                      " X\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n" +
                      r.extra_headers + "\r\n" + r.body;
    SSL_FN(SSL_write)(ssl, out.data(), static_cast<int>(out.size()));
  }

  KeyPtr ca_key_, key_;
  CertPtr ca_, cert_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
};

struct LocalHttps : ::testing::Test {
  TempDir dir;
  // Members are built in order, so the directory exists before the server writes the CA file into
  // it.
  fs::path ca_file = dir.path / "ca.pem";
  fs::path exe = dir.path / "vostrel";  // the temporary copy of the program
  TlsServer server{ca_file};
  TestSigner signer;

  void SetUp() override {
    write_file(exe, elf_bytes("the old program"));
    ::chmod(exe.c_str(), 0755);
  }
  std::unique_ptr<Updater> updater(std::string ca = "") {
    // An empty ca means the test authority's file; the client's agent version and the updater's
    // own version are both 0.5.0, below the published 0.6.0.
    UpdaterEnvironment env{std::make_shared<CurlHttpClient>(user_agent("0.5.0"), ca.empty() ? ca_file.string() : ca),
                           platform_keys(std::nullopt), exe};
    return std::make_unique<Updater>(config::UpdaterSettings{{server.url("/latest.json")}, signer.public_key_setting()},
                                     "0.5.0", std::move(env));
  }
  void publish(const std::string& package_path, const std::string& signature) {
    Json m = {{"version", "0.6.0"},
              {"pub_date", "2024-05-01T12:30:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", server.url(package_path)}, {"signature", signature}}}}}};
    // Every publish replaces the manifest, so a later check offers the newly named package path.
    server.route("/latest.json", {200, m.dump(), "Content-Type: application/json\r\n"});
  }
};

TEST_F(LocalHttps, OfferedDownloadedVerifiedInstalledAndRelaunched) {
  // The new program: a real executable that exits 0.
  std::string package = read_file("/bin/true");
  publish("/vostrel", signer.signature_setting(package));
  server.route("/vostrel", {200, package, ""});

  auto u = updater();
  auto offered = u->check_now();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "0.6.0");
  auto reqs = server.requests();
  // The check made exactly one request: the manifest fetch.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].rfind("GET /latest.json HTTP/1.1\r\n", 0), 0u) << reqs[0];
  EXPECT_NE(reqs[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[0].find("\r\nUser-Agent: vostrel-updater/0.5.0\r\n"), std::string::npos) << reqs[0];

  auto ok = u->download_and_install_now(**offered, {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(exe), package);
  // The download names the update component and its version as the check did.
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET /vostrel HTTP/1.1\r\n", 0), 0u) << reqs[1];
  EXPECT_NE(reqs[1].find("\r\nUser-Agent: vostrel-updater/0.5.0\r\n"), std::string::npos) << reqs[1];

  // The relaunch runs in a forked child so the test runner is left alone; exit code 99 marks that
  // relaunch returned instead of running the new program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)relaunch(u->relaunch_path());
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the installed program ran";
}

TEST_F(LocalHttps, NoContentMeansNoUpdate) {
  // 204 with no body is a successful check that offers nothing.
  server.route("/latest.json", {204, "", ""});
  auto r = updater()->check_now();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
}

TEST_F(LocalHttps, BadSignatureOrPlainHttpRedirectInstallsNothing) {
  std::string package = elf_bytes("the new program");
  // One extra byte makes the download differ from what was signed, so verification refuses it and
  // the old program stays.
  std::string tampered = package + "!";
  publish("/vostrel", signer.signature_setting(package));
  server.route("/vostrel", {200, tampered, ""});
  auto u = updater();
  auto offered = u->check_now();
  ASSERT_TRUE(offered && *offered);
  EXPECT_FALSE(u->download_and_install_now(**offered, {}));
  EXPECT_EQ(read_file(exe), elf_bytes("the old program"));

  // A redirect to plain http is not followed.
  publish("/moved", signer.signature_setting(package));
  server.route("/moved", {302, "", "Location: " + server.plain_url("/vostrel") + "\r\n"});
  server.route("/vostrel", {200, package, ""});
  offered = u->check_now();
  ASSERT_TRUE(offered && *offered);
  auto r = u->download_and_install_now(**offered, {});
  ASSERT_FALSE(r);
  // The client refuses to follow the redirect to plain http, and its error says the protocol is
  // not supported.
  EXPECT_NE(r.error().find("not supported"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(exe), elf_bytes("the old program"));
  // Neither failed install left a temporary file beside the program.
  EXPECT_EQ(entries(dir.path), 2) << "only the CA file and the program";
}

TEST_F(LocalHttps, UntrustedCertificateFailsTheCheck) {
  server.route("/latest.json", {204, "", ""});
  // The system's authorities do not know the test authority.
  auto r = updater("/etc/ssl/certs/ca-certificates.crt")->check_now();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vostrel::updater

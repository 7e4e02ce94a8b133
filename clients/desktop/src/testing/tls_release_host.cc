/*
 * Plays a scripted HTTPS server for tests. The constructor makes a certificate, writes it out for
 * clients to trust, binds a loopback port and starts the accept thread, which gives each
 * connection a worker thread of its own. A worker reads one request head, records it, asks the
 * script for the raw reply, sends it and closes. The recorded heads and the worker list are shared
 * between threads under mu_, while the TLS context is set up before the first thread starts. Setup
 * failures abort the process.
 */
#include "clients/desktop/src/testing/tls_release_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zelk::desktop::testing {
namespace {

void Die(const char* what) {
  std::fprintf(stderr, "tls release host: %s\n", what);
  std::abort();
}

// A P-256 key and a self-signed certificate for localhost and 127.0.0.1, valid for a day.
void MakeCertificate(EVP_PKEY** key_out, X509** cert_out) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) Die("key or certificate");
  // X.509 counts versions from zero: 2 means version 3, the one that may carry the extensions
  // added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The start lies an hour in the past, so a certificate made this second is not rejected as not
  // yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed. CA:TRUE below lets a client use it as its trust anchor.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) Die("extension");
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert, key, EVP_sha256()) == 0) Die("sign");
  *key_out = key;
  *cert_out = cert;
}

bool WriteAll(SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    // Each call offers at most 65536 bytes, which keeps the length within int; the loop advances
    // by what was actually taken, so a reply of 100000 bytes needs at least two calls.
    const int n =
        SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 16)));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

TlsReleaseHost::TlsReleaseHost(const std::string& dir, Script script) : script_(std::move(script)) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  MakeCertificate(&key, &cert);
  ca_file_ = dir + "/release-host.pem";
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (f == nullptr || PEM_write_X509(f, cert) != 1) Die("write certificate");
  std::fclose(f);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    Die("context");
  }
  // The context holds its own references to the certificate and the key, so the local ones can be
  // released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The bind leaves the port at 0, so the system picks one; getsockname then overwrites addr with
  // the chosen port, which Url() needs.
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Die("listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TlsReleaseHost::~TlsReleaseHost() {
  // Set before the shutdown of the listening socket, so that the accept loop, once its accept
  // fails, sees the flag and returns instead of trying again. Workers in a pause also watch it and
  // cut their wait short.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // The acceptor has been joined, so no worker can be added any more. The list is swapped out
  // under the lock but joined without it: a worker takes mu_ to record its head, and joining it
  // while holding mu_ could deadlock.
  std::vector<std::thread> workers;
  {
    core::MutexLock lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string TlsReleaseHost::Url(std::string_view host, std::string_view path) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

int TlsReleaseHost::Requests(std::string_view path) const {
  core::MutexLock lock(mu_);
  int n = 0;
  for (const std::string& head : heads_) {
    const std::string line = head.substr(0, head.find("\r\n"));
    // The spaces on both sides make this a match of the whole target: for "/a", the line "GET /a
    // HTTP/1.1" counts, while "GET /a/b HTTP/1.1" and "GET /a?x=1 HTTP/1.1" do not.
    if (line.find(" " + std::string(path) + " ") != std::string::npos) ++n;
  }
  return n;
}

std::string TlsReleaseHost::Reply(int status, std::string_view body, std::string_view headers) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         std::string(headers) + "\r\n" + std::string(body);
}

std::string TlsReleaseHost::ReplyWithoutLength(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(body);
}

void TlsReleaseHost::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    core::MutexLock lock(mu_);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TlsReleaseHost::Serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  std::string head;
  if (SSL_accept(ssl) == 1) {
    char buf[4096];
    // Reads until the blank line that ends the head, the peer stops, or 65536 bytes are reached. A
    // connection without a complete head is neither recorded nor answered.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    {
      core::MutexLock lock(mu_);
      // Recorded before the reply is sent, so a client that has its answer is already counted by
      // Requests().
      heads_.push_back(head);
    }
    // Runs outside the lock, so a script may call Requests(). Scripts of concurrent connections
    // can run at the same time and must guard any state they share.
    const std::string reply = script_(head);
    // Without a marker, pause is npos and the first write sends the whole reply. With one, "ab" +
    // kPause + "cd" gives pause 2: "ab" goes out, then after the wait "cd", from offset 2 + 7.
    // Only the first marker counts.
    const size_t pause = reply.find(kPause);
    bool written = WriteAll(ssl, std::string_view(reply).substr(0, pause));
    if (written && pause != std::string::npos) {
      const auto until = std::chrono::steady_clock::now() + kPauseFor;
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      written = WriteAll(ssl, std::string_view(reply).substr(pause + kPause.size()));
    }
    // Sends the TLS close notice, by which a client can tell the proper end of a body without a
    // length from a cut connection. It is left out after a failed write, when the session is no
    // longer usable.
    if (written) SSL_shutdown(ssl);
  }
  // SSL_set_fd does not hand over the descriptor, so it is closed separately after this.
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace zelk::desktop::testing

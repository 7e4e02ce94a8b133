/*
 * Builds the GnuTLS sessions of QUIC connections and lets the owning connection judge the peer's
 * certificates. Credentials are made from an identity and hold the certificate, its key and the
 * verify callback; a session refers to them and carries a pointer to its connection's
 * ngtcp2_crypto_conn_ref. During the handshake GnuTLS runs the callback, which follows that
 * pointer to the TlsPeer and turns its answer into a GnuTLS code. The credentials, the ref and the
 * TlsPeer therefore have to stay alive as long as the session can still run.
 */
#include "platform/libp2p/quic/tls_session.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "platform/libp2p/tls/certificate.h"

namespace zelk::libp2p::quic {
namespace {

// TLS 1.3 only, without the middlebox compatibility mode that QUIC forbids.
constexpr const char* kPriorities =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
    "+AES-256-GCM:+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1";

std::unexpected<core::Error> GnutlsFail(std::string_view what, int rv) {
  return core::Fail(std::string(what) + ": " + gnutls_strerror(rv));
}

// GnuTLS calls this when the peer's certificates arrived, in either role.
int VerifyPeer(gnutls_session_t session) {
  // NewTlsSession stored this pointer. Since user_data is a void pointer cast back below, the
  // connection must store it as a TlsPeer*, not as a pointer to its own derived class.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  if (ref == nullptr || ref->user_data == nullptr) return GNUTLS_E_CERTIFICATE_ERROR;
  unsigned int count = 0;
  const gnutls_datum_t* list = gnutls_certificate_get_peers(session, &count);
  std::vector<core::ByteView> chain;
  // Without a list the chain stays empty and still goes to CheckPeerCertificates, which must
  // decide what an empty chain means. The views borrow GnuTLS's memory and hold only during the
  // callback.
  for (unsigned int i = 0; list != nullptr && i < count; ++i) {
    chain.emplace_back(list[i].data, list[i].size);
  }
  auto* peer = static_cast<TlsPeer*>(ref->user_data);
  return peer->CheckPeerCertificates(chain) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

}  // namespace

core::Result<std::shared_ptr<TlsCredentials>> TlsCredentials::New(const PrivateKey& identity) {
  ASSIGN_OR_RETURN(auto cert, tls::MakeCertificate(identity));
  // Owned before the allocation, so each early return below frees cred_ through the destructor.
  std::shared_ptr<TlsCredentials> out(new TlsCredentials());
  int rv = gnutls_certificate_allocate_credentials(&out->cred_);
  if (rv != 0) return GnutlsFail("tls credentials", rv);
  const gnutls_datum_t cert_datum{cert.der.data(), static_cast<unsigned int>(cert.der.size())};
  const gnutls_datum_t key_datum{cert.key_der.data(),
                                 static_cast<unsigned int>(cert.key_der.size())};
  rv = gnutls_certificate_set_x509_key_mem2(out->cred_, &cert_datum, &key_datum,
                                            GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
  std::fill(cert.key_der.begin(), cert.key_der.end(), 0);
  // Only negative values are errors here; GnuTLS documents non-negative ones as success.
  if (rv < 0) return GnutlsFail("tls credentials", rv);
  gnutls_certificate_set_verify_function(out->cred_, VerifyPeer);
  return out;
}

TlsCredentials::~TlsCredentials() {
  if (cred_ != nullptr) gnutls_certificate_free_credentials(cred_);
}

core::Result<gnutls_session_t> NewTlsSession(const TlsCredentials& credentials, bool server,
                                             ngtcp2_crypto_conn_ref* ref) {
  gnutls_session_t session = nullptr;
  int rv = gnutls_init(&session, server ? GNUTLS_SERVER : GNUTLS_CLIENT);
  if (rv != 0) return GnutlsFail("tls session", rv);
  // The session is a raw handle until it is returned, so every later failure goes through this
  // lambda to release it.
  auto fail = [&](int code) {
    gnutls_deinit(session);
    return GnutlsFail("tls session", code);
  };
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session);
  // The ngtcp2 helpers do not report a GnuTLS code, so a general one stands in to give the error a
  // text.
  if (rv != 0) return fail(GNUTLS_E_INTERNAL_ERROR);
  if ((rv = gnutls_priority_set_direct(session, kPriorities, nullptr)) != 0) return fail(rv);
  // GnuTLS keeps the pointer and takes no copy, so the credentials must outlive the session.
  if ((rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials.get())) != 0) {
    return fail(rv);
  }
  const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                            static_cast<unsigned int>(kAlpn.size())};
  // With the mandatory flag a peer that shares no protocol fails the handshake instead of going on
  // without ALPN.
  if ((rv = gnutls_alpn_set_protocols(session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) != 0) {
    return fail(rv);
  }
  // A TLS server gets no client certificate unless it asks; REQUIRE also fails a client that sends
  // none.
  if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_ptr(session, ref);
  return session;
}

bool NegotiatedLibp2pAlpn(gnutls_session_t session) {
  gnutls_datum_t chosen{};
  if (gnutls_alpn_get_selected_protocol(session, &chosen) != 0) return false;
  // The name is not NUL-terminated, so it is compared by its length.
  return std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) == kAlpn;
}

}  // namespace zelk::libp2p::quic

// The TLS 1.3 side of a QUIC connection on GnuTLS: the libp2p handshake with a fresh
// self-signed certificate of the identity (platform/libp2p/tls), ALPN "libp2p", no server
// name, certificates required in both directions and checked by the peer's TlsPeer.
#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <memory>
#include <span>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/libp2p/crypto/private_key.h"

namespace zelk::libp2p::quic {

inline constexpr std::string_view kAlpn = "libp2p";

// What a session asks of the connection it belongs to. The session's pointer
// (gnutls_session_get_ptr) is the connection's ngtcp2_crypto_conn_ref, whose user_data is
// the TlsPeer.
class TlsPeer {
 public:
  virtual ~TlsPeer() = default;
  // The peer's certificate chain as received; false refuses the handshake.
  virtual bool CheckPeerCertificates(std::span<const core::ByteView> chain) = 0;
};

// The certificate and key every session of one transport presents. Safe to share.
class TlsCredentials {
 public:
  // Errors: the certificate's ("tls certificate: %s"), and "tls credentials: %s" (GnuTLS).
  [[nodiscard]] static core::Result<std::shared_ptr<TlsCredentials>> New(
      const PrivateKey& identity);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
};

// A session in the given role, configured for QUIC by ngtcp2's GnuTLS back end, whose pointer
// is `ref` (borrowed; it must outlive the session). The caller deinits it. Errors:
// "tls session: %s" (GnuTLS).
[[nodiscard]] core::Result<gnutls_session_t> NewTlsSession(const TlsCredentials& credentials,
                                                           bool server,
                                                           ngtcp2_crypto_conn_ref* ref);

// True when the handshake chose ALPN "libp2p".
bool NegotiatedLibp2pAlpn(gnutls_session_t session);

}  // namespace zelk::libp2p::quic

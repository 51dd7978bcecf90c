#pragma once

#include <QString>

namespace orvel {

// Extra certificate authorities for development and staging hosts, which use
// an internal CA. Qt does not read SSL_CERT_FILE, so the launcher has its own
// variable. Certificates are added to the system's, never in their place.
namespace trust {

// Reads ORVEL_EXTRA_CA_CERTS; when set, adds the PEM certificates of that file
// to the default TLS configuration. Call before the first request. Returns
// the number of certificates added (0 when unset or unusable).
int addExtraCaCertificatesFromEnvironment();

// The same for a given PEM file.
int addExtraCaCertificatesFromFile(const QString &path);

} // namespace trust

} // namespace orvel

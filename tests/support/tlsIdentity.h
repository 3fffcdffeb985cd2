#pragma once

// Throwaway TLS identities for the tests' own HTTPS servers, and trusting
// them in the test process. Header only.

#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <optional>

namespace TestSupport {

struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// A throwaway self-signed certificate for the given subject alternative
// names (127.0.0.1 unless said), made with openssl into the sandbox.
inline std::optional<TlsIdentity> makeTlsIdentity(const QString& name,
                                                  const QString& altNames = QStringLiteral("IP:127.0.0.1"))
{
    const QString folder = Sandbox::root() + QStringLiteral("/certs");
    QDir().mkpath(folder);
    const QString keyPath = folder + '/' + name + ".key";
    const QString certPath = folder + '/' + name + ".pem";
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=" + name, "-addext",
                   "subjectAltName=" + altNames});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TlsIdentity identity{QSslCertificate(certFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Ec)};
    if (identity.certificate.isNull() || identity.key.isNull())
        return std::nullopt;
    return identity;
}

// Makes every client of this process that uses the default configuration
// trust the identity's certificate.
inline void trustTlsIdentity(const TlsIdentity& identity)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(identity.certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace TestSupport

#pragma once

// Runs loopback_server.py for one test executable: HTTP, HTTPS and a proxy on 127.0.0.1, with
// certificates made at start, peers that break the rules in chosen ways, and the record of every
// request it was sent.

#include "ChildProcess.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

/// The server's pattern body: byte i is i % 251.
inline QByteArray PatternBody(qsizetype size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        body[i] = static_cast<char>(i % 251);
    return body;
}

/// A fetched body as bytes; empty for none.
inline QByteArray ToBytes(const std::optional<std::vector<char>>& body)
{
    return body ? QByteArray(body->data(), static_cast<qsizetype>(body->size())) : QByteArray();
}

/// One request as the server saw it.
struct SeenRequest {
    QString listener; // "http", "https", "proxy", ...
    QString method;
    QString path;    // as on the request line: origin form, absolute form or host:port
    QString version; // "HTTP/1.1"
    QString alpn;    // protocol chosen in the TLS handshake; empty for plain HTTP
    QList<QPair<QString, QString>> headers;
};

class LoopbackServer {
public:
    LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // The server ends when its input closes, which ~ChildProcess does first.
    ~LoopbackServer() = default;

    /// Starts the server and waits until it listens; false with a reason in error() otherwise.
    bool Start()
    {
        if (!m_dir.isValid()) {
            m_error = "no temporary directory";
            return false;
        }
        if (!m_process.Start({QStringLiteral(QUILLON_PYTHON),
                              QStringLiteral(QUILLON_LOOPBACK_SERVER), m_dir.path()})) {
            m_error = "the server did not start";
            return false;
        }
        // Making the certificates takes a moment, more so on a busy machine.
        m_ports = QJsonDocument::fromJson(m_process.ReadLine(60000)).object();
        if (m_ports.isEmpty()) {
            m_error = "the server reported no ports";
            return false;
        }
        return true;
    }

    QString error() const { return m_error; }

    /// The port of one listener ("http", "https", "https_other_name", "https_rogue",
    /// "https_h2", "proxy", "tls_plaintext", "tls_noise", "tls_hangup", "https_noise", "ftp").
    int port(const QString& listener) const { return m_ports.value(listener).toInt(); }

    /// "scheme://127.0.0.1:port" for a listener, with the scheme it speaks.
    std::string origin(const QString& listener) const
    {
        QString scheme = QStringLiteral("http");
        if (listener.startsWith(u"https") || listener.startsWith(u"tls"))
            scheme = QStringLiteral("https");
        else if (listener == u"ftp")
            scheme = QStringLiteral("ftp");
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port(listener)).toStdString();
    }

    std::string url(const QString& listener, const std::string& path) const
    {
        return origin(listener) + path;
    }

    /// PEM file of the authority that signed the "https", "https_other_name" and "https_h2"
    /// certificates; "rogue-ca" for the rogue one.
    std::string authorityFile(const QString& name = QStringLiteral("test-ca")) const
    {
        return QFile::encodeName(m_dir.filePath(name + ".pem")).toStdString();
    }

    /// Makes the report service answer body for the report on resource.
    void setReport(const QString& resource, const QByteArray& body) const
    {
        QFile file(m_dir.filePath("reports/" + resource));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(body), body.size());
    }

    /// Makes the answer on resource go wrong as mode says ("cut-length", "stall", "gzip",
    /// "redirect URL", ...; see loopback_server.py); an empty mode answers normally.
    void setReportMode(const QString& resource, const QByteArray& mode) const
    {
        QFile file(m_dir.filePath("reports/" + resource + ".mode"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(mode), mode.size());
    }

    /// Holds back the answer on resource (a stalled one keeps stalling) until Release.
    void hold(const QString& resource) const
    {
        QFile file(m_dir.filePath("reports/" + resource + ".hold"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void release(const QString& resource) const
    {
        QFile::remove(m_dir.filePath("reports/" + resource + ".hold"));
    }

    /// The paths of the requests whose client left while their answer was stalled or silent,
    /// oldest first.
    QStringList closedConnections() const
    {
        QStringList paths;
        QFile log(m_dir.filePath("events.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return paths;
        while (!log.atEnd()) {
            const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
            if (entry["event"].toString() == u"closed")
                paths.append(entry["path"].toString());
        }
        return paths;
    }

    /// Every request since the last ClearRequests, oldest first.
    QList<SeenRequest> requests() const
    {
        QList<SeenRequest> seen;
        QFile log(m_dir.filePath("requests.jsonl"));
        if (!log.open(QIODevice::ReadOnly))
            return seen;
        while (!log.atEnd()) {
            const QJsonObject entry = QJsonDocument::fromJson(log.readLine()).object();
            SeenRequest request{entry["listener"].toString(), entry["method"].toString(),
                                entry["path"].toString(),     entry["version"].toString(),
                                entry["alpn"].toString(),     {}};
            for (const QJsonValue& header : entry["headers"].toArray())
                request.headers.append({header[0].toString(), header[1].toString()});
            seen.append(request);
        }
        return seen;
    }

    void clearRequests() const { QFile::remove(m_dir.filePath("requests.jsonl")); }

private:
    QTemporaryDir m_dir;
    ChildProcess m_process;
    QJsonObject m_ports;
    QString m_error;
};

} // namespace quillon::test

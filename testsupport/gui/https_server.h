// An https server of the GUI tests' own: 127.0.0.1 at a free port, one of the stored certificates
// (testsupport/gui/certs), stored replies from a handler, every request recorded. Runs in the test's
// event loop; no test reaches any other server.
#pragma once

#include <QSslCertificate>
#include <QTcpServer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zq::guitest {

struct HttpsRequest {
    std::string line;  // "GET /path HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    // The first value of a header (name without regard to case); empty when absent.
    std::string Header(const std::string& name) const;
    int Count(const std::string& name) const;
    std::string Path() const;  // the request target
};

struct HttpsReply {
    // kDrip: the body one byte every 2 s after the head, as a server that never quite stops.
    enum Mode { kWhole, kStallAfterHead, kCloseMidBody, kDrip };
    std::string head;  // status line and header lines, each ending "\r\n"; the blank line is added
    std::string body;
    Mode mode = kWhole;
    // A reply with Content-Length, Content-Type and "Connection: close"; `extra` are more header lines.
    static HttpsReply Make(int code, const std::string& reason, std::string body, const std::string& extra = "",
                           const std::string& type = "text/plain");
};

class HttpsServer : public QTcpServer {
public:
    // `certificate`: "localhost" (the test CA's, for 127.0.0.1), "other_host" (the test CA's, for another
    // name) or "untrusted" (self-signed).
    explicit HttpsServer(const std::string& certificate = "localhost");
    bool Start();  // listens on 127.0.0.1, a port the system picks
    quint16 Port() const { return serverPort(); }
    std::string Url(const std::string& path) const;  // "https://127.0.0.1:<port><path>"

    std::function<HttpsReply(const HttpsRequest&)> handler;
    std::vector<HttpsRequest> requests;

    // The test CA; TrustTestCa adds it to this process's default TLS settings (once).
    static QSslCertificate TestCa();
    static void TrustTestCa();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::string certificate_;
};

}  // namespace zq::guitest

// The GUI tests' https server: one TLS socket per connection, one request per connection.
#include "testsupport/gui/https_server.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace zq::guitest {
namespace {

// Answers https requests inside the test's own event loop. incomingConnection gives each
// connection an encrypted socket, whose readyRead handler gathers bytes until the blank line that
// ends a request head. Parse then turns them into an HttpsRequest, which is recorded and passed to
// the test's handler, and the reply's mode decides how the body goes out and whether the
// connection is closed. The handler is looked up only when a head is complete, so a test may set
// it after Start.
constexpr int kDripMs = 2000;  // between the bytes of a dripping reply

QByteArray ReadCertFile(const std::string& name) {
    QFile f(QString::fromStdString(std::string(ZQ_TEST_CERTS) + "/" + name));
    // The failure is recorded but the function goes on, and the caller gets an empty array.
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "no certificate file " << name;
    return f.readAll();
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char above 127 can be;
               // hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

HttpsRequest Parse(const std::string& text) {
    HttpsRequest r;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    // getline splits at the line feed only and leaves the carriage return of the "\r\n" behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.line = line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blank line ends the headers; a request body after it is not parsed.
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // "Host: a" leaves " a" here, which becomes "a". A value of blanks alone finds no position
        // and is erased whole.
        value.erase(0, value.find_first_not_of(' '));
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    return r;
}

}  // namespace

std::string HttpsRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return value;
    return "";
}

int HttpsRequest::Count(const std::string& name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }));
}

std::string HttpsRequest::Path() const {
    const size_t a = line.find(' '), b = line.rfind(' ');
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from 4 are taken: "/a".
    // With one space or none the answer is empty.
    return a == std::string::npos || b <= a ? "" : line.substr(a + 1, b - a - 1);
}

HttpsReply HttpsReply::Make(int code, const std::string& reason, std::string body, const std::string& extra,
                            const std::string& type) {
    HttpsReply r;
    // The length is taken before the body is moved away. Lines in extra must each end in "\r\n",
    // since the blank line is added straight after them.
    r.head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra;
    r.body = std::move(body);
    return r;
}

HttpsServer::HttpsServer(const std::string& certificate) : certificate_(certificate) {}

bool HttpsServer::Start() { return listen(QHostAddress::LocalHost, 0); }

// Needs a successful Start first: until the server listens, the port is 0.
std::string HttpsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(Port()) + path;
}

QSslCertificate HttpsServer::TestCa() { return QSslCertificate(ReadCertFile("ca.pem"), QSsl::Pem); }

void HttpsServer::TrustTestCa() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    const QSslCertificate ca = TestCa();
    if (conf.caCertificates().contains(ca)) return;
    conf.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(conf);
}

void HttpsServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(QSslCertificate(ReadCertFile(certificate_ + ".pem"), QSsl::Pem));
    socket->setPrivateKey(QSslKey(ReadCertFile(certificate_ + ".key"), QSsl::Rsa, QSsl::Pem));
    // The server asks the client for no certificate; the client's check of the server's
    // certificate is a separate matter.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // Shared by all readyRead calls of this connection, because a request head may arrive in
    // several pieces.
    auto buffer = std::make_shared<std::string>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        const QByteArray data = socket->readAll();
        // The buffer keeps its blank line once the head is complete, so later bytes are read and
        // dropped and the handler does not run twice.
        if (buffer->find("\r\n\r\n") != std::string::npos) return;  // one request per connection
        buffer->append(data.constData(), static_cast<size_t>(data.size()));
        if (buffer->find("\r\n\r\n") == std::string::npos) return;
        const HttpsRequest request = Parse(*buffer);
        // Recorded before the handler runs, so a handler that looks at requests finds the present
        // one last.
        requests.push_back(request);
        const HttpsReply reply = handler ? handler(request) : HttpsReply::Make(404, "Not Found", "");
        const std::string head = reply.head + "\r\n";
        socket->write(head.data(), static_cast<qint64>(head.size()));
        if (reply.mode == HttpsReply::kStallAfterHead) return;  // the socket stays open, silent
        if (reply.mode == HttpsReply::kDrip) {
            // As the socket's child, the timer is deleted with it when the client leaves early.
            auto* drip = new QTimer(socket);
            auto sent = std::make_shared<size_t>(0);
            connect(drip, &QTimer::timeout, socket, [socket, drip, sent, body = reply.body] {
                // The body "abc" goes out at about 2, 4 and 6 s, and the last tick also closes the
                // connection; an empty body closes it at the first.
                if (*sent < body.size()) socket->write(body.data() + (*sent)++, 1);
                if (*sent == body.size()) {
                    drip->stop();
                    socket->disconnectFromHost();
                }
            });
            drip->start(kDripMs);
            return;
        }
        // With a body of 10 bytes kCloseMidBody sends 5, while the head from Make still announces
        // 10.
        const size_t sent = reply.mode == HttpsReply::kCloseMidBody ? reply.body.size() / 2 : reply.body.size();
        socket->write(reply.body.data(), static_cast<qint64>(sent));
        socket->disconnectFromHost();  // after the written bytes have gone
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

}  // namespace zq::guitest

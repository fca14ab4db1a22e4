// The protein download: the identifier's validator and the dialog that fetches an entry over https and opens
// its first molecule as a new read-only document.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QValidator>
#include <string>

class QAuthenticator;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QVBoxLayout;

// A digit followed by up to three digits or letters, shown in upper case. A text of another form is refused
// whole (the field keeps what it held) and kept, so that the dialog can say why.
class CPDBIdValidator : public QValidator {
    Q_OBJECT
public:
    explicit CPDBIdValidator(QObject* parent);
    State validate(QString& text, int& pos) const override;
    // The last text refused, and how many were refused so far.
    const QString& LastRefused() const { return refused_; }
    int Refusals() const { return refusals_; }

private:
    mutable QString refused_;
    mutable int refusals_ = 0;
};

namespace Ui {
struct CPDBOpenDialogClass {
    QVBoxLayout* vboxLayout;
    QLabel* m_pStatus;
    QFrame* line;
    QHBoxLayout* hboxLayout;
    QLabel* label;
    QLineEdit* m_pIdEdit;
    QFrame* line_2;
    QHBoxLayout* horizontalLayout;
    QCheckBox* m_pCreatePlot;
    QDialogButtonBox* m_pButtonBox;
    void setupUi(QDialog* dialog);
};
}  // namespace Ui

class CPDBOpenDialog : public QDialog {
    Q_OBJECT
public:
    explicit CPDBOpenDialog(QWidget* parent);
    ~CPDBOpenDialog() override;

    // A reply body larger than this is refused (the largest entries in this text format are a few tens of MB).
    static constexpr qint64 kMaxReplyBytes = qint64(64) << 20;
    bool IsBusy() const { return busy_; }
    void reject() override;
    Ui::CPDBOpenDialogClass ui;

private slots:
    void OnOpen();
    void DownloadDone(bool error);

private:
    int StartRequest();
    bool ProcessReply();
    void SetStatus(const QString& text);
    void IdChanged(const QString& text);
    void ReplyData();
    void ReplyFinished();
    void Authenticate(QNetworkReply* reply, QAuthenticator* auth);
    void Redirected(const QUrl& target);
    bool SameOrigin(const QUrl& url) const;
    void Cancel();
    // The field refused a key or a paste: the status says why.
    void IdRefused();

    QNetworkAccessManager* http_ = nullptr;
    QPointer<QNetworkReply> pending_;
    QTimer* deadline_ = nullptr;  // the whole transfer's; the network layer's own timeout is for silence
    std::string url_, host_, reply_, identifier_;
    bool busy_ = false;
    // The template's user and password: given only in answer to a challenge from the template's own scheme,
    // host and port, never shown, never sent anywhere else.
    std::string user_, password_;
    QString origin_;  // host of the template: the one place credentials and redirects may go
    int port_ = 443;
    int challenges_ = 0;
    CPDBIdValidator* validator_ = nullptr;
    int refusalsSeen_ = 0;
    std::string error_;  // why the last request failed, as shown in the box
    bool cancelled_ = false, oversized_ = false, overdue_ = false;
    std::string refusedRedirect_;  // where a redirect away from the template's address would have gone
};

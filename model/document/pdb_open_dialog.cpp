// The protein download dialog: https only, to the preference's address; the reply read once into a new
// read-only document.
#include "model/document/pdb_open_dialog.h"

#include <QAuthenticator>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <sstream>

#include "core/base/base.h"
#include "core/base/prefs.h"
#include "core/molecule/molecule.h"
#include "model/document/quor_doc.h"
#include "model/host/model_host.h"
#include "model/host/msg_box.h"
#include "model/host/utilities.h"

namespace {

constexpr const char* kSource = "PDBOpenDialog";
// The lines the two messages carry: the failed request and the unknown identifier.
constexpr unsigned kRequestFailedLine = 104, kNotFoundLine = 145;
constexpr const char* kEnterText = "Enter PDB Identifier...";
constexpr uint64_t kShowEntryBit = kindHigh(2);  // set on every downloaded entry; no drawing reads it yet
constexpr uint32_t kLongestTimeout = 24 * 3600;  // s; larger preference values are taken as this
constexpr int kIdLength = 4;
constexpr int kShownStart = 60;  // characters of a reply's first line a message quotes

bool IsIdCharacter(QChar c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

QString Tr(const char* text) { return QCoreApplication::translate("CPDBOpenDialogClass", text); }

QSpacerItem* Spacer() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }

// "host" or "host:port" as the URL names it: the address a message shows.
std::string Address(const QUrl& url) {
    const std::string host = QStringToStdString(url.host());
    return url.port() < 0 ? host : host + ":" + std::to_string(url.port());
}

uint32_t Seconds(const CUInt32Pref& pref) { return std::min(pref.GetValue(), kLongestTimeout); }

QFrame* Line(QDialog* dialog, const char* name) {
    auto* line = new QFrame(dialog);
    line->setObjectName(name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

CPDBIdValidator::CPDBIdValidator(QObject* parent) : QValidator(parent) {}

QValidator::State CPDBIdValidator::validate(QString& text, int& pos) const {
    const QString upper = text.toUpper();
    bool form = upper.size() <= kIdLength && (upper.isEmpty() || (upper[0] >= '0' && upper[0] <= '9'));
    for (int i = 1; form && i < upper.size(); ++i) form = IsIdCharacter(upper[i]);
    if (!form) {
        refused_ = text;
        ++refusals_;
        return Invalid;
    }
    text = upper;
    pos = std::min(pos, static_cast<int>(text.size()));  // the field's cursor must stay inside the text
    return Acceptable;
}

void Ui::CPDBOpenDialogClass::setupUi(QDialog* dialog) {
    if (dialog->objectName().isEmpty()) dialog->setObjectName("CPDBOpenDialogClass");
    dialog->resize(384, 108);
    vboxLayout = new QVBoxLayout(dialog);
    vboxLayout->setObjectName("vboxLayout");
    vboxLayout->setSpacing(6);
    vboxLayout->setContentsMargins(11, 11, 11, 11);
    m_pStatus = new QLabel(dialog);
    m_pStatus->setObjectName("m_pStatus");
    m_pStatus->setAlignment(Qt::AlignCenter);
    // Room for the two lines of a refusal from the start: a message appearing must not move Open.
    m_pStatus->setMinimumHeight(2 * m_pStatus->fontMetrics().lineSpacing());
    vboxLayout->addWidget(m_pStatus);
    line = Line(dialog, "line");
    vboxLayout->addWidget(line);
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName("hboxLayout");
    hboxLayout->setSpacing(6);
    hboxLayout->addItem(Spacer());
    label = new QLabel(dialog);
    label->setObjectName("label");
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hboxLayout->addWidget(label);
    m_pIdEdit = new QLineEdit(dialog);
    m_pIdEdit->setObjectName("m_pIdEdit");
    m_pIdEdit->setMaximumWidth(60);
    m_pIdEdit->setMaxLength(kIdLength);
    hboxLayout->addWidget(m_pIdEdit);
    hboxLayout->addItem(Spacer());
    vboxLayout->addLayout(hboxLayout);
    line_2 = Line(dialog, "line_2");
    vboxLayout->addWidget(line_2);
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(6);
    m_pCreatePlot = new QCheckBox(dialog);
    m_pCreatePlot->setObjectName("m_pCreatePlot");
    m_pCreatePlot->setChecked(false);
    horizontalLayout->addWidget(m_pCreatePlot);
    horizontalLayout->addItem(Spacer());
    m_pButtonBox = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, dialog);
    m_pButtonBox->setObjectName("m_pButtonBox");
    horizontalLayout->addWidget(m_pButtonBox);
    vboxLayout->addLayout(horizontalLayout);

    dialog->setWindowTitle(Tr("Online PDB Open"));
    m_pStatus->setText(Tr("TextLabel"));
    label->setText(Tr("PDB Id:"));
    m_pCreatePlot->setText(Tr("Draw Ramachandran Plot"));
    QMetaObject::connectSlotsByName(dialog);
}

CPDBOpenDialog::CPDBOpenDialog(QWidget* parent) : QDialog(parent) {
    ui.setupUi(this);
    SetStatus(kEnterText);
    validator_ = new CPDBIdValidator(this);
    ui.m_pIdEdit->setValidator(validator_);
    connect(ui.m_pIdEdit, &QLineEdit::inputRejected, this, &CPDBOpenDialog::IdRefused);
    connect(ui.m_pIdEdit, &QLineEdit::textChanged, this, &CPDBOpenDialog::IdChanged);
    http_ = new QNetworkAccessManager(this);
    connect(http_, &QNetworkAccessManager::authenticationRequired, this, &CPDBOpenDialog::Authenticate);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] {
        if (!pending_) return;
        overdue_ = true;
        pending_->abort();
    });
    connect(ui.m_pButtonBox, &QDialogButtonBox::accepted, this, &CPDBOpenDialog::OnOpen);
    connect(ui.m_pButtonBox, &QDialogButtonBox::rejected, this, &CPDBOpenDialog::reject);
    busy_ = false;
}

CPDBOpenDialog::~CPDBOpenDialog() { Cancel(); }

void CPDBOpenDialog::reject() {
    // Every way of closing (Cancel, Escape, the window's close button) ends the download, silently.
    Cancel();
    QDialog::reject();
}

void CPDBOpenDialog::Cancel() {
    deadline_->stop();
    if (!pending_) return;
    cancelled_ = true;
    pending_->abort();
}

// Stays until the next refusal or request: the text typed after it may look complete when it is not what
// was meant ("PEP1" typed leaves "1").
void CPDBOpenDialog::IdRefused() {
    QString text;
    if (validator_->Refusals() != refusalsSeen_) {
        refusalsSeen_ = validator_->Refusals();
        QString refused = validator_->LastRefused();
        for (QChar& c : refused)
            if (!c.isPrint()) c = '?';
        text = Tr("\"%1\" is not taken.\nA PDB Id is a digit and 3 letters or digits.").arg(refused);
    } else {
        text = Tr("A PDB Id has at most %1 characters.").arg(kIdLength);
    }
    SetStatus(text);
}

// A whole identifier typed: a refusal said before no longer holds.
void CPDBOpenDialog::IdChanged(const QString& text) {
    if (!busy_ && text.size() == kIdLength) SetStatus(kEnterText);
}

void CPDBOpenDialog::SetStatus(const QString& text) {
    ui.m_pStatus->setText(text);
    ui.m_pStatus->repaint();
}

void CPDBOpenDialog::OnOpen() {
    if (busy_) return;
    busy_ = true;
    QPushButton* open = ui.m_pButtonBox->button(QDialogButtonBox::Open);
    open->setEnabled(false);
    identifier_ = QStringToStdString(ui.m_pIdEdit->text());
    if (identifier_.size() != size_t(kIdLength)) {
        // A short identifier names no entry: said here rather than sent and answered "not found".
        if (!identifier_.empty())
            SetStatus(Tr("\"%1\" is not taken.\nA PDB Id is a digit and 3 letters or digits.").arg(ui.m_pIdEdit->text()));
        busy_ = false;
        open->setEnabled(true);
        return;
    }
    SetStatus("Searching for: " + StdStringToQString(identifier_));
    StartRequest();
}

int CPDBOpenDialog::StartRequest() {
    url_ = miscPrefs.ProteinUrlTemplate.GetValue();
    Replace(url_, "%s", identifier_);
    reply_.clear();
    error_.clear();
    cancelled_ = oversized_ = overdue_ = false;
    refusedRedirect_.clear();
    challenges_ = 0;
    QUrl url(QString::fromUtf8(url_.c_str()));
    host_ = QStringToStdString(url.host());
    user_ = QStringToStdString(url.userName());
    password_ = QStringToStdString(url.password());
    origin_ = url.host();
    port_ = url.port(443);
    // The credentials wait for the server's challenge: not sent unasked, not in any message.
    url.setUserInfo(QString());
    if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 || host_.empty()) {
        error_ = "The protein structure address must be an https URL; nothing was sent. Set it in the preference "
                 "\"" + miscPrefs.ProteinUrlTemplate.GetKey() + "\".";
        DownloadDone(true);
        return 0;
    }
    url.setScheme("https");  // as Qt's network layer spells it
    QNetworkRequest request(url);
    request.setRawHeader("Connection", "Keep-Alive");
    request.setRawHeader("Accept", "text/*");
    request.setRawHeader("User-Agent", "Quorvel-Application");
    // Each redirect is judged (Redirected): only to the template's own scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(Seconds(miscPrefs.ProteinDownloadTimeout)) * 1000);  // 0: no limit
    pending_ = http_->get(request);
    if (const uint32_t total = Seconds(miscPrefs.ProteinDownloadDeadline))
        deadline_->start(static_cast<int>(total) * 1000);
    connect(pending_, &QNetworkReply::redirected, this, &CPDBOpenDialog::Redirected);
    connect(pending_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = pending_ ? pending_->header(QNetworkRequest::ContentLengthHeader) : QVariant();
        if (length.isValid() && length.toLongLong() > kMaxReplyBytes) {
            oversized_ = true;
            pending_->abort();
        }
    });
    connect(pending_, &QNetworkReply::readyRead, this, &CPDBOpenDialog::ReplyData);
    connect(pending_, &QNetworkReply::finished, this, &CPDBOpenDialog::ReplyFinished);
    return 0;
}

bool CPDBOpenDialog::SameOrigin(const QUrl& url) const {
    return url.scheme().compare("https", Qt::CaseInsensitive) == 0 &&
           url.host().compare(origin_, Qt::CaseInsensitive) == 0 && url.port(443) == port_;
}

void CPDBOpenDialog::Redirected(const QUrl& target) {
    if (!pending_) return;
    if (SameOrigin(target)) {
        emit pending_->redirectAllowed();
        return;
    }
    // Neither the credentials nor the request go anywhere but the address set; the reply is no entry.
    refusedRedirect_ = QStringToStdString(target.scheme()) + "://" + Address(target);
    pending_->abort();
}

void CPDBOpenDialog::Authenticate(QNetworkReply* reply, QAuthenticator* auth) {
    // One answer to the first challenge of the template's own address; a second means the credentials were
    // refused (the reply ends with 401).
    if (user_.empty() || !SameOrigin(reply->url()) || challenges_++ > 0) return;
    auth->setUser(StdStringToQString(user_));
    auth->setPassword(StdStringToQString(password_));
}

void CPDBOpenDialog::ReplyData() {
    if (!pending_ || oversized_ || !pending_->isOpen()) return;
    const QByteArray chunk = pending_->readAll();
    if (static_cast<qint64>(reply_.size()) + chunk.size() > kMaxReplyBytes) {
        oversized_ = true;
        reply_.clear();
        pending_->abort();
        return;
    }
    reply_.append(chunk.constData(), static_cast<size_t>(chunk.size()));
}

void CPDBOpenDialog::ReplyFinished() {
    QNetworkReply* reply = pending_;
    if (!reply) return;
    deadline_->stop();
    ReplyData();
    pending_ = nullptr;
    reply->deleteLater();
    if (cancelled_) {
        busy_ = false;
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    bool failed = true;
    if (oversized_) {
        error_ = Format("The entry from %s is larger than %lld MB; it was not read.", host_.c_str(),
                        static_cast<long long>(kMaxReplyBytes >> 20));
    } else if (overdue_) {
        error_ = Format("The server %s did not send the whole entry within %u s; the download was stopped.",
                        host_.c_str(), Seconds(miscPrefs.ProteinDownloadDeadline));
    } else if (!refusedRedirect_.empty()) {
        const std::string origin = Address(QUrl(QString::fromUtf8(url_.c_str())));
        error_ = Format("The server %s redirected the request to %s; only %s is asked, so it was not followed.",
                        origin.c_str(), refusedRedirect_.c_str(), origin.c_str());
    } else if (error == QNetworkReply::OperationCanceledError) {
        error_ = Format("The server %s did not answer within %u s.", host_.c_str(),
                        Seconds(miscPrefs.ProteinDownloadTimeout));
    } else if (status == 404) {
        reply_.clear();  // an unknown identifier: the not-found message
        failed = false;
    } else if (error != QNetworkReply::NoError && status >= 400) {
        const std::string reason = QStringToStdString(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        error_ = Format("The server %s answered %d %s.", host_.c_str(), status, reason.c_str());
    } else if (error != QNetworkReply::NoError) {
        // Qt's text names the address; it carries no credentials (they were never part of it).
        error_ = QStringToStdString(reply->errorString());
    } else {
        failed = false;
    }
    if (failed) reply_.clear();
    DownloadDone(failed);
}

void CPDBOpenDialog::DownloadDone(bool error) {
    if (error) {
        CMsgBox box;
        box.SetTitle("PDB http request");
        box.ShowMessage(kLevelError, error_, kSource, kRequestFailedLine, this);
        SetStatus(kEnterText);
    } else {
        SetStatus("Processing " + StdStringToQString(identifier_) + " Data...");
        if (ProcessReply()) accept();
    }
    ui.m_pButtonBox->button(QDialogButtonBox::Open)->setEnabled(true);
    busy_ = false;
}

bool CPDBOpenDialog::ProcessReply() {
    const size_t zero = reply_.find('\0');
    if (zero != std::string::npos) reply_.resize(zero);
    // A file came but is no entry of this format (a search page, another format): said as such, with how it
    // begins, not as an unknown identifier.
    if (!reply_.empty() && CompareNoCase(Left(reply_, 6), "HEADER") != 0) {
        std::string start = reply_.substr(0, std::min(reply_.find_first_of("\r\n"), size_t(kShownStart)));
        for (char& c : start)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
        CMsgBox box;
        box.ShowMessage(kLevelError,
                        "Server: " + host_ + "\nThe file sent for PDB Id " + identifier_ +
                            " does not begin with a HEADER line, so it is not read as a PDB entry. It begins: \"" +
                            start + "\"",
                        kSource, kNotFoundLine, this);
        reply_.clear();
        SetStatus(kEnterText);
        return false;
    }
    if (reply_.empty()) {
        CMsgBox box;
        box.ShowMessage(kLevelError, "Server: " + host_ + "\nPDB Id " + identifier_ + " not found.", kSource,
                        kNotFoundLine, this);
        SetStatus(kEnterText);
        return false;
    }
    // The entry is read once: its first molecule, with the count of molecules it holds.
    std::istringstream in(reply_);
    const std::string name = Format("M%04d", 0);
    auto molecule = std::make_unique<CMolecule>(name, name);
    CMsgBox msgs;
    const int count = molecule->GetFromPDB(in, 1, msgs);
    reply_.clear();
    if (msgs.GetSize() > 0) msgs.Show(this, false);
    msgs.Clear();
    if (count <= 0) return true;
    SetStatus(StdStringToQString(Format("Reading molecule %d of %d...", 1, count)));

    CModelHost& host = ModelHost();
    auto* doc = dynamic_cast<CQuorDoc*>(host.OpenMoleculeDocument(identifier_));
    if (!doc) return true;
    doc->SetReadOnly(true);
    molecule->SetState(kStateView | kindHigh(32));
    doc->AddMolecule(std::move(molecule));
    host.ActivateDocument(doc);
    doc->SetFocusIndex(0, true);
    if (host.DocumentCount() == 1) host.UpdateCommonScale();
    // Seen whole on its first show, as an opened document is, whatever zoom the earlier documents left.
    host.FitDocument(doc);
    doc->ClearShow(kShowHydrogenBonds);
    doc->SetShow(kShowEntryBit);
    if (ui.m_pCreatePlot->isChecked()) doc->CreateRamachandranPlot();
    return true;
}

#include "moc_pdb_open_dialog.cpp"  // the header's meta-object code, linked with this file

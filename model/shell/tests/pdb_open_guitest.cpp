// The protein download against the tests' own https server (127.0.0.1; no test reaches the network): the
// request, real entries into read-only documents, the fault replies, the safe forms, and the Ramachandran plot
// against RDKit's dihedrals. The identifier field alone: model/document/tests/pdb_open_dialog_guitest.cpp.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "core/base/prefs.h"
#include "core/charts/charts.h"
#include "core/molecule/tests/minimize_fixtures.h"
#include "model/document/pdb_open_dialog.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/chart_text_checks.h"
#include "model/shell/tests/drawn_bounds.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"
#include "testsupport/gui/https_server.h"
#include "testsupport/gui/image_compare.h"

namespace zq::guitest {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Entry(const std::string& id) { return ReadFile(std::string(ZQ_CORE_TEST_DATA) + "/pdb/" + id + ".pdb"); }

bool IsAtomLine(const std::string& line) { return line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0; }

// 1CRN as two models: its atoms, then the same atoms again moved 10 Å along x.
std::string TwoModelEntry() {
    std::istringstream in(Entry("1CRN"));
    std::string head, atoms, moved, line;
    while (std::getline(in, line)) {
        if (IsAtomLine(line)) {
            atoms += line + "\n";
            const double x = std::stod(line.substr(30, 8)) + 10.0;
            char field[16];
            std::snprintf(field, sizeof field, "%8.3f", x);
            moved += line.substr(0, 30) + field + line.substr(38) + "\n";
        } else if (atoms.empty() && line.rfind("END", 0) != 0) {
            head += line + "\n";
        }
    }
    return head + "MODEL        1\n" + atoms + "ENDMDL\nMODEL        2\n" + moved + "ENDMDL\nEND\n";
}

// Atoms of the entry's first model (all of them without MODEL records), counted from the text.
size_t FirstModelAtoms(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        if (line.rfind("ENDMDL", 0) == 0) break;
        if (IsAtomLine(line) && (line.size() < 17 || line[16] == ' ' || line[16] == 'A')) ++n;
    }
    return n;
}

// A message box as the user saw it: title, text and the earlier messages listed above it.
struct SeenBox {
    std::string title, text;
    std::vector<std::string> list;
};

// Answers every message box with its first button and keeps what it showed.
class BoxRecorder {
public:
    BoxRecorder()
        : answerer_(
              [this](CMessageBox* box) {
                  SeenBox seen{box->windowTitle().toStdString(), box->text().toStdString(), {}};
                  if (QListWidget* list = box->GetList())
                      for (int i = 0; i < list->count(); ++i) seen.list.push_back(list->item(i)->text().toStdString());
                  boxes.push_back(seen);
                  box->accept();
              },
              true) {}
    std::vector<SeenBox> boxes;

private:
    BoxAnswerer answerer_;
};

// A bound for failures only: the streamed 64 MB reply takes tens of seconds under ASan on a loaded machine.
constexpr int kWaitMs = 120000;

class PdbOpen : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MakeWindow();
        HttpsServer::TrustTestCa();
        server_ = std::make_unique<HttpsServer>();
        ASSERT_TRUE(server_->Start());
        server_->handler = [this](const HttpsRequest& r) { return Serve(r); };
        replies_["/download/1CRN.pdb"] = Text(Entry("1CRN"));
        replies_["/download/1UBQ.pdb"] = Text(Entry("1UBQ"));
        replies_["/download/2CRN.pdb"] = Text(TwoModelEntry());
        miscPrefs.ProteinUrlTemplate = server_->Url("/download/%s.pdb");
        // A bound for hangs only: a few exchanges under ASan on a loaded machine can be silent for seconds.
        miscPrefs.ProteinDownloadTimeout = 60;
    }
    void TearDown() override {
        while (GetSession()->size() > 0) GetSession()->DiscardActiveDocument();
        miscPrefs.ProteinUrlTemplate.Reset();
        miscPrefs.ProteinDownloadTimeout.Reset();
        miscPrefs.ProteinDownloadDeadline.Reset();
        ShellTest::TearDown();
    }
    static HttpsReply Text(const std::string& body) { return HttpsReply::Make(200, "OK", body); }
    HttpsReply Serve(const HttpsRequest& r) {
        const auto it = replies_.find(r.Path());
        if (it != replies_.end()) return it->second;
        return HttpsReply::Make(404, "Not Found", "<html><body>404 Not Found</body></html>", "", "text/html");
    }

    // A dialog shown over the main window with the identifier typed.
    std::unique_ptr<CPDBOpenDialog> Dialog(const QString& typed, bool plot = false) {
        auto dialog = std::make_unique<CPDBOpenDialog>(window_.get());
        dialog->show();
        QTest::keyClicks(dialog->ui.m_pIdEdit, typed);
        dialog->ui.m_pCreatePlot->setChecked(plot);
        return dialog;
    }
    static QPushButton* OpenButton(CPDBOpenDialog& d) { return d.ui.m_pButtonBox->button(QDialogButtonBox::Open); }
    // Presses Open and waits until the request has been handled (the dialog idle again or closed).
    static void Press(CPDBOpenDialog& d) {
        OpenButton(d)->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d.IsBusy(); }, kWaitMs));
    }
    // Types, opens and waits; the dialog's result and the boxes shown.
    struct Outcome {
        int result = -1;
        bool visible = false;
        std::string status;
        std::vector<SeenBox> boxes;
        std::vector<CMsg> shown;  // with their source files and lines
    };
    Outcome Open(const QString& typed, bool plot = false) {
        auto d = Dialog(typed, plot);
        BoxRecorder boxes;
        ShownMessages shown;
        Press(*d);
        return {d->result(), d->isVisible(), d->ui.m_pStatus->text().toStdString(), boxes.boxes, shown.shown()};
    }
    // What a failed download left, for a failure's message.
    static std::string Describe(const Outcome& o) {
        std::string text = "status \"" + o.status + "\"";
        for (const SeenBox& b : o.boxes) text += "; box \"" + b.title + "\": " + b.text;
        return text;
    }
    // The one message shown came from the dialog with this line.
    static void ExpectDialogLine(const Outcome& o, unsigned line) {
        ASSERT_EQ(o.shown.size(), 1u);
        EXPECT_EQ(o.shown[0].sourceFile, "PDBOpenDialog");
        EXPECT_EQ(o.shown[0].line, line);
        EXPECT_EQ(o.shown[0].level, kLevelError);
    }

    std::unique_ptr<HttpsServer> server_;
    std::map<std::string, HttpsReply> replies_;
};

TEST_F(PdbOpen, OpenWithAnEmptyFieldSendsNothing) {
    auto d = Dialog("");
    OpenButton(*d)->click();
    QTest::qWait(100);
    EXPECT_TRUE(server_->requests.empty());
    EXPECT_TRUE(OpenButton(*d)->isEnabled());
    EXPECT_FALSE(d->IsBusy());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->ui.m_pStatus->text(), "Enter PDB Identifier...");
}

TEST_F(PdbOpen, RealEntriesBecomeOneReadOnlyMolecule) {
    std::string lower = Entry("1CRN");
    for (size_t i = 0; i < 6; ++i) lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    replies_["/download/1CRL.pdb"] = Text(lower);
    struct Case {
        const char* id;
        std::string text;
        int models;
    };
    const Case kCases[] = {{"1CRN", Entry("1CRN"), 1}, {"1UBQ", Entry("1UBQ"), 1}, {"2CRN", TwoModelEntry(), 2},
                           {"1CRL", lower, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        const size_t before = server_->requests.size();
        const Outcome o = Open(c.id);
        EXPECT_EQ(o.result, QDialog::Accepted) << Describe(o);
        EXPECT_FALSE(o.visible);
        EXPECT_TRUE(o.boxes.empty()) << (o.boxes.empty() ? "" : o.boxes[0].text);
        EXPECT_EQ(o.status, "Reading molecule 1 of " + std::to_string(c.models) + "...");
        CQuorDoc* doc = GetSession()->GetActiveDocument();
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->GetName(), c.id);
        EXPECT_TRUE(doc->IsReadOnly());
        ASSERT_EQ(doc->NumberOfMolecules(), 1u);
        const CMolecule* m = doc->GetMolecule(0);
        EXPECT_EQ(m->GetName(), "M0000");
        EXPECT_EQ(m->GetState(), 0x2001000000u);
        EXPECT_EQ(doc->GetFocus(), m);
        EXPECT_EQ(m->NumberOfAtoms(), FirstModelAtoms(c.text));
        EXPECT_EQ(m->GetShow(0x0000000200000000), 0x0000000200000000u);
        EXPECT_EQ(m->GetShow(0x0002000000000000), 0u);
        EXPECT_FALSE(doc->HasRamachandranPlot());

        ASSERT_EQ(server_->requests.size(), before + 1);
        const HttpsRequest& r = server_->requests.back();
        EXPECT_EQ(r.line, std::string("GET /download/") + c.id + ".pdb HTTP/1.1");
        EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server_->Port()));
        EXPECT_EQ(r.Header("User-Agent"), "Quorvel-Application");
        EXPECT_EQ(r.Header("Accept"), "text/*");
        EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
        EXPECT_EQ(r.Count("Connection"), 1);
        EXPECT_EQ(r.Count("Authorization"), 0);
    }
    EXPECT_EQ(GetSession()->size(), 4);
}

TEST_F(PdbOpen, UnknownIdentifiersAndEntriesWithoutAtoms) {
    const Outcome unknown = Open("9zzz");
    ASSERT_EQ(unknown.boxes.size(), 1u);
    EXPECT_EQ(unknown.boxes[0].text, "Server: 127.0.0.1\nPDB Id 9ZZZ not found.");
    ExpectDialogLine(unknown, 145);
    EXPECT_TRUE(unknown.visible);
    EXPECT_EQ(unknown.status, "Enter PDB Identifier...");
    EXPECT_EQ(GetSession()->size(), 0);

    // No atoms: the reader's message, the dialog closes, no document and no plot, ticked or not.
    replies_["/download/1NOA.pdb"] = Text("HEADER    NOTHING HERE\nREMARK   1 NO ATOMS\nEND\n");
    for (bool plot : {false, true}) {
        const Outcome o = Open("1noa", plot);
        EXPECT_EQ(o.result, QDialog::Accepted);
        EXPECT_FALSE(o.visible);
        ASSERT_EQ(o.boxes.size(), 1u);
        EXPECT_EQ(o.boxes[0].text, "The PDB entry holds no atoms.");
        EXPECT_EQ(GetSession()->size(), 0);
    }

    // A bad line: its message is shown once, and the molecule still comes.
    std::string text = Entry("1CRN");
    const size_t at = text.find("\nATOM      5");
    ASSERT_NE(at, std::string::npos);
    text.replace(at + 31, 8, "  x.y.z ");
    replies_["/download/1BAD.pdb"] = Text(text);
    const Outcome bad = Open("1bad");
    EXPECT_EQ(bad.result, QDialog::Accepted);
    ASSERT_EQ(bad.boxes.size(), 1u);
    EXPECT_NE(bad.boxes[0].text.find("PDB line"), std::string::npos) << bad.boxes[0].text;
    EXPECT_TRUE(bad.boxes[0].list.empty());
    ASSERT_EQ(GetSession()->size(), 1);
    EXPECT_EQ(GetSession()->GetActiveDocument()->GetMolecule(0)->NumberOfAtoms(), FirstModelAtoms(text) - 1);
}

TEST_F(PdbOpen, FaultRepliesLeaveNoDocument) {
    HttpsReply stall = Text(Entry("1CRN"));
    stall.mode = HttpsReply::kStallAfterHead;
    HttpsReply cut = Text(Entry("1CRN"));
    cut.mode = HttpsReply::kCloseMidBody;
    HttpsReply huge = Text("HEADER    TOO LARGE\n");
    huge.head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(CPDBOpenDialog::kMaxReplyBytes + 1) + "\r\nConnection: close\r\n";
    huge.mode = HttpsReply::kCloseMidBody;
    replies_["/download/1ERR.pdb"] = HttpsReply::Make(500, "Internal Server Error", "boom");
    replies_["/download/1AUT.pdb"] = HttpsReply::Make(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"pdb\"\r\n");
    replies_["/download/1STL.pdb"] = stall;
    replies_["/download/1CUT.pdb"] = cut;
    replies_["/download/1GRB.pdb"] = Text("HEADER    \x01\x02 garbage\n\xff\xfe nothing of an entry\n");
    replies_["/download/1HTM.pdb"] = HttpsReply::Make(200, "OK", "<html><body>Search results</body></html>", "", "text/html");
    replies_["/download/1BIG.pdb"] = huge;
    // An entry without its HEADER line (its first record cut), and a start a terminal would act on.
    std::string headless = Entry("1CRN");
    headless.erase(0, headless.find('\n') + 1);
    replies_["/download/1NOH.pdb"] = Text(headless);
    replies_["/download/1CTL.pdb"] = Text(std::string("\x01\x1b[31mred\xc3\xa9\r\nATOM"));
    const std::string headlessSaid = "PDB Id 1NOH does not begin with a HEADER line, so it is not read as a PDB "
                                     "entry. It begins: \"" + headless.substr(0, 60) + "\"";
    // Past the limit without announcing a length: counted as it arrives.
    HttpsReply endless;
    endless.head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    endless.body = "HEADER    " + std::string(CPDBOpenDialog::kMaxReplyBytes, 'A');
    replies_["/download/1END.pdb"] = endless;
    replies_["/download/1RDR.pdb"] = HttpsReply::Make(302, "Found", "", "Location: http://127.0.0.1:" +
                                                                            std::to_string(server_->Port()) + "/download/1CRN.pdb\r\n");
    struct Case {
        const char* id;
        const char* title;  // of the one box shown; null: not the request box
        const char* text;   // a part of its text
        bool open;          // the dialog still open
        const char* status;
    };
    const Case kCases[] = {
        {"1ERR", "PDB http request", "answered 500 Internal Server Error", true, "Enter PDB Identifier..."},
        {"1AUT", "PDB http request", "answered 401 Unauthorized", true, "Enter PDB Identifier..."},
        {"1STL", "PDB http request", "did not answer within 1 s", true, "Enter PDB Identifier..."},
        {"1CUT", "PDB http request", "closed", true, "Enter PDB Identifier..."},
        {"1GRB", nullptr, "The PDB entry holds no atoms.", false, "Processing 1GRB Data..."},
        // A file that came but is no entry says so, and how it begins (before: "PDB Id 1HTM not found.").
        {"1HTM", nullptr,
         "Server: 127.0.0.1\nThe file sent for PDB Id 1HTM does not begin with a HEADER line, so it is not read as a "
         "PDB entry. It begins: \"<html><body>Search results</body></html>\"",
         true, "Enter PDB Identifier..."},
        {"1NOH", nullptr, headlessSaid.c_str(), true, "Enter PDB Identifier..."},
        {"1CTL", nullptr, "It begins: \"??[31mred??\"", true, "Enter PDB Identifier..."},
        {"1BIG", "PDB http request", "is larger than 64 MB", true, "Enter PDB Identifier..."},
        {"1END", "PDB http request", "is larger than 64 MB", true, "Enter PDB Identifier..."},
        {"1RDR", "PDB http request", "redirected the request to http://127.0.0.1:", true, "Enter PDB Identifier..."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.id);
        // The stalled reply meets a 1 s limit; the server encrypts the whole 64 MB before it sends a byte: no
        // time limit for that one.
        const std::string id = c.id;
        miscPrefs.ProteinDownloadTimeout = id == "1STL" ? 1 : id == "1END" ? 0 : 60;
        const Outcome o = Open(c.id);
        ASSERT_EQ(o.boxes.size(), 1u);
        if (c.title) {
            EXPECT_EQ(o.boxes[0].title, c.title);
            ExpectDialogLine(o, 104);
        } else {
            EXPECT_NE(o.boxes[0].title, "PDB http request");
        }
        if (std::string(c.id) == "1HTM") ExpectDialogLine(o, 145);
        EXPECT_NE(o.boxes[0].text.find(c.text), std::string::npos) << o.boxes[0].text;
        EXPECT_EQ(o.visible, c.open);
        if (!c.open) {
            EXPECT_EQ(o.result, QDialog::Accepted);
        }
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(GetSession()->size(), 0);
    }
    // The redirect was not followed.
    EXPECT_EQ(std::count_if(server_->requests.begin(), server_->requests.end(),
                            [](const HttpsRequest& r) { return r.Path() == "/download/1CRN.pdb"; }),
              0);
}

TEST_F(PdbOpen, CancelDuringADownloadShowsNothing) {
    HttpsReply stall = Text(Entry("1CRN"));
    stall.mode = HttpsReply::kStallAfterHead;
    replies_["/download/1STL.pdb"] = stall;
    miscPrefs.ProteinDownloadTimeout = 60;
    // The Cancel button, and Escape (which rejects the dialog without the button box).
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        const size_t before = server_->requests.size();
        auto d = Dialog("1stl");
        BoxRecorder boxes;
        OpenButton(*d)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_->requests.size() == before + 1; }, kWaitMs));
        EXPECT_TRUE(d->IsBusy());
        if (escape) QTest::keyClick(d.get(), Qt::Key_Escape);
        else d->ui.m_pButtonBox->button(QDialogButtonBox::Cancel)->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->IsBusy(); }, kWaitMs));
        QTest::qWait(100);
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_FALSE(d->isVisible());
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(GetSession()->size(), 0);
    }
}

TEST_F(PdbOpen, OnlyHttpsToATrustedServerOfTheRightName) {
    // A plain http template reaches no server.
    miscPrefs.ProteinUrlTemplate = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/download/%s.pdb";
    Outcome o = Open("1crn");
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].title, "PDB http request");
    EXPECT_NE(o.boxes[0].text.find("must be an https URL"), std::string::npos);
    EXPECT_NE(o.boxes[0].text.find("ProteinUrlTemplate"), std::string::npos);
    EXPECT_TRUE(o.visible);
    EXPECT_TRUE(server_->requests.empty());

    // Certificates the client must refuse: self-signed, and the test CA's for another host name.
    for (const char* cert : {"untrusted", "other_host"}) {
        SCOPED_TRACE(cert);
        HttpsServer other(cert);
        ASSERT_TRUE(other.Start());
        other.handler = [](const HttpsRequest&) { return Text(Entry("1CRN")); };
        miscPrefs.ProteinUrlTemplate = other.Url("/download/%s.pdb");
        o = Open("1crn");
        ASSERT_EQ(o.boxes.size(), 1u);
        EXPECT_EQ(o.boxes[0].title, "PDB http request");
        EXPECT_TRUE(o.visible);
        EXPECT_TRUE(other.requests.empty());
        EXPECT_EQ(GetSession()->size(), 0);
    }
}

TEST_F(PdbOpen, CredentialsAnswerTheChallengeOnlyAndAreNeverShown) {
    // "pdbreader:s3cret" in Base64.
    const std::string kAuthorization = "Basic cGRicmVhZGVyOnMzY3JldA==";
    server_->handler = [&](const HttpsRequest& r) {
        if (r.Path() == "/private/1ERR.pdb") return HttpsReply::Make(500, "Internal Server Error", "boom");
        if (r.Header("Authorization") != kAuthorization)
            return HttpsReply::Make(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"pdb\"\r\n");
        return Text(Entry("1CRN"));
    };
    miscPrefs.ProteinUrlTemplate = "https://pdbreader:s3cret@127.0.0.1:" + std::to_string(server_->Port()) + "/private/%s.pdb";
    const Outcome o = Open("1crn");
    EXPECT_EQ(o.result, QDialog::Accepted);
    EXPECT_TRUE(o.boxes.empty());
    ASSERT_EQ(server_->requests.size(), 2u);
    EXPECT_EQ(server_->requests[0].Count("Authorization"), 0);  // nothing before the challenge
    EXPECT_EQ(server_->requests[1].Header("Authorization"), kAuthorization);
    EXPECT_EQ(server_->requests[1].Header("Host"), "127.0.0.1:" + std::to_string(server_->Port()));
    EXPECT_EQ(GetSession()->size(), 1);

    // A server error's box names neither the user nor the password; nor does the status.
    auto d = Dialog("1err");
    BoxRecorder boxes;
    Press(*d);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    for (const std::string& shown : {boxes.boxes[0].text, boxes.boxes[0].title, d->ui.m_pStatus->text().toStdString()}) {
        EXPECT_EQ(shown.find("pdbreader"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    }
}

// The credentials of the address set go to that scheme, host and port alone: a redirect there is followed
// and answered, a redirect to another address (a second server that asks for credentials) is refused with a
// message naming both, and that server receives nothing.
TEST_F(PdbOpen, RedirectsAndCredentialsStayWithTheAddressSet) {
    const std::string kAuthorization = "Basic cGRicmVhZGVyOnMzY3JldA==";  // pdbreader:s3cret
    HttpsServer second;
    ASSERT_TRUE(second.Start());
    second.handler = [](const HttpsRequest&) {
        return HttpsReply::Make(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"pdb\"\r\n");
    };
    const std::string first = "127.0.0.1:" + std::to_string(server_->Port());
    server_->handler = [&](const HttpsRequest& r) {
        if (r.Path() == "/private/1OTH.pdb")
            return HttpsReply::Make(302, "Found", "", "Location: " + second.Url("/download/1CRN.pdb") + "\r\n");
        if (r.Path() == "/private/1SAM.pdb") return HttpsReply::Make(302, "Found", "", "Location: /private/1CRN.pdb\r\n");
        if (r.Header("Authorization") != kAuthorization)
            return HttpsReply::Make(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"pdb\"\r\n");
        return Text(Entry("1CRN"));
    };
    miscPrefs.ProteinUrlTemplate = "https://pdbreader:s3cret@" + first + "/private/%s.pdb";

    const Outcome other = Open("1oth");
    ASSERT_EQ(other.boxes.size(), 1u);
    EXPECT_EQ(other.boxes[0].text, "The server " + first + " redirected the request to " + second.Url("") + "; only " +
                                       first + " is asked, so it was not followed.");
    ExpectDialogLine(other, 104);
    EXPECT_TRUE(other.visible);
    EXPECT_TRUE(second.requests.empty());
    EXPECT_EQ(GetSession()->size(), 0);

    const size_t before = server_->requests.size();
    const Outcome same = Open("1sam");
    EXPECT_EQ(same.result, QDialog::Accepted);
    EXPECT_TRUE(same.boxes.empty());
    ASSERT_EQ(server_->requests.size(), before + 3);  // the redirect, the challenge, the answered request
    EXPECT_EQ(server_->requests[before].Count("Authorization"), 0);
    EXPECT_EQ(server_->requests[before + 2].Path(), "/private/1CRN.pdb");
    EXPECT_EQ(server_->requests[before + 2].Header("Authorization"), kAuthorization);
    EXPECT_TRUE(second.requests.empty());
    EXPECT_EQ(GetSession()->size(), 1);
}

// A server that sends a byte every 2 s is never silent long enough for the network layer's timeout; the
// whole download's deadline stops it with a message.
TEST_F(PdbOpen, AReplyThatDripsStopsAtTheDeadline) {
    HttpsReply drip = Text(Entry("1CRN"));
    drip.mode = HttpsReply::kDrip;
    replies_["/download/1DRP.pdb"] = drip;
    miscPrefs.ProteinDownloadTimeout = 10;
    miscPrefs.ProteinDownloadDeadline = 3;
    const Outcome o = Open("1drp");
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_EQ(o.boxes[0].title, "PDB http request");
    EXPECT_EQ(o.boxes[0].text, "The server 127.0.0.1 did not send the whole entry within 3 s; the download was stopped.");
    ExpectDialogLine(o, 104);
    EXPECT_TRUE(o.visible);
    EXPECT_EQ(o.status, "Enter PDB Identifier...");
    EXPECT_EQ(GetSession()->size(), 0);
}

// File > Download run as a person runs it: the modal dialog typed into and opened from a timer, every message
// box answered. Its loop always ends: a dialog still up after the bound is closed and the test fails there.
struct DownloadCommandRun {
    bool seen = false, timedOut = false;
    std::string status;
    std::vector<SeenBox> boxes;
};
DownloadCommandRun RunDownloadCommand(CMainWindow* window, const QString& id) {
    DownloadCommandRun run;
    BoxRecorder boxes;
    QPointer<CPDBOpenDialog> driven;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* d = qobject_cast<CPDBOpenDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        run.status = d->ui.m_pStatus->text().toStdString();
        if (d == driven) return;
        driven = d;
        run.seen = true;
        d->ui.m_pIdEdit->setText(id);
        d->ui.m_pButtonBox->button(QDialogButtonBox::Open)->click();
    });
    driver.start(20);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [&] {
        run.timedOut = true;
        if (driven) driven->reject();
        else if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    bound.start(kWaitMs);
    window->PDBOpenTriggered();
    run.boxes = boxes.boxes;
    return run;
}

// After water zoomed in (one atom would fill the view), a protein downloaded through File > Download is fitted
// on its first show as an opened document is: inside the view and filling it, the shared zoom left as it was.
TEST_F(PdbOpen, ADownloadedProteinIsFittedOnItsFirstShow) {
    ASSERT_TRUE(ShowWindow());
    window_->NewTriggered();
    CQuorDoc* water = GetSession()->GetActiveDocument();
    ASSERT_NE(water, nullptr);
    zq::test::AddTiltedWater(*water->GetFocus());
    CGLWorkspace* ws = window_->GetWorkspace();
    ws->setFixedSize(640, 400);
    GetSession()->FitDocument(water);
    water->SetFocusState(kStateView, 0);
    ASSERT_TRUE(ws->SetGlobalScale(6));

    const DownloadCommandRun run = RunDownloadCommand(window_.get(), "1UBQ");
    ASSERT_TRUE(run.seen);
    ASSERT_FALSE(run.timedOut) << run.status;
    ASSERT_TRUE(run.boxes.empty()) << run.boxes[0].title << ": " << run.boxes[0].text;
    CQuorDoc* doc = GetSession()->GetActiveDocument();
    ASSERT_TRUE(doc && doc != water);
    EXPECT_EQ(doc->GetName(), "1UBQ");
    EXPECT_EQ(ws->GetGlobalScale(), 6);

    doc->UpdateAllViews(false);
    QTest::qWait(50);
    const QRectF view(0, 0, ws->width(), ws->height());
    const QRectF drawn = DrawnAtomBounds(ws, *doc->GetFocus());
    EXPECT_TRUE(view.contains(drawn)) << drawn.x() << " " << drawn.y() << " " << drawn.width() << " " << drawn.height();
    EXPECT_GT(DrawnShare(ws, drawn), 0.5);
    constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's edges vary a little
    EXPECT_TRUE(matchesReferenceImage(ws->grabFramebuffer(),
                                      std::string(ZQ_SHELL_TEST_DATA) + "/images/download_1ubq_after_water.png",
                                      kFrameTolerance));
}

TEST_F(PdbOpen, TheFileCommandRunsTheDialog) {
    bool seen = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<CPDBOpenDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            d->reject();
        }
    });
    timer.start(20);
    window_->PDBOpenTriggered();
    EXPECT_TRUE(seen);
}

// The Ramachandran plot.

struct ResidueAngles {
    double phi, psi;
};

std::vector<ResidueAngles> Backbone(const std::string& id) {
    std::vector<ResidueAngles> out;
    std::istringstream in(ReadFile(std::string(ZQ_CORE_TEST_DATA) + "/pdb/" + id + "_backbone.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string word, chain, name, phi, psi;
        int number = 0;
        w >> word >> chain >> number >> name >> phi >> psi;
        out.push_back({std::stod(phi), std::stod(psi)});
    }
    return out;
}

// The HELIX and SHEET records of the entry: 1 helix, 2 sheet, per residue number of chain A.
std::map<int, int> SecondaryStructure(const std::string& id) {
    std::map<int, int> out;
    std::istringstream in(Entry(id));
    std::string line;
    while (std::getline(in, line)) {
        const bool helix = line.rfind("HELIX ", 0) == 0, sheet = line.rfind("SHEET ", 0) == 0;
        if (!helix && !sheet) continue;
        const int from = std::stoi(line.substr(helix ? 21 : 22, 4)), to = std::stoi(line.substr(33, 4));
        for (int k = from; k <= to; ++k) out[k] = helix ? 1 : 2;
    }
    return out;
}

double AngleGap(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

TEST_F(PdbOpen, RamachandranPlotOfRealProteinsEqualsRdkitsDihedrals) {
    for (const char* id : {"1UBQ", "1CRN"}) {
        SCOPED_TRACE(id);
        const Outcome o = Open(id, true);
        ASSERT_EQ(o.result, QDialog::Accepted) << Describe(o);
        CQuorDoc* doc = GetSession()->GetActiveDocument();
        CPlot* plot = doc->FindRamachandranPlot();
        ASSERT_NE(plot, nullptr);
        doc->RefreshPlot(plot);
        const CPlotCurve* curve = plot->GetCurve(std::string("PEP_PSI"));
        ASSERT_NE(curve, nullptr);
        const std::vector<ResidueAngles> ref = Backbone(id);
        const std::map<int, int> secondary = SecondaryStructure(id);
        ASSERT_EQ(plot->GetData().GetSize(), ref.size());
        ASSERT_EQ(curve->GetData().GetSize(), ref.size());
        ASSERT_EQ(curve->GetMarkerData().GetSize(), ref.size());
        // Waters are residues too, without angles: 76 and 46 amino acids.
        EXPECT_EQ(std::count_if(ref.begin(), ref.end(), [](const ResidueAngles& r) { return !std::isnan(r.phi) || !std::isnan(r.psi); }),
                  std::string(id) == "1UBQ" ? 76 : 46);
        EXPECT_TRUE(std::isnan(plot->GetData().GetValue(size_t(0))));
        EXPECT_TRUE(std::isnan(curve->GetData().GetValue(ref.size() - 1)));
        constexpr double kDegrees = 0.001;  // both sides compute in double precision from the same coordinates
        for (size_t k = 0; k < ref.size(); ++k) {
            SCOPED_TRACE(k + 1);
            const double phi = plot->GetData().GetValue(k), psi = curve->GetData().GetValue(k);
            EXPECT_EQ(std::isnan(phi), std::isnan(ref[k].phi));
            EXPECT_EQ(std::isnan(psi), std::isnan(ref[k].psi));
            if (!std::isnan(ref[k].phi)) {
                EXPECT_LT(AngleGap(phi, ref[k].phi), kDegrees) << phi << " " << ref[k].phi;
            }
            if (!std::isnan(ref[k].psi)) {
                EXPECT_LT(AngleGap(psi, ref[k].psi), kDegrees) << psi << " " << ref[k].psi;
            }
            const auto it = secondary.find(static_cast<int>(k) + 1);  // both entries number residues from 1
            EXPECT_EQ(curve->GetMarkerData().GetValue(k), it == secondary.end() ? 0 : it->second);
        }
    }
}

TEST_F(PdbOpen, RamachandranPlotSettingsLabelsAndToggling) {
    CQuorDoc* doc = GetSession()->NewDocument();
    // A plot with "PEP_PHI" but no "PEP_PSI" curve comes first and is passed over; labels Plot1 and Curve1 are taken.
    CPlot* decoy = doc->GetCharts().AddPlot("Plot1", "OTHER");
    decoy->GetData().SetName("PEP_PHI");
    doc->GetCharts().AddCurve(decoy, "Curve1", "PEP_OTHER");
    EXPECT_EQ(doc->FindRamachandranPlot(), nullptr);
    EXPECT_FALSE(doc->HasRamachandranPlot());
    doc->RemoveRamachandranPlot();  // nothing to remove
    EXPECT_EQ(doc->GetCharts().NumberOfPlots(), 1u);

    doc->CreateRamachandranPlot();
    CPlot* plot = doc->FindRamachandranPlot();
    ASSERT_NE(plot, nullptr);
    EXPECT_NE(plot, decoy);
    EXPECT_EQ(plot->GetLabel(), "Plot2");
    EXPECT_EQ(plot->GetName(), "PHIPSIPLOT");
    ASSERT_EQ(plot->NumberOfCurves(), 1u);
    const CPlotCurve* curve = plot->GetCurve(size_t(0));
    EXPECT_EQ(curve->GetLabel(), "Curve2");
    EXPECT_EQ(curve->GetData().GetName(), "PEP_PSI");
    EXPECT_EQ(curve->GetMarkerData().GetName(), "PEP_SEC_STRUCT");
    EXPECT_EQ(curve->GetFit(), 0);
    EXPECT_EQ(curve->GetMarkerScale(), 0.3);
    EXPECT_EQ(curve->GetMapType(), 3);
    EXPECT_EQ(curve->GetShowFocus(), 0);
    EXPECT_EQ(curve->GetTitle(), "\xCF\x88");
    EXPECT_EQ(plot->GetAxis().GetTitle(), "\xCF\x86");
    for (const CPlotAxis* axis : {static_cast<const CPlotAxis*>(curve), static_cast<const CPlotAxis*>(&plot->GetAxis())}) {
        EXPECT_EQ(axis->GetLabelCount(), 3);
        EXPECT_EQ(axis->GetDecimals(), 3);
        EXPECT_EQ(axis->GetLowerEnd(), -180.0);
        EXPECT_EQ(axis->GetUpperEnd(), 180.0);
        EXPECT_EQ(axis->GetTickSize(), 0.125);
    }
    // The settings survive the stored charts text.
    CCharts stored;
    CMsgStack msgs;
    ASSERT_TRUE(stored.GetFromText(doc->GetCharts().PutToText(), msgs));
    EXPECT_EQ(stored.GetPlot(1)->GetCurve(size_t(0))->GetMarkerScale(), 0.3);
    EXPECT_EQ(stored.GetPlot(1)->GetCurve(size_t(0))->GetMapType(), 3);

    // The menu's toggle twice: removed, made again, removed; the three rules stay.
    doc->DeletePlot(decoy);
    window_->RamachandranPlotTriggered();
    EXPECT_FALSE(doc->HasRamachandranPlot());
    window_->RamachandranPlotTriggered();
    EXPECT_TRUE(doc->HasRamachandranPlot());
    window_->RamachandranPlotTriggered();
    EXPECT_FALSE(doc->HasRamachandranPlot());
    EXPECT_EQ(doc->GetCharts().NumberOfPlots(), 0u);
    const CCellArchive& rules = doc->GetSheet().GetCellArchive();
    EXPECT_EQ(rules.NumberOfRules(), 3u);
    EXPECT_EQ(rules.GetRule("PEP_PHI"), "=@phi");
    EXPECT_EQ(rules.GetRule("PEP_PSI"), "=@psi");
    EXPECT_EQ(rules.GetRule("PEP_SEC_STRUCT"), "=@sec");
}

// Ubiquitin downloaded with its plot, in the window's own workspace and in a small one: the plot beside the
// protein and inside the view, both axis titles shown, every number a number and none over another text or
// an atom.
TEST_F(PdbOpen, UbiquitinsPlotStandsBesideItAndCanBeRead) {
    ASSERT_TRUE(ShowWindow());
    for (const QSize size : {QSize(), QSize(400, 300)}) {
        SCOPED_TRACE(size.width());
        const Outcome o = Open("1UBQ", true);
        ASSERT_EQ(o.result, QDialog::Accepted) << Describe(o);
        window_->ShowStartPageOrWorkspace();
        CGLWorkspace* ws = window_->GetWorkspace();
        if (size.isValid()) ws->setFixedSize(size);
        CQuorDoc* doc = GetSession()->GetActiveDocument();
        ASSERT_TRUE(doc->HasRamachandranPlot());
        doc->UpdateAllViews(false);
        ws->update();
        QTest::qWait(50);
        const QImage frame = ws->grabFramebuffer();
        const std::vector<CMolecule*> protein = doc->DrawnMolecules();
        ASSERT_EQ(protein.size(), 1u);
        EXPECT_TRUE(ChartTextReadable(ws, protein));
        std::vector<std::string> titles, numbers;
        for (const CTextBox& t : ChartTextOfRole(ws, kTextTitle)) titles.push_back(t.text);
        for (const CTextBox& t : ChartTextOfRole(ws, kTextTick)) numbers.push_back(t.text);
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{"\xCF\x86", "\xCF\x88"}));  // phi, psi
        EXPECT_EQ(numbers, (std::vector<std::string>{"-180", "0", "180", "-180", "0", "180"}));  // psi, then phi

        // The plot's box (its markers reach past it a little) holds no atom of the protein.
        const CPlot* plot = doc->FindRamachandranPlot();
        ASSERT_TRUE(plot->IsPlaced());
        const double L = plot->GetAxis().GetLength(), H = plot->GetHeight();
        const QPointF a = ChartCheckPlotPixel(ws, *plot, 0, 0), b = ChartCheckPlotPixel(ws, *plot, L, H);
        const QRectF box = QRectF(a, b).normalized();
        EXPECT_TRUE(QRectF(0, 0, ws->width(), ws->height()).contains(box));
        for (const QPointF& atom : ChartCheckAtomPixels(ws, protein))
            ASSERT_FALSE(box.contains(atom)) << atom.x() << " " << atom.y();

        const std::string picture = size.isValid() ? "ramachandran_1ubq.png" : "ramachandran_1ubq_window.png";
        constexpr ImageTolerance kFrameTolerance{48, 0.01};  // llvmpipe's line and text edges vary a little
        EXPECT_TRUE(matchesReferenceImage(frame, std::string(ZQ_SHELL_TEST_DATA) + "/images/" + picture, kFrameTolerance));
    }
}

}  // namespace
}  // namespace zq::guitest

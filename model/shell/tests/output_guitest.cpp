// The output window under Xvfb: the kinds and texts it shows (water's kept texts after the auto analysis),
// find against grep's counts, printing to PDF read back with pdftotext, and the places and geometry the
// document keeps for it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/base/prefs.h"
#include "model/analysis/output_window.h"
#include "model/document/quor_doc.h"
#include "model/shell/tests/shell_fixture.h"
#include "model/workspace/gl_workspace.h"

namespace zq::guitest {
namespace {

const char kNoOutput[] = "No output available. (Use Monitor to track running jobs.)";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string WaterFile(const std::string& entry) { return std::string(ZQ_TEST_DATA) + "/output/water/" + entry; }

// Water's kept texts as the analysis left them in its folder.
void LoadWaterTexts(CMolecule* m) {
    for (const char* entry : {"output", "output2", "archive", "proparc", "csddata", "joblog"})
        if (std::filesystem::exists(WaterFile(entry))) m->SetOutputToStorage(entry, ReadFile(WaterFile(entry)));
}

// A text long enough to scroll: water's output as `jobs` numbered jobs.
std::string LongOutput(int jobs, const char* tag) {
    const std::string one = ReadFile(WaterFile("output"));
    std::string text;
    for (int i = 0; i < jobs; ++i) text += std::string(tag) + " job " + std::to_string(i) + "\n" + one;
    return text;
}

// tools/make_big_output.py: water's texts repeated as numbered jobs up to `megabytes`; its exit code.
int MakeBigOutput(double megabytes, const QString& path) {
    return QProcess::execute("python3", {ZQ_SOURCE_DIR "/tools/make_big_output.py", QString::number(megabytes), path});
}

// Answers the next modal dialog of type T from a timer: `act` may set it up, then it is accepted or rejected.
template <class T>
class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<void(T*)> act = nullptr, bool accept = true) {
        connect(&timer_, &QTimer::timeout, this, [this, act, accept] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer_.stop();
            ++shown;
            if (act) act(dialog);
            if (accept) dialog->accept();
            else dialog->reject();
        });
        timer_.start(20);
    }
    int shown = 0;

private:
    QTimer timer_;
};

void SetOptions(CFindInOutputDialog* d, bool caseSensitive, bool wholeWords, bool backwards) {
    d->m_pCaseSensitiveCheck->setChecked(caseSensitive);
    d->m_pWholeWordsCheck->setChecked(wholeWords);
    d->m_pBackwardsCheck->setChecked(backwards);
}

// The PDF's lines as pdftotext reads them with the layout kept, blank lines at the end left out.
// Its blanks are pdftotext's guess from the glyph positions, so runs of blanks count as one; the page number
// that the text view prints at the foot of each page is left out.
QStringList PdfLines(const QString& pdf) {
    QProcess p;
    p.start("pdftotext", {"-layout", pdf, "-"});
    EXPECT_TRUE(p.waitForFinished(60000)) << "pdftotext (poppler-utils, tools/install_deps.sh)";
    QStringList lines;
    int page = 1;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
        const QString simple = line.simplified();
        if (simple == QString::number(page)) ++page;
        else lines << simple;
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

class OutputTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        w_ = MakeWindow();
        miscPrefs.TestMode = 1;  // after the window has read the stored preferences
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_));
    }
    void TearDown() override {
        miscPrefs.TestMode = 0;
        miscPrefs.CheckedDocumentsOnly = 0;
        ShellTest::TearDown();
    }
    CQuorDoc* NewDoc() {
        w_->NewTriggered();
        return static_cast<CQuorDoc*>(GetActiveDocument());
    }
    // Two documents, the second active in a view state; the first's open output window hidden by the
    // workspace, since only checked documents are shown and the first is not checked.
    std::pair<CQuorDoc*, CQuorDoc*> HideFirstOfTwo() {
        CQuorDoc* a = NewDoc();
        a->ShowOutputWindow();
        CQuorDoc* b = NewDoc();
        a->SetChecked(false);
        miscPrefs.CheckedDocumentsOnly = 1;
        a->SetFocusState(0);
        b->SetFocusState(0);
        w_->GetWorkspace()->Refresh();
        return {a, b};
    }
    static COutputView* View(CQuorDoc* d) { return dynamic_cast<COutputView*>(d->GetOutputState().GetView()); }
    static COutputTextEdit* Text(CQuorDoc* d) { return View(d)->GetTextView(); }
    static COutputWindow* Window(CQuorDoc* d) { return qobject_cast<COutputWindow*>(View(d)->window()); }
    static QScrollBar* Bar(CQuorDoc* d) { return Text(d)->verticalScrollBar(); }
    // The window closed as the user closes it; its deletion is processed at once.
    static void UserClose(CQuorDoc* d) {
        Window(d)->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Scrolls as the scroll bar's arrows and page areas do; the place reached.
    static int Scroll(CQuorDoc* d, int pages) {
        for (int i = 0; i < pages; ++i) Bar(d)->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return Bar(d)->sliderPosition();
    }
    static QStringList Kinds(CQuorDoc* d) {
        QStringList kinds;
        for (int i = 0; i < View(d)->GetKindBox()->count(); ++i) kinds << View(d)->GetKindBox()->itemText(i);
        return kinds;
    }
    static void Shot(QWidget* widget, const char* name) {
        if (!qEnvironmentVariableIsEmpty("ZQ_SHOT_DIR"))
            widget->grab().save(qEnvironmentVariable("ZQ_SHOT_DIR") + "/" + name + ".png");
    }
    CMainWindow* w_ = nullptr;
};

TEST_F(OutputTest, KindsFollowTestModeAndTheKeptIndexIsAPositionInTheList) {
    CQuorDoc* doc = NewDoc();
    doc->ShowOutputWindow();
    ASSERT_TRUE(doc->IsOutputWindowOpen());
    EXPECT_EQ(Kinds(doc), QStringList({"Output", "Verbose Output", "Archive", "Property Archive", "CSD Reference",
                                       "Job Log", "List Output"}));
    View(doc)->SetCurrentKind(2);
    w_->OutputTriggered();  // the Output action closes the open window
    EXPECT_FALSE(doc->IsOutputWindowOpen());
    EXPECT_EQ(doc->GetOutputState().GetKindIndex(), 2);

    miscPrefs.TestMode = 0;
    w_->OutputTriggered();
    ASSERT_TRUE(doc->IsOutputWindowOpen());
    EXPECT_EQ(Kinds(doc), QStringList({"Output", "Verbose Output", "CSD Reference", "Job Log", "List Output"}));
    EXPECT_EQ(View(doc)->GetKindBox()->currentText(), "CSD Reference");
    EXPECT_EQ(Text(doc)->toPlainText(), "");

    // An index past the shorter list leaves no entry chosen: the "Output" stream, without the message.
    w_->OutputTriggered();
    miscPrefs.TestMode = 1;
    w_->OutputTriggered();
    View(doc)->GetKindBox()->setCurrentText("Job Log");
    w_->OutputTriggered();
    EXPECT_EQ(doc->GetOutputState().GetKindIndex(), 5);
    miscPrefs.TestMode = 0;
    w_->OutputTriggered();
    EXPECT_EQ(View(doc)->GetCurrentKind(), -1);
    EXPECT_EQ(Text(doc)->toPlainText(), "");
    doc->GetFocus()->SetOutputToStorage("Output", "mechanics text\n");
    doc->UpdateOutputWindow();
    EXPECT_EQ(Text(doc)->toPlainText(), "mechanics text\n");
}

TEST_F(OutputTest, WaterTextsAsTheAnalysisLeftThemAndAMoleculeWithoutOutput) {
    CQuorDoc* doc = NewDoc();
    doc->SetName("Water");
    doc->GetFocus()->SetName("water");
    LoadWaterTexts(doc->GetFocus());
    doc->ShowOutputWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window(doc)));
    EXPECT_EQ(Window(doc)->windowTitle(), "Water:water");
    // The kinds the analysis left no text for show the message (the two outputs) or nothing.
    struct Case {
        const char* kind;
        const char* entry;
        const char* missing;
    };
    for (const Case& c : {Case{"Output", "output", kNoOutput}, Case{"Verbose Output", "output2", kNoOutput},
                          Case{"Archive", "archive", ""}, Case{"Property Archive", "proparc", ""},
                          Case{"CSD Reference", "csddata", ""}, Case{"Job Log", "joblog", ""}}) {
        View(doc)->GetKindBox()->setCurrentText(c.kind);
        const bool kept = std::filesystem::exists(WaterFile(c.entry));
        const std::string expected = kept ? ReadFile(WaterFile(c.entry)) : c.missing;
        EXPECT_TRUE(Text(doc)->toPlainText().toUtf8().toStdString() == expected) << c.kind;  // byte for byte
    }
    for (const char* entry : {"output", "archive", "proparc"})
        EXPECT_TRUE(std::filesystem::exists(WaterFile(entry))) << entry << ": tools/make_water_output.sh";
    View(doc)->GetKindBox()->setCurrentText("Output");
    EXPECT_TRUE(QFontInfo(Text(doc)->font()).fixedPitch()) << QFontInfo(Text(doc)->font()).family().toStdString();
    Shot(Window(doc), "output_water");

    // A new molecule without results: the message for the two outputs, an empty view for the rest.
    doc->AddNewMolecule();
    EXPECT_EQ(Window(doc)->windowTitle(), "Water");
    for (const char* kind : {"Output", "Verbose Output", "Job Log", "Archive", "List Output"}) {
        View(doc)->GetKindBox()->setCurrentText(kind);
        const bool message = QString(kind).endsWith("Output") && QString(kind) != "List Output";
        EXPECT_EQ(Text(doc)->toPlainText(), message ? kNoOutput : "") << kind;
    }
    View(doc)->GetKindBox()->setCurrentText("Output");
    Shot(Window(doc), "output_none");
}

// Successive finds from the top (the bottom backwards) until the search comes back to its first match, against
// grep's count on the same text: grep -o (-i without Case Sensitive); for Whole Words Only grep -w on the text
// with each "_" made a blank, since the view's rule takes "_" as a word break.
TEST_F(OutputTest, FindCountsEqualGrepsAndTheSearchWraps) {
    const QString file = TestHome() + "/find_output.txt";
    ASSERT_EQ(MakeBigOutput(0.25, file), 0);
    const QString blanks = TestHome() + "/find_output_blanks.txt";
    {
        std::string text = ReadFile(file.toStdString());
        std::replace(text.begin(), text.end(), '_', ' ');
        std::ofstream(blanks.toStdString(), std::ios::binary) << text;
    }
    CQuorDoc* doc = NewDoc();
    doc->GetFocus()->SetOutputToStorage("Output", ReadFile(file.toStdString()));
    doc->ShowOutputWindow();
    COutputTextEdit* text = Text(doc);
    int cases = 0;
    for (const char* needle : {"ENERGY", "energy", "FREQ", "PROP"})
        for (const bool caseSensitive : {false, true})
            for (const bool wholeWords : {false, true}) {
                QStringList args = {"-o", needle, wholeWords ? blanks : file};
                if (!caseSensitive) args.prepend("-i");
                if (wholeWords) args.prepend("-w");
                QProcess grep;
                grep.start("grep", args);
                ASSERT_TRUE(grep.waitForFinished(60000));
                const int expected = grep.readAllStandardOutput().count('\n');
                for (const bool backwards : {false, true}) {
                    SCOPED_TRACE(args.join(' ').toStdString() + (backwards ? " backwards" : " forwards"));
                    QTextCursor start = text->textCursor();
                    start.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
                    text->setTextCursor(start);
                    ModalAnswerer<CFindInOutputDialog> answer([&](CFindInOutputDialog* d) {
                        d->SetFindText(needle);
                        SetOptions(d, caseSensitive, wholeWords, backwards);
                    });
                    text->Find();
                    ASSERT_EQ(answer.shown, 1);
                    int found = 0;
                    const int first = text->textCursor().selectionStart();
                    if (text->textCursor().hasSelection()) {
                        for (found = 1; found <= expected + 1; ++found) {
                            text->SearchText();
                            if (text->textCursor().selectionStart() == first) break;
                        }
                        EXPECT_EQ(text->textCursor().selectedText().compare(
                                      needle, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive),
                                  0);
                    }
                    EXPECT_EQ(found, expected);
                    EXPECT_EQ(text->IsFound(), expected > 0);
                    ++cases;
                }
            }
    EXPECT_EQ(cases, 32);
}

TEST_F(OutputTest, FindKeysFindNextAndTheDialogsKeptOptions) {
    CQuorDoc* doc = NewDoc();
    doc->GetFocus()->SetOutputToStorage("Output", "alpha beta\nBETA gamma\nbeta_delta\n");
    doc->ShowOutputWindow();
    COutputTextEdit* text = Text(doc);

    // Nothing selected, nothing searched: Find Next does nothing.
    text->FindNext();
    EXPECT_FALSE(text->textCursor().hasSelection());

    // A selection is searched for before the dialog was ever opened, forward, in any case, inside words;
    // Shift+F3 is Find Next.
    QTextCursor c = text->textCursor();
    c.setPosition(6);
    c.setPosition(10, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    const std::vector<int> starts = {11, 22, 6};  // "BETA", "beta_", then round to the first again
    for (int start : starts) {
        QTest::keyClick(text, Qt::Key_F3, Qt::ShiftModifier);
        EXPECT_EQ(text->textCursor().selectionStart(), start);
    }
    EXPECT_EQ(text->GetFindDialog(), nullptr);
    EXPECT_TRUE(text->CanFindNext());

    // Ctrl+Shift+F is not Find; Ctrl+F is, its field holding the selection.
    {
        ModalAnswerer<CFindInOutputDialog> none(nullptr, false);
        QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(none.shown, 0);
    }
    QString field;
    {
        ModalAnswerer<CFindInOutputDialog> answer([&](CFindInOutputDialog* d) {
            field = d->GetFindText();
            EXPECT_EQ(d->windowTitle(), "Find in Output");
            EXPECT_EQ(d->m_pButtonBox->button(QDialogButtonBox::Ok)->text(), "Find");
            d->SetFindText("BETA");
            SetOptions(d, true, true, false);
        });
        QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(answer.shown, 1);
    }
    EXPECT_EQ(field, "beta");
    EXPECT_EQ(text->textCursor().selectionStart(), 11);  // the one whole, upper-case word
    // The dialog comes back with the options of last time.
    bool kept = false;
    {
        ModalAnswerer<CFindInOutputDialog> answer([&](CFindInOutputDialog* d) {
            kept = d->IsCaseSensitive() && d->IsWholeWords() && !d->IsBackwards();
        }, false);
        text->Find();
    }
    EXPECT_TRUE(kept);

    // The cursor after the only match and nothing selected: the search fails and nothing changes.
    c = text->textCursor();
    c.setPosition(20);
    text->setTextCursor(c);
    text->SearchText();
    EXPECT_FALSE(text->textCursor().hasSelection());
    EXPECT_EQ(text->textCursor().position(), 20);
    EXPECT_TRUE(text->IsFound());
    // With the match selected a search wraps to it again; a text that is nowhere clears the found flag.
    c.setPosition(11);
    c.setPosition(15, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    text->SearchText();
    EXPECT_EQ(text->textCursor().selectionStart(), 11);
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    text->FindNext();  // "alpha", whole and in this case, once
    EXPECT_TRUE(text->IsFound());
    c.setPosition(0);
    c.setPosition(2, QTextCursor::KeepAnchor);  // "al" is no whole word anywhere
    text->setTextCursor(c);
    text->FindNext();
    EXPECT_FALSE(text->IsFound());
    EXPECT_FALSE(text->CanFindNext());
}

// The form's widgets and layouts carry their form names, as style sheets and accessibility tools find them.
TEST(FindInOutputDialog, FormChildrenCarryTheirNames) {
    CFindInOutputDialog d(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    EXPECT_EQ(d.objectName(), "FindInOutputClass");
    const struct {
        const char* name;
        const char* type;
    } children[] = {{"vboxLayout", "QVBoxLayout"},      {"hboxLayout", "QHBoxLayout"},
                    {"m_pEditLabel", "QLabel"},         {"m_pEdit", "QLineEdit"},
                    {"hboxLayout1", "QHBoxLayout"},     {"m_pCaseSensitiveCheck", "QCheckBox"},
                    {"m_pWholeWordsCheck", "QCheckBox"}, {"m_pBackwardsCheck", "QCheckBox"},
                    {"m_pButtonBox", "QDialogButtonBox"}};
    for (const auto& c : children) {
        SCOPED_TRACE(c.name);
        const auto found = d.findChildren<QObject*>(c.name);
        ASSERT_EQ(found.size(), 1);
        EXPECT_STREQ(found[0]->metaObject()->className(), c.type);
    }
    EXPECT_EQ(d.layout(), d.findChild<QLayout*>("vboxLayout"));
    EXPECT_EQ(d.m_pButtonBox, d.findChild<QDialogButtonBox*>("m_pButtonBox"));
}

TEST_F(OutputTest, PrintsTheSelectionAloneAndKeepsThePrintRange) {
    CQuorDoc* doc = NewDoc();
    LoadWaterTexts(doc->GetFocus());
    doc->ShowOutputWindow();
    COutputTextEdit* text = Text(doc);
    QPrinter* printer = w_->GetPrinter();
    ASSERT_NE(printer, nullptr);
    const QString folder = TestHome() + "/print";
    QDir().mkpath(folder);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(folder + "/selection.pdf");
    printer->setPrintRange(QPrinter::PageRange);

    // Ten lines of the mechanics output, from the start of one line to the end of the tenth.
    QTextCursor c(text->document()->findBlockByNumber(3));
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 9);
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    text->setTextCursor(c);
    QStringList expected;
    for (int i = 3; i < 13; ++i) expected << text->document()->findBlockByNumber(i).text().simplified();
    {
        ModalAnswerer<QPrintDialog> answer;
        QTest::keyClick(text, Qt::Key_P, Qt::ControlModifier);
        EXPECT_EQ(answer.shown, 1);
    }
    EXPECT_EQ(printer->printRange(), QPrinter::PageRange);
    EXPECT_EQ(PdfLines(folder + "/selection.pdf").join('\n').toStdString(), expected.join('\n').toStdString());

    // The main window's Print with the output window active prints the text, not the workspace.
    text->moveCursor(QTextCursor::Start);
    Window(doc)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window(doc)));
    printer->setOutputFileName(folder + "/whole.pdf");
    printer->setPrintRange(QPrinter::AllPages);
    {
        ModalAnswerer<QPrintDialog> answer;
        w_->PrintTriggered();
        EXPECT_EQ(answer.shown, 1);
    }
    const QStringList whole = PdfLines(folder + "/whole.pdf");
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(whole.first(), text->document()->firstBlock().text().simplified());
}

// A 20 MB output loads whole and comes back where it was left.
TEST_F(OutputTest, TwentyMegabyteOutputLoadsWholeAndKeepsItsPlace) {
    const QString file = TestHome() + "/output20.txt";
    ASSERT_EQ(MakeBigOutput(20, file), 0);
    const std::string text = ReadFile(file.toStdString());
    ASSERT_GT(text.size(), 20u * 1000 * 1000);
    CQuorDoc* doc = NewDoc();
    doc->GetFocus()->SetOutputToStorage("Output", text);
    doc->ShowOutputWindow();
    EXPECT_EQ(Text(doc)->document()->blockCount(), std::count(text.begin(), text.end(), '\n') + 1);
    Bar(doc)->triggerAction(QAbstractSlider::SliderToMaximum);
    const int place = Bar(doc)->sliderPosition();
    EXPECT_GT(place, 0);
    w_->OutputTriggered();
    w_->OutputTriggered();
    EXPECT_EQ(Bar(doc)->sliderPosition(), place);
    EXPECT_EQ(Text(doc)->document()->lastBlock().previous().text().toStdString(),
              text.substr(text.rfind('\n', text.size() - 2) + 1, text.size() - 2 - text.rfind('\n', text.size() - 2)));
}

TEST(OutputTextView, PrintWithoutAMainWindowDoesNothing) {
    ASSERT_EQ(GetMainWindow(), nullptr);
    COutputTextEdit text;
    text.SetOutputText("one line\n", 0);
    text.selectAll();
    ModalAnswerer<QPrintDialog> answer(nullptr, false);
    text.Print();
    EXPECT_EQ(answer.shown, 0);
}

TEST_F(OutputTest, ScrollPlacesPerMoleculeAndKindAndTheSharedListPlace) {
    CQuorDoc* doc = NewDoc();
    CMolecule* a = doc->GetFocus();
    a->SetOutputToStorage("Output", LongOutput(30, "A"));
    a->SetOutputToStorage("Archive", LongOutput(20, "A archive"));
    doc->AddNewMolecule();
    CMolecule* b = doc->GetFocus();
    b->SetOutputToStorage("Output", LongOutput(30, "B"));
    doc->SetFocusMolecule(a, true);
    doc->ShowOutputWindow();
    COutputState& state = doc->GetOutputState();

    int placeA = Scroll(doc, 3);
    ASSERT_GT(placeA, 0);
    EXPECT_EQ(state.GetScrollPosition("Output"), placeA);
    EXPECT_EQ(state.GetScrollPosition("oUtPuT"), placeA);  // keys in any case reach one map
    EXPECT_EQ(state.GetScrollPosition("Output2"), 0);
    View(doc)->GetKindBox()->setCurrentText("Archive");
    const int placeArchive = Scroll(doc, 1);
    EXPECT_EQ(state.GetScrollPosition("ARCHIVE"), placeArchive);
    View(doc)->GetKindBox()->setCurrentText("Output");
    EXPECT_EQ(Bar(doc)->sliderPosition(), placeA);

    doc->SetFocusMolecule(b, true);
    EXPECT_EQ(Bar(doc)->sliderPosition(), 0);
    const int placeB = Scroll(doc, 5);
    EXPECT_NE(placeB, placeA);
    doc->SetFocusMolecule(a, true);
    EXPECT_EQ(Bar(doc)->sliderPosition(), placeA);

    // An unchanged text reloads nothing: the place and the selection stay where the user left them. (The
    // slider's move is a scroll action too: it is stored.)
    Bar(doc)->setSliderPosition(placeA + 7);
    placeA += 7;
    EXPECT_EQ(state.GetScrollPosition("Output"), placeA);
    Text(doc)->selectAll();
    doc->UpdateOutputWindow();
    EXPECT_EQ(Bar(doc)->sliderPosition(), placeA);
    EXPECT_TRUE(View(doc)->HasSelection());
    EXPECT_FALSE(View(doc)->CanPaste());

    // Closed and reopened, the window puts the text back where it was scrolled to.
    w_->OutputTriggered();
    w_->OutputTriggered();
    EXPECT_EQ(Bar(doc)->sliderPosition(), placeA);

    // "List Output" keeps one place for the document; a reload with another molecule's text goes to that
    // molecule's "Output" place, the reopened window to the shared one.
    View(doc)->GetKindBox()->setCurrentText("List Output");
    const int listPlace = Scroll(doc, 2);
    EXPECT_EQ(state.GetOutputSetting("output"), listPlace);
    EXPECT_EQ(state.GetScrollPosition("Output"), placeA);
    doc->SetFocusMolecule(b, true);
    EXPECT_EQ(Bar(doc)->sliderPosition(), placeB);
    w_->OutputTriggered();
    w_->OutputTriggered();
    EXPECT_EQ(Bar(doc)->sliderPosition(), listPlace);

    // A deleted molecule leaves no place behind: a molecule made later at its address starts at the top.
    EXPECT_EQ(state.CountPositions(b), 1);
    EXPECT_EQ(state.CountPositions(a), 2);
    ASSERT_TRUE(doc->DeleteMolecule(b));
    EXPECT_EQ(state.CountPositions(b), 0);
    EXPECT_EQ(state.CountPositions(a), 2);
    EXPECT_EQ(state.GetScrollPosition("Bogus"), 0);
    state.SetScrollPosition("Bogus", 5);
    EXPECT_EQ(state.CountPositions(a), 2);
}

TEST_F(OutputTest, HiddenByTheWorkspaceComesBackClosedByTheUserStaysClosed) {
    const auto [a, b] = HideFirstOfTwo();
    CGLWorkspace* workspace = w_->GetWorkspace();
    EXPECT_FALSE(a->IsOutputWindowOpen());
    EXPECT_TRUE(a->GetOutputState().GetReopen());
    SetActiveDocument(a);
    workspace->Refresh();
    ASSERT_TRUE(a->IsOutputWindowOpen());

    UserClose(a);
    EXPECT_FALSE(a->IsOutputWindowOpen());
    EXPECT_FALSE(a->GetOutputState().GetReopen());
    for (CQuorDoc* d : {b, a, b, a}) {
        SetActiveDocument(d);
        workspace->Refresh();
        EXPECT_FALSE(a->IsOutputWindowOpen());
    }
    // Closing a window that is not open leaves the reopen mark: a hidden window still comes back.
    a->ShowOutputWindow();
    a->HideOutputWindow();
    a->CloseOutputWindow(false);
    EXPECT_TRUE(a->GetOutputState().GetReopen());
    a->RestoreOutputWindow();
    EXPECT_TRUE(a->IsOutputWindowOpen());
    // Opening while open makes no second window.
    COutputWindow* window = Window(a);
    a->ShowOutputWindow();
    EXPECT_EQ(Window(a), window);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w_->findChildren<COutputWindow*>().size(), 1);
}

// Only a view state of the active document brings hidden output windows back: a document that becomes
// active in the build state leaves its hidden window hidden until it is viewed again.
TEST_F(OutputTest, TheActiveDocumentsWindowComesBackOnlyInAViewState) {
    const auto [a, b] = HideFirstOfTwo();
    CGLWorkspace* workspace = w_->GetWorkspace();
    ASSERT_FALSE(a->IsOutputWindowOpen());
    ASSERT_TRUE(a->GetOutputState().GetReopen());

    for (uint32_t state : {uint32_t(kStateBuild), uint32_t(kStateDelete), uint32_t(kStateMinimize)}) {
        SCOPED_TRACE(state);
        a->SetFocusState(state, 0);
        SetActiveDocument(a);
        workspace->Refresh();
        EXPECT_FALSE(a->IsOutputWindowOpen());
        EXPECT_TRUE(a->GetOutputState().GetReopen());
        SetActiveDocument(b);
    }
    a->SetFocusState(kStateView, 0);
    SetActiveDocument(a);
    workspace->Refresh();
    EXPECT_TRUE(a->IsOutputWindowOpen());
    // Open windows are left alone outside a view state too: the build state does not close it.
    a->SetFocusState(kStateBuild, 0);
    workspace->Refresh();
    EXPECT_TRUE(a->IsOutputWindowOpen());
}

TEST_F(OutputTest, GeometryKeptOnEveryLeavingAndNoPlaceAfterMaximised) {
    CQuorDoc* doc = NewDoc();
    doc->ShowOutputWindow();
    Window(doc)->move(120, 90);
    Window(doc)->resize(500, 300);
    w_->OutputTriggered();
    EXPECT_EQ(doc->GetOutputState().GetWindowPosition(), QPoint(120, 90));
    EXPECT_EQ(doc->GetOutputState().GetWindowSize(), QSize(500, 300));
    doc->ShowOutputWindow();
    EXPECT_EQ(Window(doc)->pos(), QPoint(120, 90));
    EXPECT_EQ(Window(doc)->size(), QSize(500, 300));

    // Maximised or minimised: no place or size kept, the state alone comes back.
    for (const Qt::WindowState s : {Qt::WindowMaximized, Qt::WindowMinimized}) {
        Window(doc)->setWindowState(s);
        UserClose(doc);
        EXPECT_TRUE(doc->GetOutputState().GetWindowPosition().isNull()) << s;
        EXPECT_EQ(doc->GetOutputState().GetWindowSize(), QSize(0, 0)) << s;
        EXPECT_EQ(doc->GetOutputState().GetWindowState(), s);
        doc->ShowOutputWindow();
        EXPECT_TRUE(Window(doc)->windowState() & s) << s;
        Window(doc)->setWindowState(Qt::WindowNoState);
    }

    // (0,0) stands for no place: the window is left where it is put.
    Window(doc)->move(0, 0);
    w_->OutputTriggered();
    EXPECT_TRUE(doc->GetOutputState().GetWindowPosition().isNull());
    doc->ShowOutputWindow();
    EXPECT_NE(Window(doc)->pos(), QPoint(0, 0));
}

TEST_F(OutputTest, TheOutputWindowMakesItsDocumentActiveAndTakesTheEditCommands) {
    CQuorDoc* a = NewDoc();
    a->GetFocus()->SetOutputToStorage("Output", "first line\nsecond line\n");
    a->ShowOutputWindow();
    CQuorDoc* b = NewDoc();
    ASSERT_EQ(GetActiveDocument(), b);

    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_));
    Window(a)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window(a)));
    // The window manager's activations can arrive late under load: wait for the document to follow.
    EXPECT_TRUE(QTest::qWaitFor([&] { return GetActiveDocument() == a; }));
    SetActiveDocument(b);
    QTest::mousePress(Text(a)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(GetActiveDocument(), a);
    QTest::mouseRelease(Text(a)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    Window(a)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window(a)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == Window(a) && GetActiveDocument() == a; }));

    // Select All and Copy of the main window reach the active output window; the edit menu follows its text.
    w_->SelectAllTriggered();
    const QChar paragraph(QChar::ParagraphSeparator);
    EXPECT_EQ(Text(a)->textCursor().selectedText(), QString("first line%1second line%1").arg(paragraph));
    w_->CopyTriggered();
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line\n");
    w_->EditAboutToShow();
    QAction* copy = nullptr;
    for (QAction* action : w_->GetActions())
        if (action->text() == "&Copy") copy = action;
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isEnabled());
}

}  // namespace
}  // namespace zq::guitest

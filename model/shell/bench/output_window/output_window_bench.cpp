// The output view with long engine outputs (tools/make_big_output.py, water's texts repeated): loading 20 and
// 50 MB, reloading a text that did not change, and one find through 50 MB beside grep -c over the same file.
// Run under a display: xvfb-run -a -s "-screen 0 1280x1024x24" output_window_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCursor>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "model/analysis/output_text_edit.h"

namespace {

const char kNeedle[] = "ZQ_NEEDLE_AT_THE_END";
COutputTextEdit* g_view = nullptr;
QString g_folder;
std::map<int, std::string> g_texts;  // megabytes: text

QString Path(int megabytes) { return g_folder + QString("/output%1.txt").arg(megabytes); }

const std::string& Text(int megabytes) {
    std::string& text = g_texts[megabytes];
    if (text.empty()) {
        QProcess make;
        make.start("python3", {ZQ_SOURCE_DIR "/tools/make_big_output.py", QString::number(megabytes), Path(megabytes)});
        make.waitForFinished(-1);
        std::ifstream in(Path(megabytes).toStdString(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    return text;
}

// A text of its own address each time, so that every load is a new one.
void BM_Load(benchmark::State& state) {
    const int megabytes = static_cast<int>(state.range(0));
    std::string text = Text(megabytes);
    for (auto _ : state) {
        state.PauseTiming();
        g_view->SetOutputText(nullptr, 0);
        std::string copy = text;
        state.ResumeTiming();
        g_view->SetOutputText(copy.c_str(), 0);
        QApplication::processEvents();
        state.PauseTiming();
        g_view->SetOutputText(nullptr, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Load)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReloadUnchanged(benchmark::State& state) {
    const std::string& text = Text(50);
    g_view->SetOutputText(text.c_str(), 0);
    for (auto _ : state) g_view->SetOutputText(text.c_str(), 0);
}
BENCHMARK(BM_ReloadUnchanged)->Unit(benchmark::kMillisecond);

// The needle stands once, at the very end: Find Next from that match wraps to the top and reads the whole
// text to find it again, as grep -c reads the whole file.
void BM_FindThrough50MB(benchmark::State& state) {
    const std::string text = Text(50) + kNeedle + "\n";
    std::ofstream(Path(50).toStdString() + ".needle", std::ios::binary) << text;
    g_view->SetOutputText(text.c_str(), 0);
    QTextCursor last(g_view->document());
    last.movePosition(QTextCursor::End);
    last.movePosition(QTextCursor::PreviousBlock);
    last.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    for (auto _ : state) {
        g_view->setTextCursor(last);
        g_view->FindNext();
    }
    state.counters["found_at_end"] = g_view->textCursor().selectionStart() == last.selectionStart();
}
BENCHMARK(BM_FindThrough50MB)->Unit(benchmark::kMillisecond);

void BM_GrepCount50MB(benchmark::State& state) {
    Text(50);
    int found = 0;
    for (auto _ : state) {
        QProcess grep;
        grep.start("grep", {"-c", kNeedle, Path(50) + ".needle"});
        grep.waitForFinished(-1);
        found = grep.readAllStandardOutput().trimmed().toInt();
    }
    state.counters["count"] = found;
}
BENCHMARK(BM_GrepCount50MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
    g_folder = home.path();
    QApplication app(argc, argv);
    COutputTextEdit view;
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    g_view = &view;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

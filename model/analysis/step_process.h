// The child process through which an auto analysis runs one engine program per step.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class CAnalysisProcess : public QProcess {
    Q_OBJECT
public:
    explicit CAnalysisProcess(QObject* parent = nullptr);
    ~CAnalysisProcess() override;

    // Writes "input.cur" and starts the step's program in the folder; false (nothing started) when the
    // folder cannot be named on the command line or "input.cur" cannot be written.
    bool Start(const QString& step, const QString& folder, const QString& keywords);
    // "input.cur": the step's keywords, then "input" after its leading comment lines and its keyword line.
    static bool WriteInputCur(const QString& folder, const QString& keywords);
    static QString InstallFolder();
    // The program file of a step name (the name itself when no step has it).
    static QString ProgramFile(const QString& step);
    static QString ProgramPath(const QString& step);
    static QStringList Arguments(const QString& folder);
    // Why a job folder cannot be named on the engines' command line ("*" stands for a blank there and "?"
    // starts the next placeholder); empty when it can.
    static QString JobPathFault(const QString& folder);
    // Ends the step's program and everything it started (its own process group).
    void KillStep();

signals:
    void finished();
    void startError();

protected:
    void setupChildProcess() override;
};

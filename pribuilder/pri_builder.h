// Turns a Visual Studio project file (.vcproj) into a qmake include file (.pri).
#pragma once

#include <QString>
#include <QStringList>

// Exit codes of the converter.
enum PriBuilderStatus : int { kPriOk = 0, kPriUsage = 1, kPriFailed = 2 };

class CPriBuilder {
public:
    virtual ~CPriBuilder() = default;

    // Appends the project's header, source, form and resource paths to the four lists. False, with a
    // one-line reason in error(), when the file is missing, unreadable, larger than 16 MiB, malformed, nested
    // too deep, holding more than 100,000 elements or not a project.
    bool ReadProject(const QString& path);
    // Writes the include file through a temporary and a rename; false (reason in error()) when it cannot, or
    // when a link or anything but a regular file has the include file's name (never written through).
    // Items that qmake or make would act on are named in rejected(); with any such item nothing is written.
    bool WritePri(const QString& path);

    const QStringList& headers() const { return headers_; }
    const QStringList& sources() const { return sources_; }
    const QStringList& forms() const { return forms_; }
    const QStringList& resources() const { return resources_; }
    const QString& error() const { return error_; }
    const QStringList& rejected() const { return rejected_; }

    // The item as written: "\" to "/", "./" to "$${PPFX}/", quoted when it holds blanks; empty when it holds
    // a character outside letters, digits, ". _ - + /" and blanks.
    static QString PriItem(const QString& projectPath);

private:
    QString Sections();

    QStringList headers_;
    QStringList sources_;
    QStringList forms_;
    QStringList resources_;
    QStringList rejected_;
    QString error_;
};

// The program: one argument, the project file with or without ".vcproj". Messages go to standard error.
int pribuilderMain(int argc, char** argv);

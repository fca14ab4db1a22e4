// Message boxes from any thread: a message stack shown as one modal box on the GUI thread.
#pragma once

#include <QEvent>
#include <QMessageBox>
#include <condition_variable>
#include <mutex>
#include <string>

#include "core/base/base.h"

class QCheckBox;
class QListWidget;

enum MsgAnswer : int {
    kAnswerOk = 1,
    kAnswerCancel = 2,
    kAnswerSave = 3,
    kAnswerDiscard = 4,
    kAnswerYes = 6,
    kAnswerNo = 7,
    kAnswerApplyToAll = 0x10,
};

class CMsgBox : public CMsgStack {
public:
    CMsgBox() = default;
    virtual ~CMsgBox();
    CMsgBox(const CMsgBox&) = delete;
    CMsgBox& operator=(const CMsgBox&) = delete;

    int ShowMessage(LevelType level, const std::string& text, const std::string& sourceFile, unsigned line,
                    QWidget* parent = nullptr, bool applyToAll = false);
    // From any thread. Off the GUI thread the calling thread waits until the GUI thread has answered; with
    // no main window to show the box (or no running event loop) it answers 2 at once.
    int Show(QWidget* parent, bool applyToAll);
    // Tests see every stack shown (before its box) through this; null in the program.
    static void SetShowObserver(void (*observer)(const CMsgStack& shown));
    void SetTitle(const std::string& title) { title_ = title; }
    std::string GetTitle() const;

    void ShowOnGuiThread();
    void WakeRequester();

private:
    std::string title_;
    int answer_ = kAnswerCancel;
    bool applyToAll_ = false;
    QWidget* parent_ = nullptr;
    std::mutex mutex_;
    std::condition_variable answered_;
    bool hasAnswer_ = false;  // guards the wait against spurious wake-ups
};

class CMsgEvent : public QEvent {
public:
    CMsgEvent(int type, CMsgBox* box) : QEvent(static_cast<QEvent::Type>(type)), box_(box) {}
    ~CMsgEvent() override;
    void Run();

private:
    CMsgBox* box_;  // lives on the waiting thread's stack
};

class CMessageBox : public QMessageBox {
    Q_OBJECT
public:
    CMessageBox(QWidget* parent, bool showList, bool showApplyToAll);
    void AddListItem(const std::string& text);
    // Lays the list and the tick box out above the buttons: last, once text, icon and buttons are set.
    void PlaceExtras();
    bool IsApplyToAll() const;
    QListWidget* GetList() const { return list_; }
    QCheckBox* GetApplyToAll() const { return applyToAll_; }

private:
    QListWidget* list_ = nullptr;
    QCheckBox* applyToAll_ = nullptr;
};

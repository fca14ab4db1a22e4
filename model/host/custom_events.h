// The numbers of the events posted to the builder's main window, and of the two private to dialogs.
#pragma once

#include <QEvent>

enum CustomEventType : int {
    MinimizeProgressEvent = QEvent::User + 1,  // 1001
    StartupChooserEvent = QEvent::User + 8,
    MessageBoxEvent = QEvent::User + 9,
    UpdateMenusEvent = QEvent::User + 11,
    NameDatabaseLoadingEvent = QEvent::User + 20,
    NameDatabaseOtherLoadedEvent = QEvent::User + 21,
    NameDatabaseLoadedEvent = QEvent::User + 24,
    AutoSubmitEvent = QEvent::User + 25,
    CViewScrollToEventType = QEvent::User + 26,
};
static_assert(MinimizeProgressEvent == 1001 && NameDatabaseLoadedEvent == 1024, "the event numbers are fixed");

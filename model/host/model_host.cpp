// The installed host, and the document accessors over it.
#include "model/host/model_host.h"

#include <atomic>

namespace {
CModelHost g_silentHost;
std::atomic<CModelHost*> g_host{&g_silentHost};  // set by the shell before any worker thread asks
}  // namespace

void SetModelHost(CModelHost* host) { g_host.store(host ? host : &g_silentHost); }
CModelHost& ModelHost() { return *g_host.load(); }

QWidget* GetHostWindow() { return ModelHost().Window(); }
int GetDocumentCount() { return ModelHost().DocumentCount(); }
CMolList* GetDocument(int i) { return ModelHost().Document(i); }
int GetFirstDocumentIndex() { return GetDocumentCount() > 0 ? 0 : -1; }

CMolList* GetNextDocument(int* i) {
    CMolList* doc = GetDocument(*i);
    ++*i;
    return doc;
}

CMolList* GetActiveDocument() { return ModelHost().ActiveDocument(); }
int SetActiveDocument(CMolList* doc) { return ModelHost().ActivateDocument(doc); }

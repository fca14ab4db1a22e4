// The host entries: silent until a host is installed, the document accessors over the installed one.
#include "model/host/model_host.h"

#include <gtest/gtest.h>
#include <vector>

#include "core/molecule/molecule.h"

namespace {

// Two tabs, the second active; activating records the document and answers 0.
class TwoTabsHost : public CModelHost {
public:
    int DocumentCount() override { return static_cast<int>(docs.size()); }
    CMolList* Document(int i) override { return i >= 0 && i < DocumentCount() ? docs[i] : nullptr; }
    CMolList* ActiveDocument() override { return docs[active]; }
    int ActivateDocument(CMolList* doc) override {
        for (size_t i = 0; i < docs.size(); ++i)
            if (docs[i] == doc) active = static_cast<int>(i);
        return 0;
    }
    CMolList first, second;
    std::vector<CMolList*> docs{&first, &second};
    int active = 1;
};

// Puts the silent host back whatever a test did.
class ModelHostTest : public ::testing::Test {
protected:
    void TearDown() override { SetModelHost(nullptr); }
};

TEST_F(ModelHostTest, SilentWithoutAHost) {
    CMolList doc;
    EXPECT_EQ(GetHostWindow(), nullptr);
    EXPECT_EQ(GetDocumentCount(), 0);
    EXPECT_EQ(GetFirstDocumentIndex(), -1);
    EXPECT_EQ(GetDocument(0), nullptr);
    EXPECT_EQ(GetActiveDocument(), nullptr);
    EXPECT_EQ(SetActiveDocument(&doc), 1);  // nothing done
    EXPECT_EQ(ModelHost().MakeNewDocumentName("ethanol", "/tmp"), "ethanol");
    EXPECT_FALSE(ModelHost().IsPathOpen("/tmp/a.quorvel"));
}

TEST_F(ModelHostTest, AccessorsGoThroughTheInstalledHost) {
    TwoTabsHost host;
    SetModelHost(&host);
    EXPECT_EQ(GetDocumentCount(), 2);
    EXPECT_EQ(GetFirstDocumentIndex(), 0);
    std::vector<CMolList*> seen;
    for (int i = GetFirstDocumentIndex(); i >= 0 && i < GetDocumentCount();) seen.push_back(GetNextDocument(&i));
    EXPECT_EQ(seen, host.docs);
    EXPECT_EQ(GetActiveDocument(), &host.second);
    EXPECT_EQ(SetActiveDocument(&host.first), 0);
    EXPECT_EQ(GetActiveDocument(), &host.first);
    SetModelHost(nullptr);
    EXPECT_EQ(GetDocumentCount(), 0);
}

}  // namespace

// The dialog that names the molecule folder a molecule is saved as: the target folder's molecule folders,
// listed to pick a name from, and the name field.
#pragma once

#include <QDialog>
#include <QString>

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QVBoxLayout;

class CModelSaveDialog : public QDialog {
    Q_OBJECT
  public:
    CModelSaveDialog(QWidget* parent, const QString& folder, const QString& suggestedName);
    // The folder + "/" + the entered name (without the blanks around it), ".quormol" added unless it ends so
    // (any case); empty for a blank name. Only after exec() gave 1.
    QString GetFileName() const;
    // The name typed, without blanks around it or a ".quormol" ending: empty when blank.
    QString EnteredName() const;
    // Fills the name field, without a ".quormol" ending.
    void SetSuggestedName(const QString& name);
    QString GetFolder() const { return folder_; }
    QLineEdit* NameEdit() const { return m_pSaveEdit; }
    QListView* GetSaveList() const { return m_pSaveList; }

  private slots:
    void OnButtonBoxClicked(QAbstractButton* button);
    void OnSaveListClicked(const QModelIndex& index);

  private:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* m_pSaveAsLabel = nullptr;
    QListView* m_pSaveList = nullptr;
    QLineEdit* m_pSaveEdit = nullptr;
    QDialogButtonBox* m_pButtonBox = nullptr;
    QString folder_;
};

// The Fonts dialog over the TrueType files of the installation's "fonts" folder: family, style and size,
// with a sample. Nothing in the program opens it yet.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QVBoxLayout;

// One family: the files <folder>/<name>-<style>.ttf.
class CFontFamily {
public:
    CFontFamily(std::string folder, std::string name, std::string style);
    virtual ~CFontFamily() = default;
    const std::string& GetFolder() const { return folder_; }
    const std::string& GetName() const { return name_; }
    const std::vector<std::string>& GetStyles() const { return styles_; }
    // Plain styles in byte order, then those beginning with "Bold" in byte order.
    void AddStyle(const std::string& style);

private:
    std::string folder_;
    std::string name_;
    std::vector<std::string> styles_;
};

namespace Ui {
struct FontsDialogClass {
    QVBoxLayout* vboxLayout;
    QGridLayout* gridLayout;
    QLabel *m_pFontLabel, *m_pStyleLabel, *m_pSizeLabel;
    QLineEdit *m_pFontEdit, *m_pStyleEdit, *m_pSizeEdit;
    QListWidget *m_pFontList, *m_pStyleList, *m_pSizeList;
    QGroupBox* m_pSampleGroup;
    QVBoxLayout* vboxLayout1;
    QLabel* m_pSampleLabel;
    QDialogButtonBox* m_pButtonBox;
    void setupUi(QDialog* dialog);
};
}  // namespace Ui

class CFontsDialog : public QDialog {
    Q_OBJECT
public:
    CFontsDialog(QWidget* parent, Qt::WindowFlags flags);
    ~CFontsDialog() override;

    bool LoadFontList(const std::string& family, const std::string& style, int size);
    QString GetFontFile(bool quiet);
    int GetFontSize(bool quiet);
    void UpdateSample();

    const Ui::FontsDialogClass& Form() const { return m_Ui; }
    const std::vector<CFontFamily*>& GetFamilies() const { return m_Families; }

protected:
    // The installation folder and the access test; tests replace them to reach every failure.
    virtual std::string InstallPath() const;
    virtual int Access(const std::string& path, int mode) const;

private slots:
    void on_m_pFontEdit_textChanged(const QString& text);
    void on_m_pFontList_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_m_pStyleEdit_textChanged(const QString& text);
    void on_m_pStyleList_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_m_pSizeEdit_textChanged(const QString& text);
    void on_m_pSizeList_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_m_pButtonBox_accepted();
    void on_m_pButtonBox_rejected();

private:
    const CFontFamily* familyNamed(const QString& name) const;
    void complain(const QString& text, QLineEdit* field);

    Ui::FontsDialogClass m_Ui;
    std::vector<CFontFamily*> m_Families;  // owned, sorted by name
    int m_nFontId = -1;
    QString m_RememberedStyle;
};

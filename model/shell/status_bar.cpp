// The status bar with its three labels; sample texts size the two permanent ones.
#include "model/shell/status_bar.h"

#include <QLabel>

CStatusBar::CStatusBar(QWidget* parent) : QStatusBar(parent) {
    status_ = new QLabel("Status");
    status_->setIndent(3);
    name_ = new QLabel("2-propanol 'OC(C)C'");  // a database name with its SMILES, three times over
    name_->setIndent(3);
    name_->setMinimumWidth(3 * name_->sizeHint().width());
    name_->setText(QString());
    symmetry_ = new QLabel("SYMY");
    symmetry_->setMargin(3);
    symmetry_->setMinimumWidth(symmetry_->sizeHint().width());
    symmetry_->setText(QString());
    addWidget(status_, 10);
    addPermanentWidget(name_, 0);
    addPermanentWidget(symmetry_, 0);
}

CStatusBar::~CStatusBar() = default;

void CStatusBar::SetStatusText(const QString& text) {
    clearMessage();
    status_->setText(text);
}

void CStatusBar::SetNameText(const QString& text) { name_->setText(text); }
void CStatusBar::SetSymmetryText(const QString& text) { symmetry_->setText(text); }

#include "moc_status_bar.cpp"  // the header's meta-object code, linked with this file

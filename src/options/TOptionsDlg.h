#pragma once

#include "options/OptionPages.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <exception>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The options dialog: a tree of the registered option pages at the left, the page of the
// chosen category at the right. Pages are created when first chosen; OK saves the created pages
// into the settings in memory, then writes all settings to the settings file.
class TOptionsDlg : public QDialog {
    Q_OBJECT

public:
    explicit TOptionsDlg(const TOptionPages& pages, QWidget* parent = nullptr);
    ~TOptionsDlg() override;

    static constexpr QSize ClientSize{661, 404};

    // The name (not the path) of the category to select when the dialog is shown, or empty.
    QString InitialPage;

    QTreeWidget* tvCategories;
    QStackedWidget* nbPages;
    QWidget* pgNoPage;
    QLabel* lbHeader;
    QLabel* lbSelect;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;

    // Every tree node under its path key: the node's path with a "|" after every level.
    QList<QPair<QString, QTreeWidgetItem*>> PageNodes;

    // Fills the tree from the registered pages, selecting the node named InitialPage.
    void BuildCategoryTree();
    // Shows the page of `node`, creating it the first time.
    void tvCategoriesChanging(QTreeWidgetItem* node);
    // Saves every created page in PageNodes order, then all settings; closes with OK. The first
    // error a save raised is raised again only after that.
    void btnOKClick();
    void btnHelpClick();

    // The page `node` carries, or nullptr.
    static TBaseOptionsFrame* PageOf(const QTreeWidgetItem* node);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void CreateTree();
    void CreatePageArea();
    void CreateButtons();
    void SetButtonsEnabled(bool enabled);
    // Saves every created page in PageNodes order, then the settings file; returns the first
    // error raised, after all of it ran.
    std::exception_ptr SaveEverything();
    QTreeWidgetItem* FindNode(const QString& key) const;
    static QString NodePath(const QTreeWidgetItem* node);

    TOptionPages pages_;
    bool saving_ = false;
};

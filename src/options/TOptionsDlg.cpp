/*
 * Options dialog: a category tree on the left, a stack of pages on the right, and OK, Cancel and
 * Help at the bottom, all at fixed positions in a fixed-size window. The tree is built from the
 * registered pages when the dialog is shown. Choosing a node creates its page through the
 * registered factory, loads it and stores it on the node. Nodes without a page show a header and a
 * prompt. OK saves every created page, writes the settings file, closes the dialog and only then
 * rethrows the first save error. Cancel does nothing while a save runs.
 */
#include "options/TOptionsDlg.h"

#include "core/UserInteraction.h"
#include "options/TBaseOptionsFrame.h"
#include "platform/OptionsManager.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

namespace {

constexpr int Margin = 8;
constexpr QSize TreeSize{177, 345};
constexpr QSize PageAreaSize{461, 345};
constexpr QSize ButtonSize{75, 25};
constexpr int ButtonGap = 6;
constexpr int HeaderPixelSize = 17;
// The tree node's data role that carries its page.
constexpr int PageRole = Qt::UserRole;

const QString NoPageHelp = QStringLiteral(
    "Choose a category on the left to see its options. OK keeps your changes and writes them to "
    "the settings file; Cancel forgets them.");

} // namespace

// The controls get fixed geometry in the three Create calls. The tree stays empty until showEvent.
TOptionsDlg::TOptionsDlg(const TOptionPages& pages, QWidget* parent)
    : QDialog(parent), pages_(pages) {
    setObjectName(QStringLiteral("OptionsDlg"));
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(ClientSize);
    CreateTree();
    CreatePageArea();
    CreateButtons();
}

TOptionsDlg::~TOptionsDlg() = default;

void TOptionsDlg::CreateTree() {
    tvCategories = new QTreeWidget(this);
    tvCategories->setObjectName(QStringLiteral("tvCategories"));
    tvCategories->setGeometry(QRect(QPoint(Margin, Margin), TreeSize));
    tvCategories->setHeaderHidden(true);
    tvCategories->setColumnCount(1);
    // The selection stays visible when the tree loses the focus.
    QPalette palette = tvCategories->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    tvCategories->setPalette(palette);
    // The selection, not the current item, chooses a page: the tree makes its first node
    // current (unselected) when it takes the focus, which must not choose "Login".
    connect(tvCategories, &QTreeWidget::itemSelectionChanged, this, [this] {
        // An empty selection leaves the shown page as it is.
        const QList<QTreeWidgetItem*> chosen = tvCategories->selectedItems();
        if (!chosen.isEmpty())
            tvCategoriesChanging(chosen.first());
    });
}

void TOptionsDlg::CreatePageArea() {
    nbPages = new QStackedWidget(this);
    nbPages->setObjectName(QStringLiteral("nbPages"));
    // The page area starts right of the tree at x = 2*8 + 177 = 193, with the same top margin as
    // the tree.
    nbPages->setGeometry(QRect(QPoint(2 * Margin + TreeSize.width(), Margin), PageAreaSize));

    // pgNoPage is the first stack entry. It serves every node without a registered page, with
    // lbHeader showing that node's name.
    pgNoPage = new QWidget(nbPages);
    pgNoPage->setObjectName(QStringLiteral("No page"));
    lbHeader = new QLabel(pgNoPage);
    lbHeader->setObjectName(QStringLiteral("lbHeader"));
    QFont headerFont = lbHeader->font();
    headerFont.setBold(true);
    headerFont.setPixelSize(HeaderPixelSize);
    lbHeader->setFont(headerFont);
    lbSelect = new QLabel(QStringLiteral("Please, select an option on the left"), pgNoPage);
    lbSelect->setObjectName(QStringLiteral("lbSelect"));
    auto* layout = new QVBoxLayout(pgNoPage);
    layout->addWidget(lbHeader);
    layout->addWidget(lbSelect);
    layout->addStretch();
    // The header keeps its line also while it is empty.
    lbHeader->setMinimumHeight(lbHeader->sizeHint().height());
    nbPages->addWidget(pgNoPage);

    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("bvRule"));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    // The rule sits one margin below the tree, at y = 2*8 + 345 = 361, and spans the width minus
    // both margins.
    rule->setGeometry(Margin, 2 * Margin + TreeSize.height(), ClientSize.width() - 2 * Margin, 2);
}

void TOptionsDlg::CreateButtons() {
    // Buttons are placed right to left from the right margin: Help, then Cancel, then OK, each 75
    // + 6 = 81 pixels left of the one before. The tab order is then set to run OK, Cancel, Help.
    const int top = ClientSize.height() - Margin - ButtonSize.height();
    int left = ClientSize.width() - Margin - ButtonSize.width();
    auto place = [&](QPushButton*& button, const char* name, const QString& caption) {
        button = new QPushButton(caption, this);
        button->setObjectName(QLatin1String(name));
        button->setGeometry(QRect(QPoint(left, top), ButtonSize));
        left -= ButtonSize.width() + ButtonGap;
    };
    place(btnHelp, "btnHelp", QStringLiteral("Help"));
    place(btnCancel, "btnCancel", QStringLiteral("Cancel"));
    place(btnOK, "btnOK", QStringLiteral("OK"));
    setTabOrder(btnOK, btnCancel);
    setTabOrder(btnCancel, btnHelp);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Cancel goes through the reject override, so it does nothing while saving.
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

// Keys are full paths that end in "|" and are compared without regard to case. The search runs
// linearly through PageNodes.
QTreeWidgetItem* TOptionsDlg::FindNode(const QString& key) const {
    for (const auto& [nodeKey, node] : PageNodes)
        if (nodeKey.compare(key, Qt::CaseInsensitive) == 0)
            return node;
    return nullptr;
}

// For each page path, builds the keys level by level, "A|" then "A|B|". A level whose key already
// exists is skipped, so shared levels make a single node, and each new node hangs under the node
// of the previous key. "General|Login" thus yields the nodes "General|" and "General|Login|". A
// node named exactly InitialPage, compared with case, is made current.
void TOptionsDlg::BuildCategoryTree() {
    for (const TOptionsPage& page : pages_) {
        QString key;
        for (const QString& name : SplitPath(page.Path)) {
            // This is looked up before key grows, so it is the previous level's node, or none at
            // the top level.
            QTreeWidgetItem* parent = key.isEmpty() ? nullptr : FindNode(key);
            key += name + QLatin1Char('|');
            if (FindNode(key))
                continue;
            auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvCategories);
            node->setText(0, name);
            PageNodes.append({key, node});
            if (name == InitialPage)
                tvCategories->setCurrentItem(node);
        }
    }
}

// Joins the node texts from the root down with "|", without a trailing one; Login under General
// gives "General|Login", the form FindOptionsPage expects.
QString TOptionsDlg::NodePath(const QTreeWidgetItem* node) {
    QStringList names;
    for (; node; node = node->parent())
        names.prepend(node->text(0));
    return names.join(QLatin1Char('|'));
}

// A node carries its created page in PageRole. A node not yet visited, or one without a page,
// gives nullptr.
TBaseOptionsFrame* TOptionsDlg::PageOf(const QTreeWidgetItem* node) {
    return node ? qobject_cast<TBaseOptionsFrame*>(node->data(0, PageRole).value<QObject*>())
                : nullptr;
}

// On the first visit the factory creates the page with the dialog as owner, and LoadOptions runs.
// The page is then wrapped in a margin-free sheet added to the stack, and the node stores the
// page. If LoadOptions throws, nothing is stored on the node. Later visits only show the sheet
// again.
void TOptionsDlg::tvCategoriesChanging(QTreeWidgetItem* node) {
    if (TBaseOptionsFrame* page = PageOf(node)) {
        // addWidget below made the sheet the page's parent, so this shows the sheet.
        nbPages->setCurrentWidget(page->parentWidget());
        return;
    }
    const TOptionsPage* registered = FindOptionsPage(pages_, NodePath(node));
    if (!registered) {
        lbHeader->setText(node->text(0));
        nbPages->setCurrentWidget(pgNoPage);
        return;
    }
    TBaseOptionsFrame* page = registered->Create(this);
    page->LoadOptions();
    auto* sheet = new QWidget(nbPages);
    sheet->setObjectName(node->text(0));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    nbPages->addWidget(sheet);
    nbPages->setCurrentWidget(sheet);
    node->setData(0, PageRole, QVariant::fromValue<QObject*>(page));
}

void TOptionsDlg::SetButtonsEnabled(bool enabled) {
    for (QPushButton* button : {btnOK, btnCancel, btnHelp})
        button->setEnabled(enabled);
}

void TOptionsDlg::btnOKClick() {
    // The interface page's save rebuilds the grid and fetches covers in a nested event loop:
    // a second OK, Escape or the close box must not run into this again or end the dialog.
    if (saving_)
        return;
    saving_ = true;
    SetButtonsEnabled(false);
    const std::exception_ptr firstError = SaveEverything();
    saving_ = false;
    SetButtonsEnabled(true);
    // accept comes before the rethrow, so the dialog closes even when a page failed, and the
    // caller then receives the first error.
    accept();
    if (firstError)
        std::rethrow_exception(firstError);
}

std::exception_ptr TOptionsDlg::SaveEverything() {
    // A page that fails to save (the grid reload against a dead server) must not cost the user
    // the other pages' settings: every page saves and the settings file is written before the
    // first error is raised again.
    std::exception_ptr firstError;
    auto attempt = [&firstError](auto&& work) {
        try {
            work();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    };
    // Only visited pages have a page on their node, so settings of pages never opened are left as
    // they are.
    for (const auto& [key, node] : PageNodes)
        if (TBaseOptionsFrame* page = PageOf(node))
            attempt([page] { page->SaveOptions(); });
    // The file is written even when a page threw, so the other pages' values still reach it.
    attempt([] { OptionsManager().SaveAll(); });
    return firstError;
}

// The help text comes from the current sheet's TBaseOptionsFrame child. pgNoPage has none, so it
// shows NoPageHelp.
void TOptionsDlg::btnHelpClick() {
    const auto* sheet = nbPages->currentWidget();
    const auto* page = sheet ? sheet->findChild<TBaseOptionsFrame*>() : nullptr;
    UserInteraction().ShowMessage(page ? page->HelpText() : NoPageHelp);
}

// Blocks Escape, the close box and Cancel while btnOKClick is saving.
void TOptionsDlg::reject() {
    if (!saving_)
        QDialog::reject();
}

// The tree is built here rather than in the constructor, and then fully expanded.
void TOptionsDlg::showEvent(QShowEvent* event) {
    BuildCategoryTree();
    tvCategories->expandAll();
    // Centred on the screen, not on the window that opened it.
    if (const QScreen* display = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}

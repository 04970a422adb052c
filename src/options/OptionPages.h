#pragma once

#include <QList>
#include <QString>
#include <functional>

class QWidget;
class TBaseOptionsFrame;

// Creates an option page owned by `owner`.
using TOptionsPageFactory = std::function<TBaseOptionsFrame*(QWidget* owner)>;

// A registered option page: the category path (the tree levels joined with "|"; the last name
// is the category that shows the page) and how to create the page.
struct TOptionsPage {
    QString Path;
    TOptionsPageFactory Create;
};
using TOptionPages = QList<TOptionsPage>;

// Appends (path, create) unless the path is already registered (compared without regard to
// case). Returns whether it was added.
bool RegisterOptionsPage(TOptionPages& pages, const QString& path, TOptionsPageFactory create);

// The registered page of `path` (compared without regard to case), or nullptr.
const TOptionsPage* FindOptionsPage(const TOptionPages& pages, const QString& path);

// The parts of `path` between "|" characters; only "|" separates.
QStringList SplitPath(const QString& path);

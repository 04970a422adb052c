/*
 * Keeps a list of option pages keyed by their category path, which is matched without regard to
 * case, and splits a path into its tree levels at each "|".
 */
#include "options/OptionPages.h"

#include <QStringList>

bool RegisterOptionsPage(TOptionPages& pages, const QString& path, TOptionsPageFactory create) {
    if (FindOptionsPage(pages, path))
        return false;
    pages.append(TOptionsPage{path, std::move(create)});
    return true;
}

const TOptionsPage* FindOptionsPage(const TOptionPages& pages, const QString& path) {
    for (const TOptionsPage& page : pages)
        if (page.Path.compare(path, Qt::CaseInsensitive) == 0)
            return &page;
    return nullptr;
}

QStringList SplitPath(const QString& path) {
    return path.split(QLatin1Char('|'));
}

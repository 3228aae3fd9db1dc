#pragma once

// The online list of a public chat window ("userList", a list view), read
// and used as a test does.

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QStringList>
#include <QWidget>

namespace bw::test {

inline QAbstractItemView* userListView(QWidget* window) {
    return window->findChild<QAbstractItemView*>(QStringLiteral("userList"));
}

// The nicknames shown, top to bottom.
inline QStringList listedUsers(QWidget* window) {
    QStringList out;
    if (QAbstractItemView* view = userListView(window); view && view->model()) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            out << view->model()->index(row, 0).data().toString();
        }
    }
    return out;
}

// Selects a row as a click does.
inline void selectUser(QWidget* window, int row) {
    QAbstractItemView* view = userListView(window);
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect);
}

} // namespace bw::test

#include "widgets/info_list_view.h"

#include <QHeaderView>

#include "convert/info_list.h"

QTreeWidget* CreateInfoListView(QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QStringLiteral("ListView1"));
    list->setColumnCount(2);
    list->setHeaderLabels({"Properties", " "});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(true);
    list->setColumnWidth(0, 100);
    return list;
}

void FillInfoListView(QTreeWidget* list, const TIOParamsVals& params) {
    list->clear();
    QList<QTreeWidgetItem*> items;
    for (const TIEInfoRow& row : IEExifInfoRows(params)) {
        const QString value = QString::fromStdString(row.Value);
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(row.Caption), value});
        // The column is narrow: the whole value shows on hover.
        item->setToolTip(1, value.trimmed());
        items.push_back(item);
    }
    list->addTopLevelItems(items);
}

#include "widgets/info_list_view.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "convert/info_list.h"
#include "widgets/translate.h"

TInfoListView::TInfoListView(QWidget* parent) : QTreeWidget(parent) {}

void TInfoListView::SetMinimumRows(int rows) {
    m_minimumRows = std::max(0, rows);
    updateGeometry();
}

int TInfoListView::oneRowHeight() const {
    // Rows are uniform: the first one measures them all. An empty list measures
    // a line of text in its font as its delegate would.
    if (topLevelItemCount() > 0) return sizeHintForRow(0);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("Xg");
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

QSize TInfoListView::minimumSizeHint() const {
    QSize size = QTreeWidget::minimumSizeHint();
    if (m_minimumRows > 0) {
        const int head = isHeaderHidden() ? 0 : header()->sizeHint().height();
        size.setHeight(
            std::max(size.height(), 2 * frameWidth() + head + m_minimumRows * oneRowHeight()));
    }
    return size;
}

void TInfoListView::changeEvent(QEvent* event) {
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
}

TInfoListView* CreateInfoListView(QWidget* parent) {
    auto* list = new TInfoListView(parent);
    list->setObjectName(QStringLiteral("ListView1"));
    list->setColumnCount(2);
    list->setHeaderLabels({KTr("Properties"), " "});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTextElideMode(Qt::ElideRight);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    // The value column takes what the captions leave. A stretched last section is
    // never made narrower than the width it had when the stretch began, so it
    // begins at the smallest width; wider, the list's edge would cut the values
    // without an ellipsis.
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(false);
    list->header()->resizeSection(1, list->header()->minimumSectionSize());
    list->header()->setStretchLastSection(true);
    return list;
}

void FillInfoListView(QTreeWidget* list, const TIOParamsVals& params) {
    list->clear();
    QList<QTreeWidgetItem*> items;
    for (const TIEInfoRow& row : IEExifInfoRows(params)) {
        const QString value = QString::fromStdString(row.Value);
        auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(row.Caption), value});
        // A value cut at the list's edge shows whole on hover.
        item->setToolTip(1, value.trimmed());
        items.push_back(item);
    }
    list->addTopLevelItems(items);
    // The first row sets the height of all rows, and with it the list's minimum.
    list->updateGeometry();
}

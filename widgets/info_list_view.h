#pragma once

#include <QTreeWidget>

class TIOParamsVals;

// The two-column EXIF list ("Properties" and the value) that the main window's
// information panel and the viewer both show. The caption column takes the
// width of its longest caption; values cut at the list's edge end in "…" and
// show whole as their tooltip.
class TInfoListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TInfoListView(QWidget* parent = nullptr);

    // Rows the list keeps in view at its smallest (0: as many as its style
    // allows), measured in its font's row height.
    int MinimumRows() const { return m_minimumRows; }
    void SetMinimumRows(int rows);

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The height of one row (QTreeView::rowHeight needs a row).
    int oneRowHeight() const;

    int m_minimumRows = 0;
};

TInfoListView* CreateInfoListView(QWidget* parent);
// Replaces the list's rows with the 21 rows of the record.
void FillInfoListView(QTreeWidget* list, const TIOParamsVals& params);

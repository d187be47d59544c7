#pragma once

#include <QTreeWidget>

class TIOParamsVals;

// The two-column EXIF list ("Properties" and the value) that the main window's
// information panel and the viewer both show.
QTreeWidget* CreateInfoListView(QWidget* parent);
// Replaces the list's rows with the 21 rows of the record.
void FillInfoListView(QTreeWidget* list, const TIOParamsVals& params);

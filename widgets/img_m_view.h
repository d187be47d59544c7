#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "widgets/thumbnail_loader.h"

class QMenu;

// The thumbnail grid: one entry per image file, drawn as a thumbnail with the
// file name below, in as many columns as fit. Entries are appended at once and
// their thumbnails loaded afterwards on a thread pool, those in view first; an
// entry whose file cannot be loaded is removed when RemoveCorrupted is on.
//
// Two selections: the multi-selection, kept in the order the entries were
// selected, and the current image (the entry last clicked), -1 when none.
// Mouse gestures: a click selects only the clicked entry and makes it current;
// Ctrl-click adds or removes it; Shift-click selects the run from the current
// image to the clicked one; a click on empty space changes nothing.
//
// Sizes are in the widget's (logical) pixels; thumbnails are loaded for the
// screen's device pixels (the box times devicePixelRatioF, rounded up) and drawn
// one thumbnail pixel to one device pixel. A move to a screen of another ratio
// loads them again.
class TImgMView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TImgMView(QWidget* parent = nullptr);
    ~TImgMView() override;

    // Entries.
    void Clear();
    // Appends one entry per readable image file of the folder (not hidden, not in
    // sub-folders; the extension of a registered readable format in any case, or
    // content a registered format recognises), at most `limit` of them (-1: no
    // limit), in name order. Returns the number added.
    int FillFromDirectory(const std::string& folder, int limit = -1);
    // Appends one entry; its thumbnail loads in the background.
    int AppendImage(const std::string& fileName);
    int ImageCount() const { return int(m_entries.size()); }
    // Index of the entry under a point of the viewport, -1 over empty space.
    int ImageAtPos(int x, int y) const;
    // Full path of an entry; empty for an index out of range.
    std::string ImageFileName(int index) const;
    QString ImageCaption(int index) const;
    // Size and bits per pixel of the entry's image; 0 until its thumbnail has
    // loaded and for an index out of range.
    int GetImageOriginalWidth(int index) const;
    int GetImageOriginalHeight(int index) const;
    int GetImageBitCount(int index) const;
    // The entry's thumbnail (upright), in device pixels with the ratio it was
    // loaded for as its devicePixelRatio; null until loaded.
    QImage ImageThumbnail(int index) const;
    // Entries whose thumbnail has neither loaded nor failed yet.
    int PendingThumbnailCount() const;

    // Selections.
    int MultiSelectedImagesCount() const { return int(m_selection.size()); }
    // Index of the i-th selected entry in selection order; -1 out of range.
    int MultiSelectedImages(int i) const;
    bool IsSelected(int index) const;
    int SelectedImage() const { return m_current; }
    // Makes the entry current and the only selected one; -1 clears both.
    void SetSelectedItem(int index);
    // Selects exactly `indices` (in that order) and makes `current` the current
    // image; out-of-range indices are left out.
    void SetSelection(const std::vector<int>& indices, int current);
    // Scrolls the least needed to show the whole cell of `index`.
    void EnsureVisible(int index);
    // Every entry in index order; the last one becomes current.
    void SelectAll();
    // Clears the multi-selection; no current image remains.
    void Deselect();

    // Settings.
    int ThumbWidth() const { return m_thumbWidth; }
    int ThumbHeight() const { return m_thumbHeight; }
    void SetThumbWidth(int w);
    void SetThumbHeight(int h);
    // Lays the entries out and redraws; thumbnails of a changed size reload.
    void Update();
    bool EnableMultiSelect = true;
    bool RemoveCorrupted = true;
    bool EnableAlphaChannel = false;
    // For thumbnail sizes up to 200 x 200, ask for the file's embedded preview.
    bool EnableLoadEXIFThumbnails = true;
    bool SoftShadow() const { return m_softShadow; }
    void SetSoftShadow(bool on);
    QColor SelectionColor = QColor(128, 0, 0);           // maroon
    QColor ThumbnailFrameColor = QColor(192, 192, 192);  // silver
    QColor BackgroundColor = Qt::white;

    // The hover hint; empty shows none.
    QString Hint() const { return m_hint; }
    void SetHint(const QString& text);
    void SetPopupMenu(QMenu* menu) { m_popup = menu; }

    TThumbnailLoader& Loader() { return m_loader; }

signals:
    void clicked();
    void doubleClicked();
    // Enter on the current image.
    void activated();
    // The current image moved by the keyboard or a right click.
    void currentMoved();
    // Entries were added or removed.
    void countChanged();
    void mouseMoved(int x, int y);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class State { Pending, Loading, Loaded, Failed };
    struct Entry {
        quint64 id = 0;
        std::string fileName;
        QString caption;
        QImage thumb;
        int originalWidth = 0, originalHeight = 0, bitCount = 0;
        State state = State::Pending;
        // Thumbnail size and device pixel ratio the image was loaded for; a new
        // size or ratio reloads it.
        int loadedWidth = 0, loadedHeight = 0;
        double loadedRatio = 0;
    };

    int cellWidth() const;
    int cellHeight() const;
    int columns() const;
    int columnGap() const;
    QRect cellRect(int index) const;  // in viewport coordinates
    void visibleRange(int& first, int& last) const;
    void updateScrollBars();
    // Whether the entry was loaded (or is loading) for the current size and ratio.
    bool loadedForNow(const Entry& e) const;
    // Sends loaded entries of another size or ratio back to the queue.
    void reloadStale();
    void scheduleLoads();
    void requestLoad(int index);
    int indexOfId(quint64 id) const;
    void removeEntry(int index);
    void onLoaded(quint64 id, const TThumbnailResult& result);
    void onFailed(quint64 id, const TThumbnailResult& result);
    void selectOnly(int index);
    void paintEntry(class QPainter& p, int index, const QRect& cell);

    std::vector<Entry> m_entries;
    std::vector<int> m_selection;
    int m_current = -1;
    int m_anchor = -1;  // start of Shift-click runs
    int m_thumbWidth = 150;
    int m_thumbHeight = 150;
    bool m_softShadow = false;
    QString m_hint;
    QMenu* m_popup = nullptr;
    bool m_pressed = false;
    quint64 m_nextId = 1;
    size_t m_scanFrom = 0;  // entries before this one have been requested
    TThumbnailLoader m_loader;
};

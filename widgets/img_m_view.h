#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QString>
#include <string>
#include <vector>

#include "widgets/folder_watcher.h"
#include "widgets/thumbnail_loader.h"

class QMenu;

// The grid's order: by file name (numbers in names by value), by the date the
// photograph was taken (EXIF DateTimeOriginal, else the file's time), or by
// type (the extension, then the name).
enum class TGridSortKey { Name, DateTaken, Type };
// Which files the grid lists: every readable image, RAW files only or JPEG
// files only.
enum class TGridFileKind { All, Raw, Jpeg };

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
// Entries are kept in the sort order (by name unless told otherwise). The folder
// of the last fill is watched while WatchFolder is on: files that come, change
// or go while it is shown are added, loaded again or removed in batches, and
// the selections, the current image and what is in view stay as they were.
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
    // content a registered format recognises; of the kind the file filter lets
    // through), at most `limit` of them (-1: no limit), in the sort order. Returns
    // the number added. The folder is then watched.
    int FillFromDirectory(const std::string& folder, int limit = -1);
    // The folder of the last fill; empty after Clear.
    const std::string& Folder() const { return m_folder; }
    // Reads the folder again: files that came are added, files that went are
    // removed, the others keep their thumbnails, selection and place.
    void SyncWithFolder();
    // Every entry's file, in the grid's order.
    std::vector<std::string> FileNames() const;
    // Index of the entry of a full path, -1 when none.
    int IndexOfFile(const std::string& fileName) const;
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
    // Watch the folder of the last fill for files that come, change or go.
    bool WatchFolder = true;
    TFolderWatcher& Watcher() { return m_watcher; }
    // The order of the entries; setting it sorts them at once.
    TGridSortKey SortKey() const { return m_sortKey; }
    bool SortDescending() const { return m_sortDescending; }
    void SetSortOrder(TGridSortKey key, bool descending);
    // Which files are listed; setting it reads the folder again.
    TGridFileKind FileKind() const { return m_fileKind; }
    void SetFileKind(TGridFileKind kind);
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
        quint64 requestId = 0;  // of the thumbnail load under way or done
        std::string fileName;
        QString caption;
        QImage thumb;
        int originalWidth = 0, originalHeight = 0, bitCount = 0;
        State state = State::Pending;
        // Thumbnail size and device pixel ratio the image was loaded for; a new
        // size or ratio reloads it.
        int loadedWidth = 0, loadedHeight = 0;
        double loadedRatio = 0;
        // The date the order by date uses, as YYYYMMDDhhmmss; read when first
        // needed (dateRead).
        long long dateTaken = 0;
        bool dateRead = false;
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
    int indexOfRequest(quint64 requestId) const;
    void removeEntry(int index);
    Entry makeEntry(const std::string& fileName) const;
    // The readable files of the folder of the kind the filter lets through.
    std::vector<std::string> listFolder(const std::string& folder) const;
    // Whether the file is of the kind the filter lets through, by its content.
    bool passesFilter(const std::string& path) const;
    // Whether a file is listed: not hidden, a regular file of a format the
    // program reads (by its extension, else by its content), of the kind the
    // filter lets through.
    bool listable(const std::string& path) const;
    // What a rebuild keeps in place, taken before the entries are taken apart.
    struct Kept {
        std::vector<quint64> selected;  // in selection order
        quint64 current = 0, anchor = 0, top = 0;
        int topOffset = 0, count = 0;
    };
    Kept keep() const;
    // Puts `entries` in the sort order and makes them the grid's: the
    // selections follow their entries, the entry at the top of the view stays
    // where it was.
    void rebuild(std::vector<Entry> entries, const Kept& kept);
    void readDates(std::vector<Entry>& entries) const;
    void onFolderChanged(const QStringList& names, bool rescan);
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
    std::string m_folder;
    TGridSortKey m_sortKey = TGridSortKey::Name;
    bool m_sortDescending = false;
    TGridFileKind m_fileKind = TGridFileKind::All;
    TThumbnailLoader m_loader;
    TFolderWatcher m_watcher;
};

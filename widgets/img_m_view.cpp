/*
 * Shows a grid of image thumbnails with selection, sorting, background loading and live following
 * of a folder. Most changes of the list go through keep, a new entry vector and rebuild, which
 * sorts the entries and finds selection, current image and scroll place again by entry id.
 * scheduleLoads hands entries to the loader, visible ones first; onLoaded and onFailed match a
 * result by its request number and call scheduleLoads again, so loading keeps itself going.
 * Selection, current image and anchor are indices into m_entries, so code that changes that vector
 * must bring them along.
 */
#include "widgets/img_m_view.h"

#include <sys/stat.h>

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_text.h"
#include "imaging/img_io.h"
#include "widgets/ie_qimage.h"

namespace {

// Sizes of the parts of a cell, in pixels.
constexpr int kSpacing = 6;      // between neighbouring cells
constexpr int kInnerBorder = 4;  // white space between the frame and the image
constexpr int kCaptionGap = 3;   // between the thumbnail frame and its caption
// Thumbnail sides the grid accepts; a stored size outside this cannot come from
// the program and would only exhaust memory.
constexpr int kMinThumb = 1;
constexpr int kMaxThumb = 1024;
// The largest side for which the embedded preview is good enough.
constexpr int kEmbeddedPreviewLimit = 200;

// A length of the view in device pixels, rounded up.
int deviceLength(int logical, double ratio) {
    // The small margin keeps 142 x 2.0000000001 at 284.
    return std::max(1, int(std::ceil(logical * ratio - 1e-6)));
}

// Where a thumbnail goes in its box, both in the view's pixels. In device pixels
// the thumbnail keeps its own size, made smaller to fit the box; a preview that
// is smaller than the picture it stands for (an EXIF thumbnail) is enlarged by
// up to the ratio, so that it shows as large as on a screen of ratio 1. The place
// is rounded to whole device pixels, so that a thumbnail of the size it is drawn
// at is copied pixel for pixel.
QRectF thumbnailTarget(const QImage& thumb, int pictureSide, const QRect& box, double ratio) {
    // Everything from here to the return is counted in device pixels; the last line divides by the
    // ratio to get back to the view's units.
    const QRect deviceBox(int(std::lround(box.x() * ratio)), int(std::lround(box.y() * ratio)),
                          deviceLength(box.width(), ratio), deviceLength(box.height(), ratio));
    // A thumbnail loaded for another ratio keeps its size in the view until it
    // has loaded again.
    QSizeF size = QSizeF(thumb.size()) * (ratio / thumb.devicePixelRatio());
    const double side = std::max(size.width(), size.height());
    // A 160 x 120 preview of a 4000 pixel picture at ratio 2 gets max(160, min(4000, 320)) = 320
    // as its longer side, so 320 x 240. The picture's own side is the ceiling, so a small picture
    // is not blown up, and a picture side of 0 leaves the thumbnail at its size.
    const double wanted = std::max(side, std::min(double(pictureSide), side * ratio));
    size *= wanted / side;
    if (size.width() > deviceBox.width() || size.height() > deviceBox.height())
        size.scale(QSizeF(deviceBox.size()), Qt::KeepAspectRatio);
    const int w = std::max(1, int(std::lround(size.width())));
    const int h = std::max(1, int(std::lround(size.height())));
    const int x = deviceBox.x() + (deviceBox.width() - w) / 2;
    const int y = deviceBox.y() + (deviceBox.height() - h) / 2;
    return QRectF(x / ratio, y / ratio, w / ratio, h / ratio);
}

}  // namespace

TImgMView::TImgMView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, move events come only while a button is held, and mouseMoved would be
    // silent during plain hovering.
    viewport()->setMouseTracking(true);
    // paintEvent fills the exposed area itself, so a fill by Qt beforehand would be wasted.
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(&m_loader, &TThumbnailLoader::loaded, this, &TImgMView::onLoaded);
    connect(&m_loader, &TThumbnailLoader::failed, this, &TImgMView::onFailed);
    connect(&m_watcher, &TFolderWatcher::changed, this, &TImgMView::onFolderChanged);
}

TImgMView::~TImgMView() {
    m_loader.Cancel();
}

// ---------------------------------------------------------------------------
// Entries

void TImgMView::Clear() {
    // m_nextId is not set back here: numbers are not used twice, so a result that still arrives
    // for an old request matches none of the entries added later.
    m_loader.Cancel();
    m_watcher.Stop();
    // With an empty m_folder, SyncWithFolder and onFolderChanged return at once, so nothing brings
    // the cleared files back.
    m_folder.clear();
    m_entries.clear();
    m_selection.clear();
    m_current = -1;
    m_anchor = -1;
    m_scanFrom = 0;
    // The range is set after the entries are gone, because it is worked out from their count.
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    emit selectionChanged();
    emit countChanged();
}

namespace {

std::string folderPrefix(const std::string& folder) {
    return folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

}  // namespace

// Opens and examines the file unless all kinds are wanted, so a filter costs a read for each file
// listed. A file that cannot be opened, or whose format is not recognised, fails every filter but
// All.
bool TImgMView::passesFilter(const std::string& path) const {
    if (m_fileKind == TGridFileKind::All) return true;
    // The kind by the content, as the file will be read: a DNG kept as ".tif"
    // is a RAW file.
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    const auto format = stream.IsOpen() ? IEFileFormatForStream(path, stream) : nullptr;
    if (!format) return false;
    if (m_fileKind == TGridFileKind::Jpeg) return format->FileType == ioJPEG;
    return format->FileType == ioRAW || format->FileType >= ioPluginBase;
}

// The one test of whether a file belongs in the grid, used for whole listings and for single
// reports of the watcher. The cheap checks come first and the ones that may look into the content
// last. A file that is gone fails the regular-file check, which is how onFolderChanged notices a
// deletion.
bool TImgMView::listable(const std::string& path) const {
    namespace fs = std::filesystem;
    const std::string name = IEExtractFileName(path);
    if (name.empty() || name.front() == '.') return false;  // hidden
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;  // folders and devices
    // By the extension, or by the content when the extension names no format
    // (a DNG kept as ".bak" or without an extension).
    return IEFileLooksReadable(path) && passesFilter(path);
}

std::vector<std::string> TImgMView::listFolder(const std::string& folder) const {
    namespace fs = std::filesystem;
    const std::string prefix = folderPrefix(folder);
    std::vector<std::string> names;
    std::error_code ec;
    // Errors are collected in ec instead of being thrown. A folder that cannot be opened gives an
    // empty list, and an error midway ends the loop with the names found so far.
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (listable(prefix + name)) names.push_back(name);
    }
    return names;
}

// The caller gives the entry its id from m_nextId; rebuild needs ids that differ, since it finds
// entries again by them.
TImgMView::Entry TImgMView::makeEntry(const std::string& fileName) const {
    Entry e;
    e.fileName = fileName;
    const size_t slash = fileName.find_last_of('/');
    e.caption =
        QString::fromStdString(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
    return e;
}

namespace {

// "2024:05:17 14:03:59" as 20240517140359; 0 for anything else.
long long exifDateKey(const std::string& text) {
    long long key = 0;
    int digits = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            key = key * 10 + (c - '0');
            if (++digits == 14) break;
        } else if (c != ':' && c != ' ' && c != '-' && c != 'T') {
            return 0;
        }
    }
    // Dividing by 10000000000 leaves the year: 20240517140359 gives 2024. Fewer than 14 digits, or
    // a field filled with zeros (year 0), count as no date. Text after the fourteenth digit is not
    // looked at.
    return digits == 14 && key / 10000000000LL >= 1800 ? key : 0;
}

// The file's modification time in local time, in the same form.
long long fileDateKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    std::tm local{};
    const time_t t = st.st_mtime;
    if (!localtime_r(&t, &local)) return 0;
    // tm_year counts from 1900 and tm_mon from 0, so 124, 4, 17 and 14:03:59 become
    // 20240517140359. Keys built this way compare as plain numbers in time order.
    return (local.tm_year + 1900LL) * 10000000000LL + (local.tm_mon + 1LL) * 100000000LL +
           local.tm_mday * 1000000LL + local.tm_hour * 10000LL + local.tm_min * 100LL +
           local.tm_sec;
}

// Prefers the date in the metadata; a missing or unusable one gives 0 and falls through to the
// file's time. The result is 0 when that fails too, which places the file before all dated ones in
// ascending order.
long long dateKeyOf(const std::string& path) {
    try {
        TImgIO io;
        io.LoadInfoFromFile(path);
        if (const long long key = exifDateKey(io.Params.EXIF_DateTimeOriginal)) return key;
    } catch (const std::exception&) {
        // Unreadable now (being written, gone): the file's time stands in.
    }
    return fileDateKey(path);
}

}  // namespace

// Does nothing for other sort keys, so dates are read when they are first needed. dateRead then
// keeps a later rebuild from opening the files again; onFolderChanged clears it for a file whose
// content changed.
void TImgMView::readDates(std::vector<Entry>& entries) const {
    if (m_sortKey != TGridSortKey::DateTaken) return;
    // The pointers stay valid because the call below blocks and the vector does not grow
    // meanwhile. Each task writes to its own entry alone, so no lock is needed.
    std::vector<Entry*> unread;
    for (Entry& e : entries)
        if (!e.dateRead) unread.push_back(&e);
    // The metadata of a large folder is read on every processor; the window
    // waits for it, since the order depends on every date.
    QtConcurrent::blockingMap(unread, [](Entry* e) {
        e->dateTaken = dateKeyOf(e->fileName);
        e->dateRead = true;
    });
}

// Must run before m_entries is moved from or cleared, since it turns indices into ids through that
// vector and reads the layout from its size. Id 0 stands for no entry.
TImgMView::Kept TImgMView::keep() const {
    // What stays in place: the selection in its order, the current image, the
    // anchor of Shift runs, and the first entry in view with its offset.
    auto idAt = [this](int index) {
        return index >= 0 && index < ImageCount() ? m_entries[size_t(index)].id : 0;
    };
    Kept k;
    for (int s : m_selection) k.selected.push_back(idAt(s));
    k.current = idAt(m_current);
    k.anchor = idAt(m_anchor);
    int first = 0, last = -1;
    visibleRange(first, last);
    k.top = first <= last ? idAt(first) : 0;
    // The offset is 0 or negative: a view scrolled 20 pixels into a row records -20 for the first
    // entry.
    k.topOffset = first <= last ? cellRect(first).top() : 0;
    k.count = ImageCount();
    return k;
}

// Takes the complete new list and makes it the grid's, with before describing the state that keep
// saw. Entries that came over unchanged hold their id, thumbnail and load state, so a new order
// does not load anything again. Callers clear m_entries but leave m_selection as it was, because
// its old size is compared below.
void TImgMView::rebuild(std::vector<Entry> entries, const Kept& before) {
    const std::vector<quint64>& selected = before.selected;
    const quint64 current = before.current, anchor = before.anchor, top = before.top;
    const int topOffset = before.topOffset, oldCount = before.count;

    readDates(entries);
    const bool descending = m_sortDescending;
    const TGridSortKey key = m_sortKey;
    const auto typeOf = [](const Entry& e) {
        return IEUpperAscii(IEExtractExtension(e.caption.toStdString()));
    };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        // Descending order swaps the operands instead of negating the result. Two equal entries
        // then give false in both directions, as std::stable_sort requires, while a negated "less"
        // would give true for both.
        const Entry& x = descending ? b : a;
        const Entry& y = descending ? a : b;
        if (key == TGridSortKey::DateTaken && x.dateTaken != y.dateTaken)
            return x.dateTaken < y.dateTaken;
        // Extensions are compared in upper case, so ".jpg" and ".JPG" form one group. Within a
        // group, or among equal dates, the name decides, and the full path settles files of the
        // same name from different folders.
        if (key == TGridSortKey::Type) {
            const std::string tx = typeOf(x), ty = typeOf(y);
            if (tx != ty) return tx < ty;
        }
        const std::string nx = x.caption.toStdString(), ny = y.caption.toStdString();
        if (nx != ny) return IENaturalLess(nx, ny);
        return x.fileName < y.fileName;
    });
    m_entries = std::move(entries);

    // One pass builds the map from id to new index, which saves a search through all entries for
    // each selected image.
    std::unordered_map<quint64, int> indexOf;
    for (size_t i = 0; i < m_entries.size(); ++i) indexOf[m_entries[i].id] = int(i);
    const auto find = [&](quint64 id) {
        const auto it = indexOf.find(id);
        return it == indexOf.end() ? -1 : it->second;
    };
    std::vector<int> kept;
    for (quint64 id : selected)
        if (const int i = find(id); i >= 0) kept.push_back(i);
    // A difference in size means that selected entries are gone, because the ids are looked up one
    // by one. A new order alone changes the indices but does not count as a changed selection and
    // sends no selectionChanged.
    const bool selectionTouched = kept.size() != m_selection.size();
    m_selection = std::move(kept);
    const int newCurrent = find(current);
    m_current = newCurrent;
    m_anchor = find(anchor);
    // The positions have changed, so entries that still need loading may now stand anywhere; the
    // background scan starts over and passes by those already loaded.
    m_scanFrom = 0;

    updateScrollBars();
    // Puts the entry that was first in view back at its old height. If it stood at -20 and now
    // lies at 280 with the bar at 100, the bar goes to 100 + 280 + 20 = 400 and the entry is at
    // -20 again. The range has to be updated first, since setValue is held to it.
    if (const int t = find(top); t >= 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + cellRect(t).top() - topOffset);
    viewport()->update();
    scheduleLoads();
    if (selectionTouched || (current != 0 && newCurrent < 0)) emit selectionChanged();
    if (ImageCount() != oldCount) emit countChanged();
}

// Adds the folder's files to the entries already in the grid; a caller who wants the folder alone
// calls Clear first. A negative limit takes all files and 0 takes none. Returns the number added,
// and from then on this is the folder that is synchronised and, if WatchFolder is set, watched.
int TImgMView::FillFromDirectory(const std::string& folder, int limit) {
    std::vector<std::string> names = listFolder(folder);
    // The file system gives no useful order.
    std::sort(names.begin(), names.end(), IENaturalLess);

    const std::string prefix = folderPrefix(folder);
    std::vector<Entry> added;
    for (const std::string& name : names) {
        if (limit >= 0 && int(added.size()) >= limit) break;
        added.push_back(makeEntry(prefix + name));
        added.back().id = m_nextId++;
    }
    const Kept kept = keep();
    std::vector<Entry> entries = std::move(m_entries);
    const int count = int(added.size());
    for (Entry& e : added) entries.push_back(std::move(e));
    m_entries.clear();
    // With a limit the files are taken in name order and then put in the grid's.
    rebuild(std::move(entries), kept);
    m_folder = folder;
    if (WatchFolder)
        m_watcher.Watch(folder);
    else
        m_watcher.Stop();
    // rebuild signals a new count only when it differs, so this covers the empty folder:
    // countChanged is sent once for each call either way.
    if (count == 0) emit countChanged();
    return count;
}

// Lists the folder afresh and changes only what differs: entries of vanished files are dropped,
// new files are added, and the rest keep their thumbnails. Files that were changed in place are
// not noticed here, as names alone are compared.
void TImgMView::SyncWithFolder() {
    if (m_folder.empty()) return;
    const std::vector<std::string> names = listFolder(m_folder);
    const std::unordered_set<std::string> present(names.begin(), names.end());
    const std::string prefix = folderPrefix(m_folder);
    const Kept kept = keep();
    std::vector<Entry> entries;
    std::unordered_set<std::string> shown;
    for (Entry& e : m_entries) {
        // With the prefix "/a/", the entry "/a/x.jpg" is looked up as "x.jpg", while "/b/y.jpg"
        // belongs elsewhere and stays whatever the listing says.
        if (e.fileName.compare(0, prefix.size(), prefix) == 0 &&
            !present.count(e.fileName.substr(prefix.size())))
            continue;
        // The name has to be copied before the next line moves the entry away.
        shown.insert(e.fileName);
        entries.push_back(std::move(e));
    }
    for (const std::string& name : names) {
        if (shown.count(prefix + name)) continue;
        entries.push_back(makeEntry(prefix + name));
        entries.back().id = m_nextId++;
    }
    m_entries.clear();
    rebuild(std::move(entries), kept);
}

// Sorts each reported name into gone, came or changed by comparing what the disk holds now with
// what the grid shows, so the kind of event does not matter. A file that no longer passes the
// filter counts as gone. A name that is neither listable nor shown is ignored, and a batch of such
// names leaves the grid untouched.
void TImgMView::onFolderChanged(const QStringList& names, bool rescan) {
    if (m_folder.empty()) return;
    if (rescan) return SyncWithFolder();
    namespace fs = std::filesystem;
    const std::string prefix = folderPrefix(m_folder);
    std::unordered_set<std::string> shown, gone, changed;
    for (const Entry& e : m_entries) shown.insert(e.fileName);
    std::vector<std::string> came;
    for (const QString& qname : names) {
        const std::string name = qname.toStdString();
        const std::string path = prefix + name;
        const bool listed = listable(path);
        const bool inGrid = shown.count(path) > 0;
        if (!listed && inGrid)
            gone.insert(path);
        else if (listed && !inGrid)
            came.push_back(path);
        else if (listed)
            changed.insert(path);
    }
    if (gone.empty() && came.empty() && changed.empty()) return;
    const Kept kept = keep();
    std::vector<Entry> entries;
    entries.reserve(m_entries.size() + came.size());
    for (Entry& e : m_entries) {
        if (gone.count(e.fileName)) continue;
        if (changed.count(e.fileName)) {
            // Loaded again; the old thumbnail shows until the new one is there,
            // and a load still under way for the old content is not taken.
            e.state = State::Pending;
            e.requestId = 0;
            e.dateRead = false;
        }
        entries.push_back(std::move(e));
    }
    for (const std::string& path : came) {
        entries.push_back(makeEntry(path));
        entries.back().id = m_nextId++;
    }
    m_entries.clear();
    rebuild(std::move(entries), kept);
}

void TImgMView::SetSortOrder(TGridSortKey key, bool descending) {
    if (key == m_sortKey && descending == m_sortDescending) return;
    m_sortKey = key;
    m_sortDescending = descending;
    const Kept kept = keep();
    std::vector<Entry> entries = std::move(m_entries);
    m_entries.clear();
    rebuild(std::move(entries), kept);
    // rebuild holds the first visible entry in place, which after a new order can leave the
    // current image far outside the view. With no current image the index is -1 and nothing
    // scrolls.
    EnsureVisible(m_current);
}

void TImgMView::SetFileKind(TGridFileKind kind) {
    if (kind == m_fileKind) return;
    m_fileKind = kind;
    // The filter is applied while listing, so a new listing both drops the files that no longer
    // fit and brings in those that now do. Entries from outside the folder are not filtered.
    SyncWithFolder();
}

std::vector<std::string> TImgMView::FileNames() const {
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const Entry& e : m_entries) names.push_back(e.fileName);
    return names;
}

// Compares the full path as stored, character by character; with the same file in the grid twice,
// the first one is found.
int TImgMView::IndexOfFile(const std::string& fileName) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].fileName == fileName) return int(i);
    return -1;
}

// Takes the file without checking it against the filter or the entries already present. The
// returned index is the place after sorting, which need not be the last; the id is copied first
// because the entry itself is moved.
int TImgMView::AppendImage(const std::string& fileName) {
    Entry e = makeEntry(fileName);
    e.id = m_nextId++;
    const quint64 id = e.id;
    const Kept kept = keep();
    std::vector<Entry> entries = std::move(m_entries);
    entries.push_back(std::move(e));
    m_entries.clear();
    rebuild(std::move(entries), kept);
    return indexOfId(id);
}

std::string TImgMView::ImageFileName(int index) const {
    if (index < 0 || index >= ImageCount()) return {};
    return m_entries[size_t(index)].fileName;
}

QString TImgMView::ImageCaption(int index) const {
    if (index < 0 || index >= ImageCount()) return {};
    return m_entries[size_t(index)].caption;
}

int TImgMView::GetImageOriginalWidth(int index) const {
    if (index < 0 || index >= ImageCount()) return 0;
    return m_entries[size_t(index)].originalWidth;
}

int TImgMView::GetImageOriginalHeight(int index) const {
    if (index < 0 || index >= ImageCount()) return 0;
    return m_entries[size_t(index)].originalHeight;
}

int TImgMView::GetImageBitCount(int index) const {
    if (index < 0 || index >= ImageCount()) return 0;
    return m_entries[size_t(index)].bitCount;
}

QImage TImgMView::ImageThumbnail(int index) const {
    if (index < 0 || index >= ImageCount()) return {};
    return m_entries[size_t(index)].thumb;
}

// A changed file counts as pending as well, even though its old thumbnail is still on show.
int TImgMView::PendingThumbnailCount() const {
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return e.state == State::Pending || e.state == State::Loading;
    }));
}

int TImgMView::indexOfId(quint64 id) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id) return int(i);
    return -1;
}

int TImgMView::indexOfRequest(quint64 requestId) const {
    // 0 marks an entry whose request was called off by onFolderChanged, so it must not match
    // anything.
    if (requestId == 0) return -1;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].requestId == requestId) return int(i);
    return -1;
}

// Takes out one entry without a rebuild and shifts every stored index behind it. Removing 5 from
// the selection {2, 5, 7} leaves {2, 6}. The index must be valid.
void TImgMView::removeEntry(int index) {
    m_entries.erase(m_entries.begin() + index);
    std::vector<int> kept;
    kept.reserve(m_selection.size());
    for (int s : m_selection) {
        if (s == index) continue;
        kept.push_back(s > index ? s - 1 : s);
    }
    // Worked out before the swap and the shifts below, since it needs the old selection size and
    // the old current index.
    const bool selectionTouched = kept.size() != m_selection.size() || m_current >= index;
    m_selection.swap(kept);
    if (m_current == index)
        m_current = -1;
    else if (m_current > index)
        --m_current;
    if (m_anchor == index)
        m_anchor = -1;
    else if (m_anchor > index)
        --m_anchor;
    // The scan position moves with its entry; otherwise the next entry to load would be skipped.
    if (m_scanFrom > size_t(index)) --m_scanFrom;
    updateScrollBars();
    viewport()->update();
    if (selectionTouched) emit selectionChanged();
    emit countChanged();
}

// ---------------------------------------------------------------------------
// Thumbnail loading

void TImgMView::scheduleLoads() {
    if (m_entries.empty()) return;
    // Keep the pool busy but its queue short, so that what scrolls into view
    // next is loaded next.
    const int limit = std::max(2, m_loader.Pool().maxThreadCount() * 2);
    if (m_loader.Pending() >= limit) return;
    int first = 0, last = -1;
    visibleRange(first, last);
    for (int i = first; i <= last && m_loader.Pending() < limit; ++i)
        if (m_entries[size_t(i)].state == State::Pending) requestLoad(i);
    // Rule for m_scanFrom: no entry before it is in state Pending. Code that sets an entry back to
    // Pending must lower it, as reloadStale and onLoaded do, or go through rebuild, which sets it
    // to 0. Otherwise that entry loads only once it scrolls into view.
    while (m_scanFrom < m_entries.size() && m_loader.Pending() < limit) {
        if (m_entries[m_scanFrom].state == State::Pending) requestLoad(int(m_scanFrom));
        ++m_scanFrom;
    }
}

void TImgMView::requestLoad(int index) {
    Entry& e = m_entries[size_t(index)];
    const double ratio = devicePixelRatioF();
    TThumbnailRequest r;
    r.fileName = e.fileName;
    // A width of 150 leaves 150 - 2 * 4 = 142 inside the border, which is 284 device pixels at
    // ratio 2. The lower bound of 1 matters for thumbnails of 8 pixels or less.
    r.boxWidth = deviceLength(std::max(1, m_thumbWidth - 2 * kInnerBorder), ratio);
    r.boxHeight = deviceLength(std::max(1, m_thumbHeight - 2 * kInnerBorder), ratio);
    // The choice follows the logical size: on a screen of ratio 2 a RAW file
    // without its preview would be decoded whole for every thumbnail.
    r.embedded = EnableLoadEXIFThumbnails && m_thumbWidth <= kEmbeddedPreviewLimit &&
                 m_thumbHeight <= kEmbeddedPreviewLimit;
    r.alpha = EnableAlphaChannel;
    e.state = State::Loading;
    // The size and ratio asked for are kept with the entry, because the settings may change before
    // the result arrives; loadedForNow compares the two.
    e.loadedWidth = m_thumbWidth;
    e.loadedHeight = m_thumbHeight;
    e.loadedRatio = ratio;
    // Each load gets a fresh number, so a late result of an earlier request for the same entry
    // finds no match and is dropped.
    e.requestId = m_nextId++;
    m_loader.Request(e.requestId, r);
}

bool TImgMView::loadedForNow(const Entry& e) const {
    return e.loadedWidth == m_thumbWidth && e.loadedHeight == m_thumbHeight &&
           e.loadedRatio == devicePixelRatioF();
}

void TImgMView::onLoaded(quint64 id, const TThumbnailResult& result) {
    const int index = indexOfRequest(id);
    if (index >= 0) {
        Entry& e = m_entries[size_t(index)];
        e.thumb = result.image;
        // The ratio the image was loaded for, not the present one: thumbnailTarget works out from
        // it how large the thumbnail shows until a new one is there.
        e.thumb.setDevicePixelRatio(e.loadedRatio);
        e.originalWidth = result.originalWidth;
        e.originalHeight = result.originalHeight;
        e.bitCount = result.bitCount;
        // If the thumbnail size or the ratio changed during the load, the image is shown all the
        // same but the entry goes back in line for another load.
        e.state = loadedForNow(e) ? State::Loaded : State::Pending;
        if (e.state == State::Pending && m_scanFrom > size_t(index)) m_scanFrom = size_t(index);
        const QRect r = cellRect(index);
        if (r.intersects(viewport()->rect())) viewport()->update(r);
    }
    // Runs even when no entry matched, since a finished request leaves room in the loader's queue
    // either way.
    scheduleLoads();
}

// A failed entry stays failed through resizing, because reloadStale looks at loaded ones only; a
// change reported for the file sets it to Pending again.
void TImgMView::onFailed(quint64 id, const TThumbnailResult&) {
    const int index = indexOfRequest(id);
    if (index >= 0) {
        if (RemoveCorrupted)
            removeEntry(index);
        else
            m_entries[size_t(index)].state = State::Failed;
    }
    scheduleLoads();
}

// ---------------------------------------------------------------------------
// Selections

int TImgMView::MultiSelectedImages(int i) const {
    if (i < 0 || i >= MultiSelectedImagesCount()) return -1;
    return m_selection[size_t(i)];
}

bool TImgMView::IsSelected(int index) const {
    return std::find(m_selection.begin(), m_selection.end(), index) != m_selection.end();
}

// Sets selection, current image and anchor together; -1 empties all three. Repainting and signals
// are left to the caller.
void TImgMView::selectOnly(int index) {
    m_selection.clear();
    if (index >= 0) m_selection.push_back(index);
    m_current = index;
    m_anchor = index;
}

void TImgMView::SetSelectedItem(int index) {
    if (index < -1 || index >= ImageCount()) return;
    selectOnly(index);
    viewport()->update();
    emit selectionChanged();
}

// Keeps the given order and drops repeated or invalid indices: with 5 images, {3, 3, 9, 1} becomes
// {3, 1}. The current image need not be among the selected ones, and an invalid one becomes -1.
void TImgMView::SetSelection(const std::vector<int>& indices, int current) {
    m_selection.clear();
    for (int i : indices)
        if (i >= 0 && i < ImageCount() && !IsSelected(i)) m_selection.push_back(i);
    m_current = current >= 0 && current < ImageCount() ? current : -1;
    m_anchor = m_current;
    if (m_current >= 0) EnsureVisible(m_current);
    viewport()->update();
    emit selectionChanged();
}

// Scrolls by the least amount that shows the cell. In a view 400 high, a cell whose bottom is at
// 449 moves the bar by 449 - 400 + 1 = 50, which puts that bottom on the last visible row of
// pixels, 399.
void TImgMView::EnsureVisible(int index) {
    if (index < 0 || index >= ImageCount()) return;
    const QRect cell = cellRect(index);
    QScrollBar* bar = verticalScrollBar();
    if (cell.top() < 0)
        bar->setValue(bar->value() + cell.top());
    else if (cell.bottom() >= viewport()->height())
        bar->setValue(bar->value() + cell.bottom() - viewport()->height() + 1);
}

void TImgMView::SelectAll() {
    m_selection.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) m_selection[i] = int(i);
    m_current = ImageCount() - 1;
    m_anchor = m_current;
    viewport()->update();
    emit selectionChanged();
}

void TImgMView::Deselect() {
    m_selection.clear();
    m_current = -1;
    m_anchor = -1;
    viewport()->update();
    emit selectionChanged();
}

// ---------------------------------------------------------------------------
// Settings and layout

void TImgMView::SetThumbWidth(int w) {
    // Sets the value alone; Update must follow to fit the scroll bar, repaint, and load the
    // thumbnails for the new size.
    m_thumbWidth = std::clamp(w, kMinThumb, kMaxThumb);
}

void TImgMView::SetThumbHeight(int h) {
    m_thumbHeight = std::clamp(h, kMinThumb, kMaxThumb);
}

void TImgMView::reloadStale() {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& e = m_entries[i];
        // Entries still loading are left alone, as onLoaded makes the same check when their result
        // comes.
        if (e.state == State::Loaded && !loadedForNow(e)) {
            e.state = State::Pending;
            m_scanFrom = std::min(m_scanFrom, i);
        }
    }
}

void TImgMView::Update() {
    // Stale entries must be back in Pending before scheduleLoads looks for work, and the scroll
    // range must fit the new cell size before the visible range is taken from it.
    reloadStale();
    updateScrollBars();
    viewport()->update();
    scheduleLoads();
}

void TImgMView::SetSoftShadow(bool on) {
    m_softShadow = on;
    viewport()->update();
}

int TImgMView::cellWidth() const {
    return m_thumbWidth + 2 * kSpacing;
}

int TImgMView::cellHeight() const {
    return m_thumbHeight + kCaptionGap + fontMetrics().height() + 2 * kSpacing;
}

int TImgMView::columns() const {
    // With thumbnails 150 wide a cell takes 162, so a view 700 wide holds 699 / 162 = 4 columns. A
    // view narrower than one cell still has one column, which keeps the divisions by the column
    // count valid.
    return std::max(1, (viewport()->width() - 1) / cellWidth());
}

int TImgMView::columnGap() const {
    const int cols = columns();
    // Continuing with 700: (699 - 4 * 162) / 4 = 12 pixels go to each column, half of them before
    // the first one.
    return std::max(0, (viewport()->width() - 1 - cols * cellWidth()) / cols);
}

// The result is in viewport coordinates, so it changes with the scroll bar and its top is negative
// for rows above the view.
QRect TImgMView::cellRect(int index) const {
    const int cols = columns();
    const int row = index / cols, col = index % cols;
    // Spare width is shared out between the columns, so the grid stays centred.
    const int gap = columnGap();
    return QRect(gap / 2 + col * (cellWidth() + gap),
                 row * cellHeight() - verticalScrollBar()->value(), cellWidth(), cellHeight());
}

// Both ends are inclusive. With rows 100 high, 4 columns, the bar at 250 and a view 400 high, rows
// 2 to 6 are touched, which gives entries 8 to 27. An empty grid gives 0 and -1, so loops from
// first to last do not run.
void TImgMView::visibleRange(int& first, int& last) const {
    const int cols = columns();
    const int top = verticalScrollBar()->value();
    const int firstRow = top / cellHeight();
    const int lastRow = (top + viewport()->height()) / cellHeight();
    first = std::min(ImageCount(), firstRow * cols);
    last = std::min(ImageCount() - 1, (lastRow + 1) * cols - 1);
}

void TImgMView::updateScrollBars() {
    // Rounds up: 9 images in 4 columns need (9 + 3) / 4 = 3 rows.
    const int rows = (ImageCount() + columns() - 1) / columns();
    const int total = rows * cellHeight();
    QScrollBar* bar = verticalScrollBar();
    // A shorter range can move the bar's value, which leads to scrollContentsBy and from there to
    // scheduleLoads. m_entries must therefore be in its new state before this method is called.
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setSingleStep(std::max(1, cellHeight() / 4));
}

int TImgMView::ImageAtPos(int x, int y) const {
    if (x < 0 || y < 0 || x >= viewport()->width() || y >= viewport()->height()) return -1;
    const int gap = columnGap();
    if (x < gap / 2) return -1;
    const int col = (x - gap / 2) / (cellWidth() + gap);
    // A few pixels can remain to the right of the last column. At a width of 652 with cells of 162
    // and no gap, x = 649 gives column 4 of 0 to 3, which would otherwise name the first image of
    // the next row.
    if (col >= columns()) return -1;
    const int row = (y + verticalScrollBar()->value()) / cellHeight();
    const int index = row * columns() + col;
    if (index < 0 || index >= ImageCount()) return -1;
    // The spacing around a thumbnail is empty space.
    const QRect inner =
        cellRect(index).adjusted(kSpacing / 2, kSpacing / 2, -kSpacing / 2, -kSpacing / 2);
    return inner.contains(x, y) ? index : -1;
}

void TImgMView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    scheduleLoads();
}

void TImgMView::scrollContentsBy(int, int) {
    viewport()->update();
    // The rows that have just come into view are asked for before the background scan goes on.
    scheduleLoads();
}

// ---------------------------------------------------------------------------
// Drawing

void TImgMView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.fillRect(event->rect(), BackgroundColor);
    int first = 0, last = -1;
    visibleRange(first, last);
    for (int i = first; i <= last; ++i) {
        const QRect cell = cellRect(i);
        // Cells outside the exposed area are skipped, so the update of one cell in onLoaded
        // repaints little more than that cell.
        if (cell.intersects(event->rect())) paintEntry(p, i, cell);
    }
}

void TImgMView::paintEntry(QPainter& p, int index, const QRect& cell) {
    const Entry& e = m_entries[size_t(index)];
    const QRect box(cell.left() + kSpacing, cell.top() + kSpacing, m_thumbWidth, m_thumbHeight);

    // Thumbnail area: white inside, a one-pixel frame around it.
    p.fillRect(box, Qt::white);
    const QRect inner = box.adjusted(kInnerBorder, kInnerBorder, -kInnerBorder, -kInnerBorder);
    if (!e.thumb.isNull() && inner.width() > 0 && inner.height() > 0) {
        const double ratio = devicePixelRatioF();
        const QRectF target =
            thumbnailTarget(e.thumb, std::max(e.originalWidth, e.originalHeight), inner, ratio);
        if (m_softShadow) {
            // A soft shadow of radius 3 offset by (3, 3): rings of falling strength.
            p.setPen(Qt::NoPen);
            for (int r = 3; r >= 1; --r) {
                // The strengths are 22, 36 and 50 for the radii 3, 2 and 1. Each smaller shape
                // lies on top of the larger one, so the shadow grows darker towards the thumbnail.
                p.setBrush(QColor(0, 0, 0, 22 + (3 - r) * 14));
                p.drawRoundedRect(target.translated(3, 3).adjusted(-r + 1, -r + 1, r - 1, r - 1), r,
                                  r);
            }
        }
        // Copied pixel for pixel when the thumbnail has its drawn size in device
        // pixels; smoothed only when it has to be scaled.
        const QSize deviceSize(int(std::lround(target.width() * ratio)),
                               int(std::lround(target.height() * ratio)));
        p.setRenderHint(QPainter::SmoothPixmapTransform, deviceSize != e.thumb.size());
        p.drawImage(target, e.thumb);
    } else if (e.state != State::Failed) {
        // Not loaded yet: a light placeholder where the thumbnail will be.
        p.fillRect(inner.adjusted(inner.width() / 6, inner.height() / 6, -inner.width() / 6,
                                  -inner.height() / 6),
                   QColor(238, 238, 238));
    }
    p.setPen(ThumbnailFrameColor);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size;
    // taking one off keeps the frame inside the box.
    p.drawRect(box.adjusted(0, 0, -1, -1));

    const QRect caption(cell.left() + 2, box.bottom() + 1 + kCaptionGap, cell.width() - 4,
                        fontMetrics().height());
    p.setPen(palette().color(QPalette::Text));
    p.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
               fontMetrics().elidedText(e.caption, Qt::ElideMiddle, caption.width()));

    if (IsSelected(index)) {
        p.setPen(SelectionColor);
        // The selection frame runs along the edge of the area in which ImageAtPos finds the image,
        // half the spacing inside the cell.
        p.drawRect(cell.adjusted(kSpacing / 2, kSpacing / 2, -kSpacing / 2 - 1, -kSpacing / 2 - 1));
    }
}

// ---------------------------------------------------------------------------
// Mouse and hint

void TImgMView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::RightButton) {
        // The menu acts on what is under the pointer: a thumbnail outside the
        // selection becomes the selection, one inside it becomes current.
        const QPoint pos = event->position().toPoint();
        const int index = ImageAtPos(pos.x(), pos.y());
        // A press on empty space or on the current image changes nothing and sends no signal; the
        // selection stays for the menu to act on.
        if (index < 0 || index == m_current) return;
        if (IsSelected(index)) {
            m_current = index;
            m_anchor = index;
        } else {
            selectOnly(index);
        }
        viewport()->update();
        emit selectionChanged();
        emit currentMoved();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Set before the hit test, so that a press on empty space still ends in clicked when the
    // button is released; the selection is left as it is.
    m_pressed = true;
    const QPoint pos = event->position().toPoint();
    const int index = ImageAtPos(pos.x(), pos.y());
    if (index < 0) return;
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (EnableMultiSelect && (mods & Qt::ControlModifier) && !(mods & Qt::ShiftModifier)) {
        const auto it = std::find(m_selection.begin(), m_selection.end(), index);
        if (it != m_selection.end()) {
            m_selection.erase(it);
            if (m_current == index) m_current = -1;
        } else {
            m_selection.push_back(index);
            m_current = index;
        }
        // The anchor moves even when the click took the image out of the selection, so a following
        // Shift click starts its run here.
        m_anchor = index;
    } else if (EnableMultiSelect && (mods & Qt::ShiftModifier) && m_anchor >= 0 &&
               m_anchor < ImageCount()) {
        // Shift alone replaces the selection with the run; Ctrl and Shift together add the run to
        // it.
        if (!(mods & Qt::ControlModifier)) m_selection.clear();
        const int step = index >= m_anchor ? 1 : -1;
        // Walks from the anchor to the clicked image, both included: anchor 7 and a click on 4 add
        // 7, 6, 5, 4 in that order. The anchor is not moved, so the next Shift click spans from
        // the same image.
        for (int i = m_anchor;; i += step) {
            if (!IsSelected(i)) m_selection.push_back(i);
            if (i == index) break;
        }
        m_current = index;
    } else {
        selectOnly(index);
    }
    viewport()->update();
    emit selectionChanged();
}

void TImgMView::keyPressEvent(QKeyEvent* event) {
    const int count = ImageCount();
    if (count == 0) return QAbstractScrollArea::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_current >= 0) emit activated();
        return;
    }
    const int cols = columns();
    const int pageRows = std::max(1, viewport()->height() / cellHeight());
    // Gives the arithmetic below a valid start when there is no current image; the target is then
    // chosen separately after the switch.
    const int from = std::clamp(m_current, 0, count - 1);
    const int lastRow = (count - 1) / cols;
    // Up and Down keep the column and stop at the first and last row; Down into
    // a short last row goes to its last image.
    auto down = [&](int rows) {
        // With 10 images in 4 columns, Down from 7 (row 1, column 3) aims at 2 * 4 + 3 = 11 and is
        // held to 9, the last image.
        const int row = std::min(lastRow, from / cols + rows);
        return std::min(count - 1, row * cols + from % cols);
    };
    auto up = [&](int rows) { return std::max(0, from / cols - rows) * cols + from % cols; };
    int to;
    switch (event->key()) {
        case Qt::Key_Left:
            to = std::max(0, from - 1);
            break;
        case Qt::Key_Right:
            to = std::min(count - 1, from + 1);
            break;
        case Qt::Key_Up:
            to = up(1);
            break;
        case Qt::Key_Down:
            to = down(1);
            break;
        case Qt::Key_PageUp:
            to = up(pageRows);
            break;
        case Qt::Key_PageDown:
            to = down(pageRows);
            break;
        case Qt::Key_Home:
            to = 0;
            break;
        case Qt::Key_End:
            to = count - 1;
            break;
        default:
            // Keys not handled here go to the base class, so they can still scroll or reach the
            // parent widget.
            return QAbstractScrollArea::keyPressEvent(event);
    }
    // Without a current image the first key only makes the first one current.
    if (m_current < 0) to = event->key() == Qt::Key_End ? count - 1 : 0;
    if (EnableMultiSelect && (event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0 &&
        m_anchor < count) {
        // Unlike a click with Ctrl and Shift, a Shift key move always rebuilds the selection as
        // the run from the anchor, so going back towards the anchor makes it shorter.
        m_selection.clear();
        const int step = to >= m_anchor ? 1 : -1;
        for (int i = m_anchor;; i += step) {
            m_selection.push_back(i);
            if (i == to) break;
        }
        m_current = to;
    } else {
        selectOnly(to);
    }
    EnsureVisible(to);
    viewport()->update();
    emit selectionChanged();
    emit currentMoved();
}

void TImgMView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed) return;
    m_pressed = false;
    // Letting go outside the view cancels the click, though the selection made by the press
    // remains.
    if (viewport()->rect().contains(event->position().toPoint())) emit clicked();
}

void TImgMView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressed = true;  // the release that follows is a click as well
    emit doubleClicked();
}

void TImgMView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit mouseMoved(pos.x(), pos.y());
}

void TImgMView::contextMenuEvent(QContextMenuEvent* event) {
    if (m_popup) m_popup->popup(event->globalPos());
}

void TImgMView::SetHint(const QString& text) {
    if (text == m_hint) return;
    m_hint = text;
    // A tip already on screen is changed or hidden at once; otherwise the new text waits for the
    // next tool tip event in viewportEvent.
    if (QToolTip::isVisible()) {
        if (m_hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(QCursor::pos(), m_hint, viewport());
    }
}

bool TImgMView::event(QEvent* event) {
    // The base class handles the event first, so that Update works on a widget that has already
    // taken in the change.
    const bool handled = QAbstractScrollArea::event(event);
    // On a screen of another device pixel ratio the thumbnails load again.
    if (IEIsPixelRatioChange(*event)) Update();
    return handled;
}

bool TImgMView::viewportEvent(QEvent* event) {
    // Tool tip events of the scroll area arrive at the viewport, which is why they are handled
    // here and not in event().
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (m_hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), m_hint, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

/*
 * Keeps the process-wide list of image formats and decides which of them reads a given file.
 * Entries are shared pointers to const data, replaced whole rather than edited, so one handed out
 * stays valid and unchanged after its format is replaced or removed. A shared mutex guards the
 * list: lookups take it shared, changes take it exclusively. Detection works on a copy of the
 * list, so format callbacks run without the lock held.
 */
#include "imaging/ie_formats.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "imaging/ie_stream.h"
#include "imaging/ie_text.h"

namespace {

struct Registry {
    std::shared_mutex mutex;
    std::vector<std::shared_ptr<const TIEFileFormatInfo>> formats;
    int nextPlugin = ioPluginBase;
};

Registry& registry() {
    // Created on first use, so formats can be registered during static initialisation.
    static Registry r;
    return r;
}

// Normalises a list for comparison: ".tif;;TIFF" gives "TIF" and "TIFF", with empty parts dropped.
std::vector<std::string> splitExtensions(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        // Without a further ";" the part ends at the end of the list, and start then becomes size
        // + 1, which stops the loop.
        const size_t semi = std::min(list.find(';', start), list.size());
        std::string ext =
            IEUpperAscii(IETrimBlanks(std::string_view(list).substr(start, semi - start)));
        if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
        if (!ext.empty()) out.push_back(ext);
        start = semi + 1;
    }
    return out;
}

}  // namespace

std::string IEExtractExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string IEExtractFileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void IEFileFormatAdd(TIEFileFormatInfo info) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto entry = std::make_shared<const TIEFileFormatInfo>(std::move(info));
    for (auto& f : r.formats) {
        if (f->FileType == entry->FileType) {
            // The replacement keeps the old position and so its precedence in lookups. The whole
            // entry is exchanged, so a writer set earlier is lost unless the new entry brings its
            // own.
            f = entry;
            return;
        }
    }
    // Keeps the next number above every one added: adding 4096 moves it to 4097, while built-in
    // numbers leave it alone. Removal does not lower it.
    if (entry->FileType >= r.nextPlugin) r.nextPlugin = entry->FileType + 1;
    r.formats.push_back(std::move(entry));
}

bool IEFileFormatSetWriter(int fileType, TIEWriteFunc write,
                           std::vector<TIEPixelFormat> pixelFormats) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    for (auto& f : r.formats) {
        if (f->FileType != fileType) continue;
        // Changes a copy, because other threads may be using the current entry without the lock.
        auto entry = std::make_shared<TIEFileFormatInfo>(*f);
        entry->WriteFunction = std::move(write);
        entry->WritePixelFormats = std::move(pixelFormats);
        f = std::move(entry);
        return true;
    }
    return false;
}

bool IEFileFormatRemove(int fileType) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    const auto it = std::find_if(r.formats.begin(), r.formats.end(),
                                 [&](const auto& f) { return f->FileType == fileType; });
    if (it == r.formats.end()) return false;
    r.formats.erase(it);
    return true;
}

std::shared_ptr<const TIEFileFormatInfo> IEFileFormatFromExtension(const std::string& extOrPath) {
    std::string ext = extOrPath;
    // Text with neither a slash nor a dot is taken as the extension itself, while "/a/photo"
    // counts as a path without one and gives null.
    if (ext.find('/') != std::string::npos || ext.find('.') != std::string::npos)
        ext = IEExtractExtension(ext);
    ext = IEUpperAscii(ext);
    if (ext.empty()) return nullptr;
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    for (const auto& f : r.formats)
        for (const std::string& e : splitExtensions(f->Extensions))
            if (e == ext) return f;
    return nullptr;
}

std::shared_ptr<const TIEFileFormatInfo> IEFileFormatGetInfo(int fileType) {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    for (const auto& f : r.formats)
        if (f->FileType == fileType) return f;
    return nullptr;
}

std::vector<std::shared_ptr<const TIEFileFormatInfo>> IEFileFormatList() {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    // Copies the pointers under the lock, so callers can walk the result while the registry
    // changes.
    return r.formats;
}

std::vector<std::string> IEReadableExtensions() {
    std::vector<std::string> out;
    for (const auto& f : IEFileFormatList()) {
        if (!f->ReadFunction) continue;
        for (const std::string& e : splitExtensions(f->Extensions))
            if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
    return out;
}

// Reserves nothing: the number advances only once a format using it has been added.
int IEFileFormatNextPluginType() {
    Registry& r = registry();
    std::shared_lock lock(r.mutex);
    return r.nextPlugin;
}

namespace {

// The readable format the path's extension names; null without an extension.
std::shared_ptr<const TIEFileFormatInfo> byExtension(const std::string& path) {
    // The extension is cut out here because IEFileFormatFromExtension would take a file simply
    // named "png" for the extension PNG.
    const std::string ext = IEExtractExtension(path);
    if (ext.empty()) return nullptr;
    auto format = IEFileFormatFromExtension(ext);
    // A format that can only write is treated as no match.
    return format && format->ReadFunction ? format : nullptr;
}

}  // namespace

std::shared_ptr<const TIEFileFormatInfo> IEFileFormatForStream(const std::string& path,
                                                               TIEStream& stream) {
    uint8_t head[64];
    stream.Seek(0);
    // A short file gives fewer than 64 bytes, so the tests receive the count actually read.
    const size_t n = stream.Read(head, sizeof head);
    const auto formats = IEFileFormatList();
    const auto tries = [&](const TIEFileFormatInfo& f) {
        return f.TryFunction && f.TryFunction(head, n);
    };
    std::shared_ptr<const TIEFileFormatInfo> chosen;
    for (const auto& f : formats) {
        if (!f->ReadFunction || !f->ClaimFunction) continue;
        // Rewound for each candidate, since the previous claim test may have left the stream
        // anywhere.
        stream.Seek(0);
        if (f->ClaimFunction(stream)) {
            chosen = f;
            break;
        }
    }
    auto byName = byExtension(path);
    // A format without a content test is accepted on its name alone here, but the search below can
    // never pick it, as tries returns false for it.
    if (!chosen && byName && (!byName->TryFunction || tries(*byName))) chosen = byName;
    for (size_t i = 0; !chosen && i < formats.size(); ++i)
        if (formats[i]->ReadFunction && tries(*formats[i])) chosen = formats[i];
    stream.Seek(0);
    return chosen ? chosen : byName;
}

bool IEFileLooksReadable(const std::string& path) {
    // A name that settles the question avoids opening the file. Otherwise one that cannot be
    // opened counts as not readable.
    if (byExtension(path)) return true;
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    return stream.IsOpen() && IEFileFormatForStream(path, stream) != nullptr;
}

/*
 * Turns the names of a batch run into a flat list of files. ExpandBatchSources passes names
 * through and, when recursive, hands each folder to one TreeWalker, which appends files and errors
 * straight to the result. SplitNameList and ParseBatchShard stand apart from the walk: they read
 * the text of a name list and of a "K/N" share.
 */
#include "convert/batch_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/ie_translate.h"
#include "imaging/safe_file.h"

namespace {

// Walks a folder tree depth first, writing into the caller's TBatchExpansion, which must outlive
// it. The readable extensions are collected once, in upper case, and serve every folder.
class TreeWalker {
public:
    explicit TreeWalker(TBatchExpansion& out) : m_out(out) {
        for (const std::string& e : IEReadableExtensions()) m_extensions.insert(IEUpperAscii(e));
    }

    // `folder` ends in "/" (or is empty for the current folder); `subfolder` is
    // its path below the argument, without a final "/".
    void Walk(const std::string& folder, const std::string& subfolder) {
        // An empty `folder` is opened as ".", but the paths built from it get no "./" prefix.
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) {
            m_out.errors.push_back(
                {shown(folder), IETrF("%1 폴더를 읽을 수 없습니다: %2", shown(folder),
                                      IEReadFailureReason(errno))});
            return;
        }
        struct Entry {
            std::string name;
            bool folder;
        };
        // The whole folder is read and closed before the walk descends, so only one directory is
        // open at a time however deep the tree; sorting needs the full list anyway.
        std::vector<Entry> entries;
        const int dfd = dirfd(dir);
        errno = 0;
        while (const dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;  // hidden, and "." and ".."
            bool isFolder = false, isFile = false;
            unsigned char type = d->d_type;
            struct stat st {};
            // Some file systems do not report a type in readdir. Not following links here keeps a
            // link to a folder a link, so it is not walked and cannot lead the walk in a circle.
            if (type == DT_UNKNOWN && fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_UNKNOWN;
            if (type == DT_DIR) {
                isFolder = true;
            } else if (type == DT_REG || type == DT_LNK) {
                // A link counts when it leads to a plain file.
                isFile =
                    type == DT_REG || (fstatat(dfd, d->d_name, &st, 0) == 0 && S_ISREG(st.st_mode));
                // The extension first: most names in a big tree are decided
                // without a look at the file; the others by their content.
                if (isFile && !readable(d->d_name) && !IEFileLooksReadable(folder + d->d_name))
                    isFile = false;
            }
            // FIFOs, sockets, devices and broken links have neither flag set and are dropped here.
            if (isFolder || isFile) entries.push_back({d->d_name, isFolder});
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return IENaturalLess(a.name, b.name); });
        // Files and folders share one order: a.jpg, b/, c.jpg yields a.jpg, all of b, then c.jpg.
        // Below the argument "photos/", the folder "photos/2024/05-12/" has the subfolder
        // "2024/05-12".
        for (const Entry& e : entries) {
            if (e.folder)
                Walk(folder + e.name + "/", subfolder.empty() ? e.name : subfolder + "/" + e.name);
            else
                m_out.sources.push_back({folder + e.name, subfolder});
        }
    }

private:
    bool readable(const char* name) const {
        // Only the part after the last dot counts. A name without a dot, or ending in one, is left
        // to the content check.
        const char* dot = std::strrchr(name, '.');
        return dot && dot[1] && m_extensions.count(IEUpperAscii(dot + 1)) != 0;
    }
    static std::string shown(const std::string& folder) {
        if (folder.empty()) return ".";
        return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1)
                                                         : folder;
    }

    TBatchExpansion& m_out;
    std::unordered_set<std::string> m_extensions;
};

bool isFolder(const std::string& path) {
    // stat follows links, so a link to a folder named as an argument is walked, unlike one met
    // inside a tree.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TBatchExpansion ExpandBatchSources(const std::vector<std::string>& names, bool recursive) {
    TBatchExpansion out;
    std::unique_ptr<TreeWalker> walker;
    for (const std::string& name : names) {
        if (!recursive || !isFolder(name)) {
            // A name that does not exist lands here too and stays in the list.
            out.sources.push_back({name, {}});
            continue;
        }
        if (!walker) walker = std::make_unique<TreeWalker>(out);
        walker->Walk(name.empty() || name.back() == '/' ? name : name + "/", {});
    }
    return out;
}

std::vector<std::string> SplitNameList(std::string_view data, bool nulSeparated) {
    std::vector<std::string> names;
    const char sep = nulSeparated ? '\0' : '\n';
    while (!data.empty()) {
        const size_t end = data.find(sep);
        std::string_view name = data.substr(0, end);
        // Without a final separator the rest of the data is the last name: "a\r\n\nb" gives "a"
        // and "b".
        data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
        if (!nulSeparated && !name.empty() && name.back() == '\r') name.remove_suffix(1);
        if (!name.empty()) names.emplace_back(name);
    }
    return names;
}

bool ParseBatchShard(std::string_view text, TBatchShard& shard) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    // The whole text must be one number that fits an int, so "2/4x", "1/2/3" and "/4" are all
    // refused.
    auto number = [](std::string_view s, int& out) {
        const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
    };
    TBatchShard s;
    if (!number(text.substr(0, slash), s.index) || !number(text.substr(slash + 1), s.count) ||
        s.count < 1 || s.index < 1 || s.index > s.count)
        return false;
    // Assigned only after every check, so a refused text leaves the caller's shard unchanged.
    shard = s;
    return true;
}

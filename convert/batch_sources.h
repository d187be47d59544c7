#pragma once

#include <string>
#include <string_view>
#include <vector>

// The files of a batch run, as the command line names them: files, folders
// walked for the files the program reads, names read from a list, and the
// share of the list that one of several processes takes.

struct TBatchSource {
    std::string path;  // the file to convert
    // Its folder below the folder argument it was found in ("2024/05-12"), so
    // that an output folder can mirror the tree; empty for a file named as such
    // and for files straight in the folder.
    std::string subfolder;
};

struct TBatchExpansion {
    std::vector<TBatchSource> sources;
    // Every folder the walk could not open, with "cannot read folder <path>:
    // <reason>"; the walk goes on without it.
    struct Error {
        std::string folder, message;
    };
    std::vector<Error> errors;
};

// Every name stays as given, except that with `recursive` a folder stands for
// every file in it and its subfolders that a registered reader takes (by the
// extension, or by the content when the extension names no format), in
// natural name order within each folder, depth first. Hidden files
// and folders are skipped; symbolic links to files are taken, links to folders
// are not followed. The readers must be registered first.
TBatchExpansion ExpandBatchSources(const std::vector<std::string>& names, bool recursive);

// The names of a list file: one per line (a line's "\r" end removed), or
// NUL-separated. Empty names are dropped.
std::vector<std::string> SplitNameList(std::string_view data, bool nulSeparated);

// One of `count` processes given the same list: every count-th entry starting
// at the index-th (index from 1 to count).
struct TBatchShard {
    int index = 1;
    int count = 1;
};

// "K/N" with 1 <= K <= N; false for anything else.
bool ParseBatchShard(std::string_view text, TBatchShard& shard);

template <typename T>
std::vector<T> TakeBatchShard(std::vector<T> all, const TBatchShard& shard) {
    if (shard.count <= 1) return all;
    std::vector<T> mine;
    for (size_t i = size_t(shard.index - 1); i < all.size(); i += size_t(shard.count))
        mine.push_back(std::move(all[i]));
    return mine;
}

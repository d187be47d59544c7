#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "imaging/ie_stream.h"

// Writes a file so that the target name only ever holds a complete file, even
// when the process is killed at any moment.
//
// Where the file system supports it the bytes go to an unnamed file in the
// target's folder (O_TMPFILE), which Commit() links in under the target's name;
// a process that dies before that leaves nothing behind. Elsewhere (network and
// older file systems) they go to a hidden `.<name>.kelvara-XXXXXX` beside the
// target, renamed over it on Commit(); the writer holds a lock on it, and the
// first writer of a process in a folder removes such files that no live
// process holds, so that a killed run's leftovers go with the next run.
// Without a successful Commit() the temporary file is removed and an existing
// target stays as it was.
//
// Every failure raises "Cannot create file <target>: <why>", why in plain
// words: the folder does not exist, the folder is read-only, the disk is full,
// the name is too long, a folder of that name is in the way, ...
class TIESafeFileWriter {
public:
    // Raises "Cannot create file <target>: <why>" when the folder does not take
    // a new file, or the target exists and is write-protected or not a plain
    // file. A replaced target's permissions carry over to the new file.
    explicit TIESafeFileWriter(const std::string& target);
    ~TIESafeFileWriter();
    TIESafeFileWriter(const TIESafeFileWriter&) = delete;
    TIESafeFileWriter& operator=(const TIESafeFileWriter&) = delete;

    TIEStream& Stream() { return *m_stream; }
    const std::string& Target() const { return m_target; }
    // The hidden file's name; empty while the file has none (O_TMPFILE).
    const std::string& TempPath() const { return m_temp; }

    // Flushes, closes and puts the file in place under the target's name. Raises
    // "Cannot create file <target>: <why>" when any of that fails (the temporary
    // file is then removed).
    void Commit();
    // After a writer gave up on the stream: raises the error of the disk that
    // refused the bytes ("Cannot create file <target>: the disk is full"), when
    // that is what happened; returns otherwise.
    void ThrowIfWriteFailed() const;
    // Drops the temporary file; the target is untouched.
    void Discard();

    // For a process that is about to end at once (a stop signal): removes every
    // named temporary file of the process's writers and makes every later
    // Commit() fail. Files already committed stay. Thread-safe; not for signal
    // handlers.
    static void AbandonAll();
    // How many files the process's writers have put in place so far.
    static long long CommittedCount();

    // Removes the `.<name>.kelvara-XXXXXX` files in `folder` that no running
    // writer holds. Returns how many it removed. Writers call it once per folder
    // and process.
    static int RemoveStaleTemporaries(const std::string& folder);

private:
    std::unique_ptr<TIEFileStream> openTemporary(const std::string& folder, const std::string& name,
                                                 mode_t mode);

    std::string m_target;
    std::string m_temp;
    std::unique_ptr<TIEFileStream> m_stream;
    int m_keep = -1;  // a second descriptor of the file: its lock, and the link source
    bool m_done = false;
};

// Why a file could not be written, in plain words, for a system error number:
// "the disk is full", "the folder is read-only", "the name is too long", ...
std::string IEWriteFailureReason(int errorNumber);
// The same for a file or folder that could not be read: "it does not exist",
// "reading it is not permitted", ...
std::string IEReadFailureReason(int errorNumber);

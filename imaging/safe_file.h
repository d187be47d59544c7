#pragma once

#include <memory>
#include <string>

#include "imaging/ie_stream.h"

// Writes a file so that the target name only ever holds a complete file: the
// bytes go to a temporary file in the target's folder, which Commit() renames
// over the target. Without a successful Commit() the temporary file is removed
// and an existing target stays as it was.
class TIESafeFileWriter {
public:
    // Raises "Cannot create file <target>" when the folder does not take a new
    // file, or the target exists and is write-protected or not a plain file. A
    // replaced target's permissions carry over to the new file.
    explicit TIESafeFileWriter(const std::string& target);
    ~TIESafeFileWriter();
    TIESafeFileWriter(const TIESafeFileWriter&) = delete;
    TIESafeFileWriter& operator=(const TIESafeFileWriter&) = delete;

    TIEStream& Stream() { return *m_stream; }
    const std::string& Target() const { return m_target; }
    const std::string& TempPath() const { return m_temp; }

    // Flushes, closes and renames over the target. Raises "Cannot create file
    // <target>" when any of that fails (the temporary file is then removed).
    void Commit();
    // Drops the temporary file; the target is untouched.
    void Discard();

private:
    std::string m_target;
    std::string m_temp;
    std::unique_ptr<TIEFileStream> m_stream;
    bool m_done = false;
};

#pragma once

#include <QString>

// Held while a conversion writes its 7z. Two archives of one run can share an output file
// (a.rar and a.RAR both become a.7z on a case-sensitive file system); the second waits until
// the first has finished writing instead of writing into the same file at the same moment.
class TOutputFileLock
{
public:
    explicit TOutputFileLock(QString outputFile);
    ~TOutputFileLock();
    TOutputFileLock(const TOutputFileLock&) = delete;
    TOutputFileLock& operator=(const TOutputFileLock&) = delete;

private:
    QString outputFile;
};

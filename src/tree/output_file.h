#pragma once

#include <QByteArray>
#include <QString>

class SafeDir;

// A lesson's output file, written under a temporary name beside its final name and
// renamed into place only when whole. The temporary is made at once, so a folder that
// cannot take the file is known before anything is fetched. An older file of the final
// name survives every failure; a link or a folder there is never replaced.
class OutputFile {
public:
    OutputFile(const SafeDir &folder, const QString &name);
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(const char *data, qint64 size);
    // Appends the rest of the file in, from its current position, copied by the kernel.
    // False when the kernel cannot copy between the two (in's position then says how far
    // it got): the caller goes on by reading and writing, which names any fault.
    bool copy_from(int in);
    void commit();
    // Bytes that other code wrote through handle(): sent on their way to the disk as
    // write's are.
    void note_written(qint64 bytes) { wrote(bytes); }

    QString final_path() const;
    // The temporary, open for reading and writing until commit.
    int handle() const { return fd; }
    qint64 written() const { return size; }

    // Removes temporaries of this pattern that no running join holds: what a join
    // killed on a file system without anonymous temporary files left behind.
    static void remove_stale(const SafeDir &folder);

private:
    void check_final_name() const;
    // The temporary's name must still hold the file this object writes.
    void check_temporary() const;
    void wrote(qint64 bytes);

    const SafeDir &folder;
    QString name;
    QString temporary;
    int fd = -1;
    qint64 size = 0;     // bytes written so far
    qint64 started = 0;  // bytes whose way to the disk has started
};

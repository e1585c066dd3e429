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
    void commit();

    QString final_path() const;

    // Removes temporaries of this pattern that no running join holds: what a join
    // killed on a file system without anonymous temporary files left behind.
    static void remove_stale(const SafeDir &folder);

private:
    void check_final_name() const;

    const SafeDir &folder;
    QString name;
    QString temporary;
    int fd = -1;
};

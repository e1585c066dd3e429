#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>

struct MediaFacts;
#ifdef _WIN32
struct MediaProgram;  // a started program and its pipes (media_helper_win.cpp)
#endif

// The media helper program (korvane-media) at work on one lesson: libavformat runs there,
// on the descriptors handed to it and nothing else, so that no demuxer's fault or stall
// reaches the window, and a stop ends it at once.
class MediaHelper {
public:
    enum class Mode { check, convert };

    // Starts the program on lesson, and for a conversion mp4, the file to write: this
    // process's descriptors, handed over as they are (to a program started beforehand,
    // and another is started for the next lesson). A program that cannot be started
    // counts as one that ended without a word.
    MediaHelper(Mode mode, int lesson, int mp4 = -1, int slice_ms = 15);
    ~MediaHelper();  // ends the program if it still runs
    MediaHelper(const MediaHelper &) = delete;
    MediaHelper &operator=(const MediaHelper &) = delete;

    // The lesson now holds size bytes; complete: it is whole, and the deadline starts.
    void grew_to(qint64 size);
    void complete(qint64 size);
    // Waits up to wait_ms for the program's next line; false when none is coming (the
    // program ended or closed its output) and none is left to take.
    bool wait(int wait_ms);
    // The next whole line the program said, without its newline.
    bool take_line(QByteArray &line);
    // Whether the program has outrun its deadline (with some grace for its own).
    bool past_deadline() const;
    // The program may use the processor as the window does again (where the system lets it).
    void raise_priority();
    // Tells the program it is done with (its input closed); it exits on its own.
    void finish();
    // Ends the program now (on POSIX SIGTERM, SIGKILL if it is not gone within a second).
    void end();

    // Ends the program started beforehand for the next lesson: none is coming soon, or it
    // is to start afresh (with this process's limits as they are now).
    static void end_waiting();

    // Where the program is: beside this one (a build tree, /usr/bin, or the folder
    // korvane.exe was installed to), else the build tree's top folder (before an installed
    // one, so that tests run what was built).
    static QString program();

private:
    bool reap(bool block);
    void close_input();

#ifdef _WIN32
    std::unique_ptr<MediaProgram> running;
#else
    pid_t pid = -1;
    int to_program = -1;
    int from_program = -1;
#endif
    QByteArray said;
    bool output_closed = false;
    QElapsedTimer since_complete;
    qint64 deadline_ms = -1;
};

// Reads a "facts ..." line of the program into facts; false when it is no such line.
bool read_facts_line(const QByteArray &line, MediaFacts &facts);

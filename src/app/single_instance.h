#pragma once

#include <QObject>
#include <QString>
#include <functional>
#ifdef _WIN32
#include <memory>
class QLocalServer;
class QLocalSocket;
#else
#include <QDBusContext>
#endif

// One program per desktop session: the first start owns a well-known name on the session
// bus (on Windows a local server of this user's session); a later start hands its options
// to it and ends. Without a session bus every start runs on its own, as before.
#ifdef _WIN32
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The local server's name: this user's and this session's alone.
    static QString server_name();
#else
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.korvane.Instance")

public:
    static const QString service;
    static const QString path;
    static const QString interface_name;
#endif

    // Takes a later start's course site and auto-convert value ("on", "off"; empty when it
    // gave none) and whether it asked to go on with the kept rows, and brings the window to
    // the front; *said goes back to that start's console. False refuses what it asked for.
    using Handler =
        std::function<bool(const QString &site, const QString &mp4, bool go_on, QString *said)>;

    explicit SingleInstance(Handler handler, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim { first, running, no_bus };
    // Registers the name for this process, or finds it owned by another start.
    Claim claim();
    // Gives the name up (the window is going away).
    void release();

    // What a start that found another running gets from it.
    struct Handover {
        // foreign: the name is held by a program that is not korvane (said tells so).
        enum class Outcome { none, done, refused, foreign } outcome = Outcome::none;
        QString said;
    };
    // Hands the options to the start that owns the name; none when there is none, or when it
    // does not answer in time, and foreign when what owns it is no korvane (then this start
    // goes on alone).
    static Handover hand_over(const QString &site, const QString &mp4, bool go_on = false);

#ifdef _WIN32
private:
    void take_connections();
    void answer(QLocalSocket *socket);

    Handler handler;
    void *session_lock = nullptr;  // a mutex of this session's: held by the first start
    std::unique_ptr<QLocalServer> server;
#else
public slots:
    Q_SCRIPTABLE QString Activate(const QString &site, const QString &mp4, bool go_on);

private:
    Handler handler;
    bool registered = false;
#endif
};

#pragma once

#include <QString>
#include <memory>

class QProcess;

// Starts the bundled demo course site when the program looks for it and nothing answers,
// and stops it again. The program is run by its fixed path, never through a shell.
class DemoLauncher {
public:
    DemoLauncher();
    ~DemoLauncher();  // stops the site it started
    DemoLauncher(const DemoLauncher &) = delete;
    DemoLauncher &operator=(const DemoLauncher &) = delete;

    // The demo site's address, http://127.0.0.1:PORT (the built-in base address by default).
    QString address() const { return site_address; }
    void set_address(const QString &address) { site_address = address; }
    // The program to start; found beside this program by default.
    QString program() const { return program_path; }
    void set_program(const QString &path) { program_path = path; }
    // The demo site beside a program in folder dir (or in tools/ there, as in a build tree),
    // else where the package installs it; empty when there is none.
    static QString find_program(const QString &dir);

    // Whether something accepts connections at the address now.
    bool answering() const;
    enum class Found { nothing, demo_site, other_program };
    // What listens at the address: the demo site (it answers its marker), another program,
    // or nothing. Bounded to a few seconds, however the other side behaves.
    Found look() const;
    // Whether the site this launcher started is still running.
    bool running() const;
    // Starts the demo site at the address and waits until it serves; false, with why, when
    // it does not. With any_port it takes a free port, and the address changes to it.
    bool start(QString *why, bool any_port = false);
    void stop();

private:
    QString site_address;
    QString program_path;
    std::unique_ptr<QProcess> process;
};

#include "app/demo_launcher.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "app/demo_probe.h"
#include "site/course_site.h"
#include "site/demo_marker.h"

namespace {

const QString program_name = QStringLiteral("korvane-demo-site");
#ifdef _WIN32
const QString program_file = program_name + QStringLiteral(".exe");
#else
const QString program_file = program_name;
const QString installed_program = QStringLiteral("/usr/bin/korvane-demo-site");
#endif
// The first start reads the demo media; a loaded machine may take a while.
constexpr int ready_wait_ms = 20000;
constexpr int stop_wait_ms = 5000;

bool executable(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

DemoLauncher::DemoLauncher()
    : site_address(QString::fromLatin1(site::default_base_url)),
      program_path(find_program(QCoreApplication::applicationDirPath()))
{
}

DemoLauncher::~DemoLauncher() { stop(); }

QString DemoLauncher::find_program(const QString &dir)
{
    QStringList places = {dir + QLatin1Char('/') + program_file,
                          dir + QStringLiteral("/tools/") + program_file};
#ifndef _WIN32
    places << installed_program;
#endif
    for (const QString &path : places)
        if (executable(path)) return path;
    return QString();
}

QByteArray demo_probe::marker_request(const QString &address)
{
    return QByteArray("GET ") + site::demo_marker_path +
           " HTTP/1.1\r\nHost: " + QUrl(address).authority().toLatin1() +
           "\r\nConnection: close\r\n\r\n";
}

bool demo_probe::is_marker_reply(const QByteArray &reply)
{
    const int body = reply.indexOf("\r\n\r\n");
    if (body < 0) return false;
    const QByteArray status = reply.left(reply.indexOf("\r\n"));
    return (status.startsWith("HTTP/1.1 200 ") || status.startsWith("HTTP/1.0 200 ")) &&
           reply.mid(body + 4) == site::demo_marker_body;
}

bool DemoLauncher::running() const { return process && process->state() != QProcess::NotRunning; }

bool DemoLauncher::start(QString *why, bool any_port)
{
    stop();
    if (program_path.isEmpty() || !executable(program_path)) {
        *why = QStringLiteral("找不到 ") + program_name;
        return false;
    }
    process = std::make_unique<QProcess>();
    // Its errors reach the console as they are; its first line says it serves.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setProgram(program_path);
    const int port = any_port ? 0 : QUrl(site_address).port(80);
    process->setArguments(
        {QStringLiteral("--port"), QString::number(port), QStringLiteral("--exit-with-parent")});

    QEventLoop wait;
    QByteArray said;
    bool ready = false;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &wait, [&] {
        said += process->readAllStandardOutput();
        if (said.contains('\n')) {
            ready = true;
            wait.quit();
        }
    });
    QObject::connect(process.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     &wait, &QEventLoop::quit);
    QObject::connect(process.get(), &QProcess::errorOccurred, &wait, &QEventLoop::quit);
    QTimer::singleShot(ready_wait_ms, &wait, &QEventLoop::quit);
    process->start(QIODevice::ReadOnly);
#ifdef _WIN32
    demo_probe::end_with_this_program(*process);
#endif
    wait.exec();
    process->disconnect(&wait);
    if (ready && running()) {
        // Its first line names the address it serves.
        static const QRegularExpression served(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)"));
        const QRegularExpressionMatch m = served.match(QString::fromUtf8(said));
        if (m.hasMatch()) {
            site_address = m.captured(1);
            return true;
        }
        if (!any_port) return true;
        *why = QStringLiteral("%1 没有说明它的地址").arg(program_name);
        stop();
        return false;
    }
    if (running())
        *why = QStringLiteral("%1 没有在 %2 秒内就绪").arg(program_name).arg(ready_wait_ms / 1000);
    else if (process->error() == QProcess::FailedToStart)
        *why = process->errorString();
    else
        *why = QStringLiteral("%1 已退出（状态 %2）").arg(program_name).arg(process->exitCode());
    stop();
    return false;
}

void DemoLauncher::stop()
{
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
#ifdef _WIN32
        // A console program gets no close message to end by: ended outright.
        process->kill();
#else
        process->terminate();
#endif
        if (!process->waitForFinished(stop_wait_ms)) {
            process->kill();
            process->waitForFinished(stop_wait_ms);
        }
    }
    process.reset();
}
